"""How the command line shows what it found: numbers, shares, verdicts, tables,
paths and messages that are safe to print, and warnings on stderr."""

from __future__ import annotations

import os
import re
import sys
from collections.abc import Sequence

from velmora import ClearanceResult, Material
from velmora._presentation import no_verdict

CONTROL = re.compile("[\x00-\x1f\x7f-\x9f]")


def escaped(text: str) -> str:
    """`text` with control characters written as \\xHH, so that no message carries one raw to a terminal."""
    return CONTROL.sub(lambda m: f"\\x{ord(m.group()):02x}", text)


def shown(path: str) -> str:
    """A path as it can be printed, with bytes that are not UTF-8 and control characters escaped."""
    return escaped(os.fsencode(path).decode("utf-8", "backslashreplace"))


def message(error: BaseException) -> str:
    """An exception's message without the quotes str() puts around a KeyError's."""
    return str(error.args[0]) if isinstance(error, KeyError) and error.args else str(error)


_warned: set[str] = set()


def warn(text: str) -> None:
    """A warning on stderr, once however many materials (the rows of a series) give it."""
    if text not in _warned:
        _warned.add(text)
        print(f"velmora: warning: {text}", file=sys.stderr)


def count(n: int, noun: str) -> str:
    return f"{n} {noun}" if n == 1 else f"{n} {noun}s"


def g(x: float) -> str:
    return f"{x:.4g}"


def percent(fraction: float) -> str:
    """A share for the table: '-' for none, never 0.0% or 100.0% for a share that is not."""
    if fraction <= 0:
        return "-"
    if fraction < 0.001:
        return "<0.1%"
    if fraction < 1 and f"{fraction:.1%}" == "100.0%":
        return ">99.9%"
    return f"{fraction:.1%}"


def verdict(result: ClearanceResult) -> str:
    if result.out_of_scope:
        return "out of scope: every radionuclide is short lived"
    if no_verdict(result):
        return "no verdict: the set has no limit for any of the activity"
    if result.clearable:
        text = "clearable"
        if result.uncovered_fraction > 0:
            text += f" for what it lists; {percent(result.uncovered_fraction)} of the activity has no limit here"
        return text
    text = "NOT CLEARABLE"
    if result.uncovered_fraction > 0:
        text += f"; besides, {percent(result.uncovered_fraction)} of the activity has no limit here"
    return text


def table(rows: Sequence[Sequence[str]], right: Sequence[int]) -> str:
    """Columns padded to their widest cell, those in `right` aligned right; the last cell is not padded."""
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    lines = []
    for row in rows:
        cells = [cell.rjust(widths[i]) if i in right else cell.ljust(widths[i]) for i, cell in enumerate(row)]
        cells[-1] = row[-1]
        lines.append("  ".join(cells).rstrip())
    return "\n".join(lines)


def short_reason(reason: str) -> str:
    """The first clause of a library message, for a table cell."""
    return reason.split(". ")[0].rstrip(".")


def describe(material: Material, name: str, what: str) -> str:
    """The line that opens a report: the material `name`, its nuclides given as `what`, its activity,
    density and mass as far as they are known."""
    parts = [f"{count(len(material.nuclides), 'nuclide')} as {what}"]
    try:
        parts.append(f"{g(material.activity('Bq/g'))} Bq/g in all")
    except ValueError:
        pass
    for quantity, units in (("density", "g/cm3"), ("mass", "g")):
        try:
            parts.append(f"{quantity} {g(getattr(material, quantity))} {units}")
        except ValueError:  # not known, or beyond a double
            pass
    return f"{name}: {', '.join(parts)}"
