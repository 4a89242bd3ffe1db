"""What ``plan`` returns: per component and time the index and verdict of every set,
the UK category and the NRC class; per time the mass in each release route and in each
waste class; per component the time it clears by each route and leaves each class.

Three tables, each with ``to_records``, ``to_dict`` and ``to_dataframe``: the plan
itself (one row per component and time), ``masses()`` (one row per time, scheme and
category) and ``transitions()`` (one row per component)."""

from __future__ import annotations

import json
import math
import os
from collections.abc import Sequence
from dataclasses import dataclass, field
from typing import Any

from velmora._tables import Table
from velmora._plan._engine import LEVELS, NRC_ORDER, UK_ORDER, VERDICTS

UNCLASSIFIED = "unclassified"  # the category of a component a scheme cannot classify (no density: no NRC class)
SCHEMES = ("route", "UK", "NRC")


class MassTable(Table):
    """The mass in each category at each time: columns ``time`` (s), ``scheme`` ("route", "UK"
    or "NRC"), ``category`` (a release route's set name, "VLLW", "LLW", "ILW", "Class A" to
    "GTCC", or "unclassified") and ``mass`` (g). A component counts under every route that
    clears it, and under one category of each scheme; a component of unknown mass counts in
    none (``Plan.problems`` names it)."""

    def __init__(self, records: list[dict[str, Any]]) -> None:
        self._records = records

    def to_records(self) -> list[dict[str, Any]]:
        """The rows of the table, one per time, scheme and category.

        Returns
        -------
        list of dict
            Each row from column name to value: ``time`` [s], ``scheme``, ``category``, ``mass`` [g];
            a copy, which the caller may change.
        """
        return [dict(r) for r in self._records]

    def _columns(self) -> tuple[str, ...]:
        return ("time", "scheme", "category", "mass")


class TransitionTable(Table):
    """When each component moves to a better place: columns ``component``, ``mass`` (g), for each
    release route ``clearance_time[<set>]`` (s: the proven cooling time from which the route clears
    it, None when it does not within the horizon), and ``leaves[ILW]``, ``leaves[LLW]``,
    ``leaves[GTCC]``, ``leaves[Class C]``, ``leaves[Class B]`` (s: the cooling time from which it
    is below that class, 0 when it is at shutdown, None when it is not by the last time)."""

    def __init__(self, records: list[dict[str, Any]], columns: tuple[str, ...]) -> None:
        self._records = records
        self._column_names = columns

    def to_records(self) -> list[dict[str, Any]]:
        """The rows of the table, one per component; none when the plan was made with
        ``transitions=False``.

        Returns
        -------
        list of dict
            Each row from column name to value (times in s, masses in g, None where unknown);
            a copy, which the caller may change.
        """
        return [dict(r) for r in self._records]

    def columns(self) -> tuple[str, ...]:
        """The columns of the table, in order.

        Returns
        -------
        tuple of str
            ``component``, ``mass``, a ``clearance_time[<set>]`` per release route, then the
            ``leaves[<class>]`` columns; the same whether or not the table has rows.
        """
        return self._column_names

    def _columns(self) -> tuple[str, ...]:
        return self._column_names


