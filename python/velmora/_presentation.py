"""What the plots, the command line and the report show alike: the units of
cooling time they take and print, a result that gives no verdict, the verdict
in words, shares of activity, the sets a material can and cannot be assessed
against, the strictest of them, and names and paths that are safe to show."""

from __future__ import annotations

import os
import re
from collections.abc import Sequence

from velmora import _core

# Seconds per unit of cooling time; a year is 365.25 days.
TIME_UNITS = {"s": 1.0, "h": 3600.0, "d": 86400.0, "y": _core.SECONDS_PER_YEAR}
TIME_UNIT_NAMES = {"s": "seconds", "h": "hours", "d": "days", "y": "years"}

# Control characters, and the bidirectional embeddings, overrides and isolates (U+202A to U+202E,
# U+2066 to U+2069), which reorder the text after them: a name holding U+202E shows the rest of the
# line reversed, in a terminal and in a page alike.
CONTROL = re.compile("[\x00-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]")


def no_verdict(result: _core.ClearanceResult) -> bool:
    """True when the set judges none of the material's activity: its index of 0
    says nothing about whether the material clears."""
    return result.verdict == "no verdict"


# What each purpose of a set is called where a page lists sets by purpose.
PURPOSE_NAMES = {"clearance": "release (clearance)", "exemption": "exemption", "disposal": "disposal class",
                 "norm": "NORM"}


def purpose_of(name: str) -> str:
    """The purpose of the registered set `name`; a set that is not registered (assessed as a LimitSet
    object) has the default purpose of a set that names none."""
    try:
        return _core.get_limit_set(name).purpose
    except KeyError:
        return "clearance"


def is_route(name: str) -> bool:
    """Whether the registered set `name` is a route out of regulatory control: a clearance set."""
    return purpose_of(name) == "clearance"


def disposal_words(result: _core.ClearanceResult) -> str:
    """A disposal set's verdict in the words of classification: "within Class C" or
    "exceeds Class C" for Fetter's class C limits and the NRC tables' columns."""
    name = result.limit_set
    what = {"Fetter": "Class C (Fetter)", "NRC_long": "Class C (10 CFR 61.55 Table 1)",
            "NRC_short_A": "Class A (10 CFR 61.55 Table 2)", "NRC_short_B": "Class B (10 CFR 61.55 Table 2)",
            "NRC_short_C": "Class C (10 CFR 61.55 Table 2)"}.get(name, f"the limits of {name}")
    if no_verdict(result):
        return f"no verdict: {name} has no limit for any of the activity"
    return f"{'within' if result.clearable else 'exceeds'} {what}"


def escaped(text: str) -> str:
    """`text` with control characters written as \\xHH and bidirectional controls as \\uHHHH, so that no
    message carries one raw to a terminal."""
    return CONTROL.sub(_escape, text)


def _escape(match: re.Match[str]) -> str:
    code = ord(match.group())
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}"


def shown(path: str | os.PathLike[str]) -> str:
    """A path as it can be printed, with bytes that are not UTF-8 and control characters escaped."""
    return escaped(os.fsencode(path).decode("utf-8", "backslashreplace"))


def percent(fraction: float) -> str:
    """A share for a table: '-' for none, never 0.0% or 100.0% for a share that is not."""
    if fraction <= 0:
        return "-"
    if fraction < 0.001:
        return "<0.1%"
    if fraction < 1 and f"{fraction:.1%}" == "100.0%":
        return ">99.9%"
    return f"{fraction:.1%}"


def verdict(result: _core.ClearanceResult) -> str:
    """The verdict of a result in words, with the share of the activity the set has no limit for."""
    if result.out_of_scope:
        return "out of scope: every radionuclide is short lived"
    if no_verdict(result):
        return "no verdict: the set has no limit for any of the activity"
    if purpose_of(result.limit_set) == "disposal":
        text = disposal_words(result)
        if result.uncovered_fraction > 0:
            text += f"; {percent(result.uncovered_fraction)} of the activity has no limit here"
        return text
    if result.clearable:
        text = "clearable"
        if result.uncovered_fraction > 0:
            text += f" for what it lists; {percent(result.uncovered_fraction)} of the activity has no limit here"
        return text
    text = "NOT CLEARABLE"
    if result.uncovered_fraction > 0:
        text += f"; besides, {percent(result.uncovered_fraction)} of the activity has no limit here"
    return text


def short_reason(reason: str) -> str:
    """The first clause of a library message, for a table cell."""
    return reason.split(". ")[0].rstrip(".")


def message(error: BaseException) -> str:
    """An exception's message without the quotes str() puts around a KeyError's."""
    return str(error.args[0]) if isinstance(error, KeyError) and error.args else str(error)


def assess_sets(material: _core.Material, names: Sequence[str], *, metal: bool = False
                ) -> tuple[dict[str, _core.ClearanceResult], dict[str, str]]:
    """The result against each set named that the material can be assessed against, in the order of `names`,
    and the library's reason why each other set cannot (its InsufficientDataError). Any other error of the
    library is raised."""
    results = _core.clearance_indices(material, names, metal=metal)
    not_assessed: dict[str, str] = {}
    for name in names:
        if name not in results:
            try:
                results[name] = _core.clearance_index(material, name, metal=metal)
            except _core.InsufficientDataError as error:
                not_assessed[name] = message(error)
    return {name: results[name] for name in names if name in results}, not_assessed


def strictest(results: dict[str, _core.ClearanceResult]) -> _core.ClearanceResult | None:
    """The result with the largest index over threshold; a set whose regulation excludes the material
    outright (every radionuclide short lived) only when every set does, and a set that gives no verdict
    only when no set gives one."""
    judged = [r for r in results.values() if not no_verdict(r)] or list(results.values())
    in_scope = [r for r in judged if not r.out_of_scope] or judged
    return max(in_scope, key=lambda r: r.index / r.threshold, default=None)
