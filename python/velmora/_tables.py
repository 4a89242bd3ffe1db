"""Results as tables: the collections velmora's functions return, each a plain dict
(or tuple) as before, with its rows as records, as columns and as a pandas DataFrame.

Every table has the same three forms: ``to_records()`` (a list of rows, each a dict
from column to value), ``to_dict()`` (a dict from column to the list of its values,
what ``pandas.DataFrame(...)`` takes) and ``to_dataframe()`` (pandas, imported on
first use). A column that holds a quantity names its unit in brackets: ``"time [s]"``,
``"activity [Bq/g]"``. Where results of limit sets are tabulated, the set's
``"purpose"`` and the ``"verdict"`` ("clearable", "not clearable" or "no verdict")
are columns.
"""

from __future__ import annotations

import math
from collections.abc import Iterable, Mapping, Sequence
from typing import Any

from velmora import _core
from velmora._extras import require
from velmora._presentation import purpose_of


def _pandas() -> Any:
    return require("pandas", "tables", "a table as a DataFrame")


def records_to_dict(records: Sequence[Mapping[str, Any]], columns: Sequence[str]) -> dict[str, list[Any]]:
    """The rows `records` as columns: each column name to the list of its values, in row order."""
    return {column: [row[column] for row in records] for column in columns}


def dataframe(records: Sequence[Mapping[str, Any]], columns: Sequence[str]) -> Any:
    """The rows `records` as a pandas DataFrame with the columns `columns`, in that order
    (present even when there are no rows)."""
    return _pandas().DataFrame(records_to_dict(records, columns), columns=list(columns))


class Table:
    """What every table of velmora has: its rows as records, as columns, and as a DataFrame.
    A class that mixes it in gives ``to_records`` and ``_columns``."""

    def to_records(self) -> list[dict[str, Any]]:  # pragma: no cover - each table gives its own
        raise NotImplementedError

    def _columns(self) -> tuple[str, ...]:  # pragma: no cover - each table gives its own
        raise NotImplementedError

    def to_dict(self) -> dict[str, list[Any]]:
        """The table as columns: each column name to the list of its values, one per row,
        with the same content as ``to_dataframe()`` and no need of pandas."""
        return records_to_dict(self.to_records(), self._columns())

    def to_dataframe(self) -> Any:
        """The table as a pandas DataFrame, one row per record of ``to_records()``.

        Raises
        ------
        ImportError
            pandas is not installed (``pip install velmora[tables]``).
        """
        return dataframe(self.to_records(), self._columns())


# ---------------------------------------------------------------- results of many sets

RESULT_COLUMNS = ("limit set", "purpose", "units", "index", "threshold", "verdict", "clearable", "out of scope",
                  "uncovered fraction", "material")


def result_record(result: _core.ClearanceResult, purpose: str) -> dict[str, Any]:
    """The row of one clearance result."""
    return {"limit set": result.limit_set, "purpose": purpose, "units": result.units, "index": result.index,
            "threshold": result.threshold, "verdict": result.verdict, "clearable": result.clearable,
            "out of scope": result.out_of_scope, "uncovered fraction": result.uncovered_fraction,
            "material": result.material_name}


class ClearanceResults(Table, dict[str, "_core.ClearanceResult"]):
    """What ``clearance_indices`` returns: a dict from set name to ClearanceResult, in the
    order the sets were assessed, that also tabulates itself.

    Columns of its table, one row per set: ``"limit set"``, ``"purpose"``, ``"units"``
    (of the set's limits), ``"index"``, ``"threshold"``, ``"verdict"``, ``"clearable"``,
    ``"out of scope"``, ``"uncovered fraction"`` (of the activity, 0 to 1, that the set
    has no limit for) and ``"material"`` (the material's name)."""

    def to_records(self) -> list[dict[str, Any]]:
        """One row per set: a dict from column to value (see the class)."""
        return [result_record(result, purpose_of(name)) for name, result in self.items()]

    def _columns(self) -> tuple[str, ...]:
        return RESULT_COLUMNS

    def _repr_html_(self) -> str:
        from velmora._report._notebook import results_html  # the HTML renderer, only when a notebook asks
        return results_html(self)

    def __reduce__(self) -> tuple[object, ...]:
        return (ClearanceResults, (dict(self),))


# ---------------------------------------------------------------- cooling series and index series