@dataclass
class Plan(Table):
    """The waste plan of a facility (see the module). ``components``, ``masses`` (g, None where
    unknown) and ``densities`` (g/cm3) per component; ``times`` (s); ``set_names`` and
    ``routes`` (the release routes among them); ``indices[t, c, s]`` (a NumPy array, NaN where a
    component cannot be assessed against a set); ``problems``: (component, reason) for every
    component that lacks what some of the plan needs."""

    components: tuple[str, ...]
    masses: tuple[float | None, ...]
    densities: tuple[float | None, ...]
    times: tuple[float, ...]
    set_names: tuple[str, ...]
    routes: tuple[str, ...]
    indices: Any
    verdict_codes: Any
    uk: list[list[str | None]]  # times x components
    nrc: list[list[str | None]]
    clearance_times: list[list[float | None]] | None  # components x routes, None when not searched
    leaves: list[list[float | None]] | None  # components x LEVELS
    problems: list[tuple[str, str]] = field(default_factory=list)
    horizon: float = 0.0

    # ------------------------------------------------------------ the plan's own table

    def verdict(self, time: int, component: int, set_name: str) -> str | None:
        """The verdict of one component at the time of index `time` against a set: "clearable",
        "not clearable", "no verdict", or None where it cannot be assessed against the set.

        Parameters
        ----------
        time : int
            The place of the cooling time in ``times``, counted from 0 (not a time in s).
        component : int
            The place of the component in ``components``, counted from 0.
        set_name : str
            The name of one of the plan's sets (``set_names``).

        Returns
        -------
        str or None
            "clearable", "not clearable" or "no verdict"; None where the component cannot be
            assessed against the set (no density for a volumetric set, no mass for a set that
            limits total activity).

        Raises
        ------
        ValueError
            `set_name` is not one of the plan's sets.
        IndexError
            `time` or `component` is not a place of the plan's times or components.
        """
        if set_name not in self.set_names:
            raise ValueError(f"the plan assessed no set named {set_name!r}: it assessed "
                             f"{', '.join(self.set_names)}")
        return VERDICTS[int(self.verdict_codes[time, component, self.set_names.index(set_name)])]

    def to_records(self) -> list[dict[str, Any]]:
        """One row per component and time, component by component (see ``columns``).

        Returns
        -------
        list of dict
            Each row from column name to value: ``component``, ``time`` [s], ``mass`` [g] (None
            where unknown), ``uk_category`` and ``nrc_class`` (None where the component cannot be
            classified), and for each set ``index[<set>]`` (NaN where the component cannot be
            assessed against it) and ``verdict[<set>]`` (as ``verdict`` gives it).
        """
        rows = []
        for c, name in enumerate(self.components):
            for t, time in enumerate(self.times):
                row: dict[str, Any] = {"component": name, "time": time, "mass": self.masses[c],
                                       "uk_category": self.uk[t][c], "nrc_class": self.nrc[t][c]}
                indices = self.indices[t, c].tolist()
                codes = self.verdict_codes[t, c].tolist()
                for s, set_name in enumerate(self.set_names):
                    row[f"index[{set_name}]"] = indices[s]
                    row[f"verdict[{set_name}]"] = VERDICTS[codes[s]]
                rows.append(row)
        return rows

    def columns(self) -> tuple[str, ...]:
        """The columns of the plan's table, in order.

        Returns
        -------
        tuple of str
            ``component``, ``time``, ``mass``, ``uk_category``, ``nrc_class``, then
            ``index[<set>]`` and ``verdict[<set>]`` for each set in the order of ``set_names``.
        """
        return self._columns()

    def _columns(self) -> tuple[str, ...]:
        each = tuple(column for s in self.set_names for column in (f"index[{s}]", f"verdict[{s}]"))
        return ("component", "time", "mass", "uk_category", "nrc_class") + each

    # ------------------------------------------------------------ mass per time and category

    def mass_in(self, time: int, scheme: str, category: str) -> float:
        """The mass in g at the time of index `time` in one category of a scheme (see
        ``masses_table``), summed exactly rounded; a component of unknown mass counts in none.

        Parameters
        ----------
        time : int
            The place of the cooling time in ``times``, counted from 0 (not a time in s).
        scheme : str
            "route" (a release route: every component it clears counts), "UK" or "NRC".
        category : str
            One of ``categories(scheme)``: a route's set name, "VLLW", "LLW", "ILW", "Class A",
            "Class B", "Class C", "GTCC" or "unclassified". A UK or NRC category that no
            component is in holds 0.0.

        Returns
        -------
        float
            [g] The mass in the category at that time.

        Raises
        ------
        ValueError
            `scheme` is not "route", "UK" or "NRC", or `category` is not one of its categories
            (a set that is not a release route among them).
        IndexError
            `time` is not a place of the plan's times.
        """
        self._check_category(scheme, category)
        return self._sum(time, scheme, category)

    def _check_category(self, scheme: str, category: str) -> None:
        known = self.categories(scheme)
        if category not in known:
            raise ValueError(f"{category!r} is not a category of the scheme {scheme!r}: one of "
                             f"{', '.join(map(repr, known))}")

    def _members(self, time: int, scheme: str, category: str) -> list[int]:
        if scheme == "route":
            s = self.set_names.index(category)
            return [c for c in range(len(self.components)) if VERDICTS[int(self.verdict_codes[time, c, s])] ==
                    "clearable"]
        classes = self.uk[time] if scheme == "UK" else self.nrc[time]
        wanted = None if category == UNCLASSIFIED else category
        return [c for c, got in enumerate(classes) if got == wanted]

    def _sum(self, time: int, scheme: str, category: str) -> float:
        # fsum: the exact sum rounded once, so that no order of the components changes a bit of it.
        return math.fsum(m for c in self._members(time, scheme, category) if (m := self.masses[c]) is not None)

    def categories(self, scheme: str) -> tuple[str, ...]:
        """The categories of a scheme, in the order the tables list them (best first).

        Parameters
        ----------
        scheme : str
            "route", "UK" or "NRC".

        Returns
        -------
        tuple of str
            For "route" the release routes (``routes``); for "UK" "VLLW", "LLW", "ILW" and for
            "NRC" "Class A", "Class B", "Class C", "GTCC", each followed by "unclassified".

        Raises
        ------
        ValueError
            `scheme` is not "route", "UK" or "NRC".
        """
        if scheme not in SCHEMES:
            raise ValueError(f"the scheme must be one of {', '.join(map(repr, SCHEMES))}, not {scheme!r}")
        if scheme == "route":
            return self.routes
        return (UK_ORDER if scheme == "UK" else NRC_ORDER) + (UNCLASSIFIED,)

    def masses_table(self) -> MassTable:
        """The mass per time and category (see ``MassTable``).

        Returns
        -------
        MassTable
            One row per time, scheme and category: ``time`` [s], ``scheme``, ``category`` and
            ``mass`` [g].
        """
        return MassTable([{"time": time, "scheme": scheme, "category": category,
                           "mass": self._sum(t, scheme, category)}
                          for t, time in enumerate(self.times) for scheme in SCHEMES
                          for category in self.categories(scheme)])

    # ------------------------------------------------------------ transitions

    def transitions(self) -> TransitionTable:
        """When each component clears by a route and leaves each class (see ``TransitionTable``).
        Empty when the plan was made with ``transitions=False``.

        Returns
        -------
        TransitionTable
            One row per component: its ``mass`` [g], the ``clearance_time[<route>]`` of each
            release route and the ``leaves[<class>]`` time of each class [s], None where there
            is none.
        """
        columns = (("component", "mass") + tuple(f"clearance_time[{r}]" for r in self.routes) +
                   tuple(f"leaves[{level}]" for _, level in LEVELS))
        if self.clearance_times is None or self.leaves is None:
            return TransitionTable([], columns)
        records = []
        for c, name in enumerate(self.components):
            row: dict[str, Any] = {"component": name, "mass": self.masses[c]}
            row.update({f"clearance_time[{r}]": t for r, t in zip(self.routes, self.clearance_times[c])})
            row.update({f"leaves[{level}]": t for (_, level), t in zip(LEVELS, self.leaves[c])})
            records.append(row)
        return TransitionTable(records, columns)

    # ------------------------------------------------------------ whole

    def to_json_data(self) -> dict[str, Any]:
        """Everything as plain JSON values (NaN written as None).

        Returns
        -------
        dict
            ``times`` [s], ``sets``, ``routes``, and the records of ``rows`` (the plan's table),
            ``masses`` (``masses_table``), ``transitions`` and ``problems`` (each a
            ``component`` and its ``reason``); times in s, masses in g.
        """
        def plain(records: Sequence[dict[str, Any]]) -> list[dict[str, Any]]:
            return [{k: (None if isinstance(v, float) and not math.isfinite(v) else v) for k, v in r.items()}
                    for r in records]

        return {"times": list(self.times), "sets": list(self.set_names), "routes": list(self.routes),
                "rows": plain(self.to_records()), "masses": plain(self.masses_table().to_records()),
                "transitions": plain(self.transitions().to_records()),
                "problems": [{"component": c, "reason": r} for c, r in self.problems]}

    def to_json(self) -> str:
        """Everything as a JSON text (``to_json_data``, indented).

        Returns
        -------
        str
            The JSON text; it holds no NaN or Infinity, so any JSON reader takes it.
        """
        return json.dumps(self.to_json_data(), indent=1, allow_nan=False)

    def plot(self, ax: Any = None, **kwargs: Any) -> Any:
        """The mass in each category against cooling time (``velmora.plot.plan_masses``).

        Parameters
        ----------
        ax : matplotlib.axes.Axes, optional
            The axes to draw on; a new figure's when None.
        **kwargs
            ``scheme`` ("UK", "NRC" or "route"), ``time_unit`` ("s", "h", "d" or "y") and
            ``mass_unit`` ("t", "kg" or "g"), as ``velmora.plot.plan_masses`` takes them.

        Returns
        -------
        matplotlib.axes.Axes
            The axes drawn on.

        Raises
        ------
        ValueError
            A choice that is not one of its kind, or no cooling time above 0 (the time axis is
            logarithmic).
        TypeError
            `ax` is neither None nor a matplotlib Axes, or a keyword that ``plan_masses`` does
            not take.
        ImportError
            matplotlib is not installed: ``pip install velmora[plot]``.
        """
        from velmora.plot import plan_masses

        return plan_masses(self, ax=ax, **kwargs)

    def report(self, path: str | os.PathLike[str] | None = None) -> Any:
        """The plan as one HTML page (``velmora.report(plan)``); written to `path` when given.

        Parameters
        ----------
        path : str or os.PathLike, optional
            The HTML file the page is written to (UTF-8); nothing is written when None.

        Returns
        -------
        PlanReport
            The page: ``html`` is its text, ``to_html(path)`` writes it.

        Raises
        ------
        OSError
            `path` cannot be written.
        """
        from velmora._report import report

        page = report(self)
        if path is not None:
            page.to_html(path)
        return page

    def __repr__(self) -> str:
        return (f"<velmora plan: {len(self.components)} components, {len(self.times)} times, "
                f"{len(self.set_names)} sets, {len(self.problems)} problems>")
