"""How the command line shows what it found: numbers, shares, verdicts, tables,
paths and messages that are safe to print, and warnings on stderr."""

from __future__ import annotations

import sys
from collections.abc import Sequence

import velmora
from velmora import ClearanceResult, Material, NRCClassification, UKWasteCategory
from velmora._presentation import TIME_UNITS, escaped, verdict
# Shared with the plots and the report; the commands take them from here.
from velmora._presentation import message as message, percent as percent, short_reason as short_reason, shown as shown


_warned: set[str] = set()


def warn(text: str) -> None:
    """A warning on stderr, once however many materials (the rows of a series) give it."""
    if text not in _warned:
        _warned.add(text)
        print(f"velmora: warning: {escaped(text)}", file=sys.stderr)


def count(n: int, noun: str) -> str:
    return f"{n} {noun}" if n == 1 else f"{n} {noun}s"


def g(x: float) -> str:
    return f"{x:.4g}"


def table(rows: Sequence[Sequence[str]], right: Sequence[int]) -> str:
    """Columns padded to their widest cell, those in `right` aligned right; the last cell is not padded."""
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    lines = []
    for row in rows:
        cells = [cell.rjust(widths[i]) if i in right else cell.ljust(widths[i]) for i, cell in enumerate(row)]
        cells[-1] = row[-1]
        lines.append("  ".join(cells).rstrip())
    return "\n".join(lines)


def sets_table(names: Sequence[str]) -> str:
    """A row per registered set named: its jurisdiction, purpose, units, size, catch-all and label."""
    rows = [("name", "jurisdiction", "purpose", "units", "nuclides", "catch-all", "label")]
    for name in names:
        s = velmora.get_limit_set(name)
        rows.append((name, s.jurisdiction, s.purpose, s.units, str(len(s)),
                     "-" if s.default_limit is None else g(s.default_limit), s.label))
    return table(rows, right=(4, 5))


def assessment_table(names: Sequence[str], results: dict[str, ClearanceResult], not_assessed: dict[str, str]) -> str:
    """A row per set named: its index and verdict, or why it was not assessed."""
    rows = [("limit set", "units", "index", "threshold", "no limit", "result")]
    for name in names:
        if name in results:
            r = results[name]
            rows.append((name, r.units, g(r.index), g(r.threshold), percent(r.uncovered_fraction), verdict(r)))
        else:
            units = velmora.get_limit_set(name).units
            rows.append((name, units, "-", "-", "-", f"not assessed: {short_reason(not_assessed[name])}"))
    return table(rows, right=(2, 3, 4))


def series_table(times: Sequence[float], results: Sequence[ClearanceResult], unit: str) -> str:
    """A row per cooling time [s] of a series, shown in `unit`: the index and the verdict."""
    rows = [(f"time ({unit})", "index", "no limit", "result")]
    for time, result in zip(times, results):
        rows.append((g(time / TIME_UNITS[unit]), g(result.index), percent(result.uncovered_fraction), verdict(result)))
    return table(rows, right=(0, 1, 2))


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


# The four sums of fractions of an NRC class: the attribute, what it is and the set it is read from.
NRC_TABLES = (("long_lived", "Table 1 (long lived)", "NRC_long"),
              ("short_a", "Table 2 column 1 (Class A)", "NRC_short_A"),
              ("short_b", "Table 2 column 2 (Class B)", "NRC_short_B"),
              ("short_c", "Table 2 column 3 (Class C)", "NRC_short_C"))


def classification(nrc: NRCClassification, uk: UKWasteCategory, metal: bool) -> str:
    """The 10 CFR 61.55 class and the UK category, each with its reason and the numbers behind it."""
    lines = [f"10 CFR 61.55: {nrc.waste_class}{' (activated metal)' if metal else ''}", f"  because {nrc.reason}"]
    for attribute, what, name in NRC_TABLES:
        lines.append(f"  {what + ', sum of fractions':44} {g(getattr(nrc, attribute)):>10}   ({name})")
    lines += [f"UK: {uk.category}", f"  because {uk.reason}"]
    for label, value in (("alpha", uk.alpha), ("beta and gamma", uk.beta_gamma),
                         ("tritium and carbon-14", uk.tritium_and_c14), ("total", uk.total)):
        lines.append(f"  {label:44} {g(value):>10}   Bq/g")
    return "\n".join(lines)
