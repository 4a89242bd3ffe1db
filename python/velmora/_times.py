"""The clearance times of a material against many sets, with the sets that gave no time."""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any

from velmora._presentation import purpose_of
from velmora._tables import Table

COLUMNS = ("limit set", "purpose", "time [s]", "verdict", "reason")


class ClearanceTimes(Table, dict[str, "float | None"]):
    """Set name to the time in seconds from which the material stays clearable under
    that set (0.0: now), or None when it is not clearable within the horizon.

    No set asked about is left out without a reason: a set that judges none of the
    material's activity (no limit for any nuclide with activity, now or at the
    horizon) gives no time and is in ``no_verdict``, and a set the material cannot be
    assessed against (a volumetric set and no density) is in ``not_assessed``; each
    maps the set's name to the library's reason.

    Its table (``to_records``, ``to_dict``, ``to_dataframe``) has one row per set asked
    about: ``"limit set"``, ``"purpose"``, ``"time [s]"`` (None, NaN in a DataFrame, where
    there is no time), ``"verdict"`` ("clearable" within the horizon, "not clearable"
    within it, "no verdict", or None for a set not assessed) and ``"reason"`` (why a set
    gives no time, else None); the sets with a time first, then those of ``no_verdict``,
    then those of ``not_assessed``."""

    no_verdict: dict[str, str]
    not_assessed: dict[str, str]

    def __init__(self, times: Mapping[str, float | None] = (), no_verdict: Mapping[str, str] | None = None,
                 not_assessed: Mapping[str, str] | None = None) -> None:
        super().__init__(times)
        self.no_verdict = dict(no_verdict or {})
        self.not_assessed = dict(not_assessed or {})

    def to_records(self) -> list[dict[str, Any]]:
        """One row per set asked about (see the class)."""
        rows = [{"limit set": name, "purpose": purpose_of(name), "time [s]": time,
                 "verdict": "not clearable" if time is None else "clearable", "reason": None}
                for name, time in self.items()]
        rows += [{"limit set": name, "purpose": purpose_of(name), "time [s]": None, "verdict": "no verdict",
                  "reason": reason} for name, reason in self.no_verdict.items()]
        rows += [{"limit set": name, "purpose": purpose_of(name), "time [s]": None, "verdict": None,
                  "reason": reason} for name, reason in self.not_assessed.items()]
        return rows

    def _columns(self) -> tuple[str, ...]:
        return COLUMNS

    def _repr_html_(self) -> str:
        from velmora._report._notebook import times_html  # the HTML renderer, only when a notebook asks
        return times_html(self)

    def __repr__(self) -> str:
        text = f"ClearanceTimes({dict.__repr__(self)}"
        if self.no_verdict:
            text += f", no_verdict={sorted(self.no_verdict)!r}"
        if self.not_assessed:
            text += f", not_assessed={sorted(self.not_assessed)!r}"
        return text + ")"

    def __eq__(self, other: object) -> bool:
        if isinstance(other, ClearanceTimes):
            return (dict.__eq__(self, other) and self.no_verdict == other.no_verdict
                    and self.not_assessed == other.not_assessed)
        return dict.__eq__(self, other)

    __hash__ = None  # type: ignore[assignment]

    def __reduce__(self) -> tuple[object, ...]:
        return (ClearanceTimes, (dict(self), self.no_verdict, self.not_assessed))