class CoolingSeries(Table, dict[float, "_core.Material"]):
    """What ``cooling_series`` returns: a dict from cooling time in seconds to the Material
    after it, in the order of the times, that also tabulates itself.

    Columns of its table, one row per time: ``"time [s]"`` and ``"activity [Bq/g]"`` (the
    total), with ``by_nuclide=True`` also one column per radioactive nuclide,
    ``"Co60 [Bq/g]"``; ``units`` chooses the activity unit (any of ``ACTIVITY_UNITS``)."""

    def _table(self, units: str, by_nuclide: bool) -> tuple[list[dict[str, Any]], tuple[str, ...]]:
        totals = [material.activity(units) for material in self.values()]
        each = [material.activity(units, by_nuclide=True) for material in self.values()] if by_nuclide else []
        # Every nuclide with activity at some time of the series, in name order.
        nuclides = sorted({n for activities in each for n, a in activities.items() if a > 0})
        columns = ("time [s]", f"activity [{units}]") + tuple(f"{n} [{units}]" for n in nuclides)
        rows = []
        for i, (time, total) in enumerate(zip(self, totals)):
            row: dict[str, Any] = {"time [s]": time, f"activity [{units}]": total}
            if by_nuclide:
                row.update({f"{n} [{units}]": each[i].get(n, 0.0) for n in nuclides})
            rows.append(row)
        return rows, columns

    def to_records(self, units: str = "Bq/g", *, by_nuclide: bool = False) -> list[dict[str, Any]]:
        """One row per time (see the class).

        Raises
        ------
        InsufficientDataError
            a material cannot give activities in `units` (no mass or no volume).
        ValueError
            `units` is not one of ``ACTIVITY_UNITS``.
        """
        return self._table(units, by_nuclide)[0]

    def _columns(self) -> tuple[str, ...]:
        return self._table("Bq/g", False)[1]

    def to_dict(self, units: str = "Bq/g", *, by_nuclide: bool = False) -> dict[str, list[Any]]:
        """The table as columns (see the class): each column to the list of its values."""
        return records_to_dict(*self._table(units, by_nuclide))

    def to_dataframe(self, units: str = "Bq/g", *, by_nuclide: bool = False) -> Any:
        """The table as a pandas DataFrame (see the class).

        Raises
        ------
        ImportError
            pandas is not installed (``pip install velmora[tables]``).
        """
        return dataframe(*self._table(units, by_nuclide))

    def _repr_html_(self) -> str:
        from velmora._report._notebook import cooling_html  # the HTML renderer, only when a notebook asks
        return cooling_html(self)

    def __reduce__(self) -> tuple[object, ...]:
        return (CoolingSeries, (dict(self),))


class IndexSeries(Table, dict[float, float]):
    """What ``index_series`` returns: a dict from cooling time in seconds to the clearance
    index under one set, in time order, that also tabulates itself. ``limit_set``,
    ``purpose`` and ``threshold`` are the set's.

    Columns of its table, one row per time: ``"time [s]"``, ``"index"``, ``"threshold"``,
    ``"limit set"`` and ``"purpose"``. A series of indices carries no verdict of its own:
    ``clearance_index`` of a time's material gives it."""

    limit_set: str
    purpose: str
    threshold: float

    def __init__(self, indices: Mapping[float, float] | Iterable[tuple[float, float]] = (),
                 limit_set: str | _core.LimitSet = "", purpose: str = "clearance", threshold: float = math.nan) -> None:
        super().__init__(indices)
        if isinstance(limit_set, _core.LimitSet):
            limit_set, purpose, threshold = limit_set.name, limit_set.purpose, limit_set.threshold
        self.limit_set = limit_set
        self.purpose = purpose
        self.threshold = threshold

    def to_records(self) -> list[dict[str, Any]]:
        """One row per time (see the class)."""
        return [{"time [s]": time, "index": index, "threshold": self.threshold, "limit set": self.limit_set,
                 "purpose": self.purpose} for time, index in self.items()]

    def _columns(self) -> tuple[str, ...]:
        return ("time [s]", "index", "threshold", "limit set", "purpose")

    def _repr_html_(self) -> str:
        from velmora._report._notebook import index_series_html  # the HTML renderer, only when a notebook asks
        return index_series_html(self)

    def __eq__(self, other: object) -> bool:
        if isinstance(other, IndexSeries):
            return dict.__eq__(self, other) and (self.limit_set, self.purpose) == (other.limit_set, other.purpose)
        return dict.__eq__(self, other)

    __hash__ = None  # type: ignore[assignment]

    def __reduce__(self) -> tuple[object, ...]:
        return (IndexSeries, (dict(self), self.limit_set, self.purpose, self.threshold))


# ---------------------------------------------------------------- many materials at once

