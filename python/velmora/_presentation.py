"""What the plots and the command line show alike: the units of cooling time
they take and print, and a result that gives no verdict."""

from __future__ import annotations

from velmora import _core

# Seconds per unit of cooling time; a year is 365.25 days.
TIME_UNITS = {"s": 1.0, "h": 3600.0, "d": 86400.0, "y": _core.SECONDS_PER_YEAR}
TIME_UNIT_NAMES = {"s": "seconds", "h": "hours", "d": "days", "y": "years"}


def no_verdict(result: _core.ClearanceResult) -> bool:
    """True when the set judges none of the material's activity: its index of 0
    says nothing about whether the material clears."""
    return not result.out_of_scope and bool(result.uncovered) and result.uncovered_fraction >= 1