class ManyAssessments(Table, tuple[Any, ...]):
    """What ``assess_many`` returns: the tuple ``(indices, set_names)``, with the arrays
    ``clearable`` and ``verdicts`` before ``set_names`` when asked for
    (``(indices, clearable, verdicts, set_names)`` with both), unpacked as before, that also
    tabulates itself. ``purposes``, ``thresholds`` and ``units`` hold each set's, in the
    order of ``set_names``.

    Columns of its table, one row per material and set (material by material): ``"row"``
    (the material's row of ``amounts``), ``"limit set"``, ``"purpose"``, ``"units"``,
    ``"index"`` (NaN where the material cannot be assessed against the set) and
    ``"threshold"``; with ``clearable=True`` also ``"clearable"`` and with
    ``verdicts=True`` also ``"verdict"`` ("clearable", "not clearable" or "no verdict"),
    each None where the index is NaN."""

    purposes: tuple[str, ...]
    thresholds: tuple[float, ...]
    units: tuple[str, ...]

    has_verdicts: bool

    def __new__(cls, items: Iterable[Any], sets: Iterable[Any] = (), verdicts: bool = False) -> ManyAssessments:
        self = super().__new__(cls, items)
        self.has_verdicts = verdicts
        # Each set as plain values (purpose, threshold, units): what a pickle of the result
        # needs, and no more.
        plain = [(s.purpose, s.threshold, s.units) if isinstance(s, _core.LimitSet) else tuple(s) for s in sets]
        self.purposes = tuple(p for p, _, _ in plain)
        self.thresholds = tuple(t for _, t, _ in plain)
        self.units = tuple(u for _, _, u in plain)
        return self

    @property
    def indices(self) -> Any:
        """indices[i, j]: the clearance index of material i against set set_names[j]."""
        return self[0]

    @property
    def clearable(self) -> Any:
        """clearable[i, j], or None when assess_many was not asked for it."""
        return self[1] if len(self) - self.has_verdicts == 3 else None

    @property
    def verdicts(self) -> Any:
        """verdicts[i, j], codes into VERDICT_CODES, or None when assess_many was not asked for them."""
        return self[-2] if self.has_verdicts else None

    @property
    def set_names(self) -> tuple[str, ...]:
        return self[-1]  # type: ignore[no-any-return]

    def to_records(self) -> list[dict[str, Any]]:
        """One row per material and set (see the class)."""
        indices, clearable, verdicts, names = self.indices, self.clearable, self.verdicts, self.set_names
        rows = []
        for i in range(len(indices)):
            for j, name in enumerate(names):
                index = float(indices[i, j])
                row: dict[str, Any] = {"row": i, "limit set": name, "purpose": self.purposes[j],
                                       "units": self.units[j], "index": index, "threshold": self.thresholds[j]}
                if clearable is not None:
                    row["clearable"] = None if math.isnan(index) else bool(clearable[i, j])
                if verdicts is not None:
                    row["verdict"] = _core.VERDICT_CODES[int(verdicts[i, j])]
                rows.append(row)
        return rows

    def _columns(self) -> tuple[str, ...]:
        base = ("row", "limit set", "purpose", "units", "index", "threshold")
        return (base + (("clearable",) if self.clearable is not None else ()) +
                (("verdict",) if self.has_verdicts else ()))

    def _repr_html_(self) -> str:
        from velmora._report._notebook import records_html  # the HTML renderer, only when a notebook asks
        return records_html(self.to_records(), self._columns(), "rows")

    def __reduce__(self) -> tuple[object, ...]:
        return (ManyAssessments, (tuple(self), list(zip(self.purposes, self.thresholds, self.units)),
                                  self.has_verdicts))


# ---------------------------------------------------------------- a material

def material_records(material: _core.Material, units: str = "Bq/g") -> list[dict[str, Any]]:
    """The nuclides of a material by activity in `units`, largest first (those of equal
    activity, the stable ones among them, in name order): the nuclide, its activity, its
    share of the total activity and its atoms (None for each where the material's amounts
    do not determine atoms: specific activities)."""
    activities = material.activity(units, by_nuclide=True)
    try:
        atoms: dict[str, float] | None = material.atoms
    except _core.InsufficientDataError:
        atoms = None
    total = math.fsum(activities.values())
    order = sorted(material.nuclides, key=lambda n: (-activities.get(n, 0.0), n))
    return [{"nuclide": n, f"activity [{units}]": activities.get(n, 0.0),
             "fraction of activity": activities.get(n, 0.0) / total if total > 0 else 0.0,
             "atoms": None if atoms is None else atoms.get(n, 0.0)} for n in order]


def material_columns(units: str = "Bq/g") -> tuple[str, ...]:
    return ("nuclide", f"activity [{units}]", "fraction of activity", "atoms")


def material_to_dict(material: _core.Material, units: str = "Bq/g") -> dict[str, list[Any]]:
    return records_to_dict(material_records(material, units), material_columns(units))


def material_dataframe(material: _core.Material, units: str = "Bq/g") -> Any:
    return dataframe(material_records(material, units), material_columns(units))
