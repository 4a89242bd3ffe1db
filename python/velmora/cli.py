"""The ``velmora`` command: ``velmora sets|assess|classify|cool`` (also ``python -m velmora``).

Results go to stdout, diagnostics to stderr. The exit status is 0 on success,
1 for a file that cannot be read as what the command needs (one line naming
the file, the line or entry, and the problem), 2 for a usage error (options
that are wrong or missing, or out of range together), 3 when the results cannot
be written (stdout closed or full) and 141 when the reader of stdout goes away,
as for a program stopped by SIGPIPE.
"""

from __future__ import annotations

import argparse
import csv
import difflib
import io
import json
import math
import os
import re
import sys
import warnings
from collections.abc import Callable, Iterable, Iterator, Sequence
from dataclasses import dataclass, field
from typing import Any, NoReturn

import velmora
from velmora import ClearanceResult, InsufficientDataError, IngrowthError, Material, UnknownNuclideError
from velmora.plot import TIME_UNITS

TIME_UNITS_NAMED = {"s": "seconds", "h": "hours", "d": "days", "y": "years"}

EXIT_BAD_DATA = 1  # a usage error exits with 2, as argparse does
EXIT_NO_OUTPUT = 3  # stdout is closed or cannot take the results
EXIT_BROKEN_PIPE = 128 + 13  # the reader went away: the status of a program SIGPIPE stopped

# --kind: the Material constructor, what the amounts are, and that in short.
KINDS: dict[str, tuple[Callable[..., Material], str, str]] = {
    "atoms": (Material.from_atom_counts, "atom counts", "atom counts"),
    "atom-densities": (Material.from_atom_densities, "atom densities in atoms per barn-cm", "atom densities"),
    "masses": (Material.from_masses, "masses in grams", "masses"),
    "mass-fractions": (Material.from_mass_fractions, "mass fractions (or percent; they need not sum to one)",
                       "mass fractions"),
    "bq-per-g": (Material.from_specific_activities, "specific activities in Bq/g, as a measurement gives",
                 "specific activities"),
}
DEFAULT_KIND = "bq-per-g"

# Header names, compared with letter case ignored and '_' read as '-'.
NUCLIDE_HEADERS = ("nuclide", "radionuclide", "isotope")
AMOUNT_HEADERS = {"amount": None, **{kind: kind for kind in KINDS}, "bq/g": "bq-per-g"}

# The NRC sets nrc_waste_class reads, with what each is.
NRC_TABLES = (("NRC_long", "Table 1 (long lived)"), ("NRC_short_A", "Table 2 column 1 (Class A)"),
              ("NRC_short_B", "Table 2 column 2 (Class B)"), ("NRC_short_C", "Table 2 column 3 (Class C)"))


# A number as a cell writes it: decimal digits with an optional sign, point and
# exponent, or inf, infinity or nan (refused later as not finite, with a message
# of their own). What else Python's float() takes (1_000, full-width digits) is
# not a number here.
NUMBER = re.compile(r"[+-]?(?:(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|inf|infinity|nan)", re.IGNORECASE)


def number(text: str) -> float:
    """The value of a cell written as NUMBER describes; ValueError otherwise."""
    if not NUMBER.fullmatch(text):
        raise ValueError(text)
    return float(text)


class BadData(Exception):
    """A file that cannot be read as the command needs it; the message names the
    file, the place in it and the problem."""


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


# ----------------------------------------------------------------- reading files


class BadOptions(Exception):
    """Options the command cannot use with this file (a density that puts its
    activities beyond the range of a double): a usage error."""


def options_text(density: float | None, volume: float | None) -> str:
    return " and ".join(f"--{name} {value:g}" for name, value in (("density", density), ("volume", volume))
                        if value is not None)


def refuse(inventory: Inventory, where: str | None, error: ValueError, material: Material | None,
           density: float | None, volume: float | None) -> NoReturn:
    """Fails with a library error: the options' doing when a value is beyond a double only with the
    density or volume given (the amounts alone give finite activities per gram), else the file's."""
    text = message(error)
    if material is not None and "beyond the range of a double" in text and (density, volume) != (None, None):
        try:
            by_amounts = math.isfinite(material.activity("Bq/g"))
        except ValueError:
            by_amounts = False
        if by_amounts:
            raise BadOptions(f"{options_text(density, volume)} put {inventory.name} beyond the range of a "
                             f"double: {text}")
    inventory.fail(where, text)


@dataclass
class Inventory:
    """The amounts read from a file, by canonical nuclide name, with where each was given."""

    path: str
    kind: str
    amounts: dict[str, float] = field(default_factory=dict)
    where: dict[str, str] = field(default_factory=dict)
    spelling: dict[str, str] = field(default_factory=dict)

    @property
    def name(self) -> str:
        return shown(self.path)

    def fail(self, where: str | None, problem: str) -> NoReturn:
        raise BadData(f"{self.name}, {where}: {problem}" if where else f"{self.name}: {problem}")

    def nuclide(self, text: str, where: str) -> str:
        """The canonical name of a nuclide velmora has decay data for."""
        if not text:
            self.fail(where, "the nuclide is empty")
        try:
            name = velmora.normalise(text)
        except velmora.NuclideNameError as error:
            self.fail(where, f"{text!r} is not a nuclide: {error}")
        if not velmora.default_decay_data().knows(name):
            self.fail(where, f"{text!r} is not in velmora's decay tables, so it is neither known stable nor "
                             "known radioactive (check the spelling)")
        return name

    def amount(self, value: str | float, nuclide: str, where: str) -> float:
        """A finite, non-negative amount; in Bq/g, none for a nuclide the tables hold stable."""
        if isinstance(value, str):
            if not value:
                self.fail(where, f"the amount of {nuclide} is empty")
            try:
                amount = number(value)
            except ValueError:
                self.fail(where, f"the amount of {nuclide}, {value!r}, is not a number")
        else:
            amount = value
        if not math.isfinite(amount):
            self.fail(where, f"the amount of {nuclide}, {value}, is not a finite number")
        if amount < 0:
            self.fail(where, f"the amount of {nuclide}, {value}, is negative")
        if self.kind == "bq-per-g" and amount > 0 and not velmora.is_radioactive(nuclide):
            self.fail(where, f"{nuclide} is stable in velmora's decay tables, so it cannot have the activity "
                             f"{value} Bq/g")
        return amount

    def add(self, text: str, value: str | float, where: str) -> None:
        name = self.nuclide(text, where)
        if name in self.amounts:
            first = self.spelling[name]
            again = f"{text!r} is given again" if text == first else f"{text!r} is {name}, given as {first!r}"
            self.fail(where, f"{again} at {self.where[name]} already; give each nuclide once (add the amounts up "
                             "if both are meant)")
        self.amounts[name] = self.amount(value, name, where)
        self.where[name] = where
        self.spelling[name] = text

    def material(self, density: float | None, volume: float | None, where: str | None = None) -> Material:
        if self.kind != "bq-per-g" and not any(self.amounts.values()):
            self.fail(where, f"every amount is zero: {KINDS[self.kind][2]} of nothing have no mass, so no activity "
                             "per gram")
        constructor = KINDS[self.kind][0]
        options: dict[str, Any] = {"volume": volume, "name": self.name}
        if density is not None:
            options["density"] = density
        material = None
        try:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                material = constructor(self.amounts, **options)
            for warning in caught:
                warn(f"{self.name}: {warning.message}")
            if density is not None and volume is not None:
                material.mass  # amounts that weigh other than density times volume are refused here, once
            return material
        except UnknownNuclideError as error:
            self.fail(self.where.get(error.name, where), message(error))
        except ValueError as error:
            refuse(self, where, error, material, density, volume)


def read_text(path: str) -> str:
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        raise BadData(f"{shown(path)}: cannot be read: {error.strerror or error}") from None
    try:
        return data.decode("utf-8-sig")
    except UnicodeDecodeError as error:
        line = data.count(b"\n", 0, error.start) + 1
        raise BadData(f"{shown(path)}, line {line}: not UTF-8 text (byte 0x{data[error.start]:02x})") from None


def csv_rows(path: str, text: str) -> Iterator[tuple[int, list[str]]]:
    """The rows of a CSV text with their line numbers, cells stripped, blank rows
    and rows whose first cell starts with '#' left out."""
    reader = csv.reader(io.StringIO(text, newline=""))
    try:
        for cells in reader:
            cells = [cell.strip() for cell in cells]
            if any(cells) and not cells[0].startswith("#"):
                yield reader.line_num, cells
    except csv.Error as error:
        # line_num counts the lines read so far, the one at fault included.
        raise BadData(f"{shown(path)}, line {reader.line_num}: not readable as CSV: {error}") from None


def header_hint(header: list[str]) -> str:
    joined = ",".join(header)
    if ";" in joined or "\t" in joined:
        return " (the columns must be separated by commas)"
    return ""


def check_width(path: str, line: int, cells: list[str], header: list[str]) -> None:
    if len(cells) != len(header):
        raise BadData(f"{shown(path)}, line {line}: {count(len(cells), 'cell')}, but the header names "
                      f"{count(len(header), 'column')}")


def read_csv_inventory(path: str, text: str, kind: str | None) -> Inventory:
    rows = csv_rows(path, text)
    first = next(rows, None)
    if first is None:
        raise BadData(f"{shown(path)}: no header row and no data; the first row names the columns, "
                      "e.g. nuclide,amount")
    line, header = first
    nuclide_column = amount_column = None
    header_kind = None
    for i, title in enumerate(header):
        key = title.lower().replace("_", "-")
        if key in NUCLIDE_HEADERS and nuclide_column is None:
            nuclide_column = i
        elif key in AMOUNT_HEADERS and amount_column is None:
            amount_column, header_kind = i, AMOUNT_HEADERS[key]
        else:
            what = "repeats a column" if key in NUCLIDE_HEADERS or key in AMOUNT_HEADERS else \
                "is not a column velmora reads"
            raise BadData(f"{shown(path)}, line {line}: column {i + 1}, {title!r}, {what}; the header names a "
                          "nuclide column ('nuclide') and an amount column ('amount', or the kind of amount, "
                          f"such as 'bq-per-g'){header_hint(header)}")
    if nuclide_column is None or amount_column is None:
        missing = "nuclide" if nuclide_column is None else "amount"
        raise BadData(f"{shown(path)}, line {line}: the header has no {missing} column; it names a nuclide "
                      "column ('nuclide') and an amount column ('amount', or the kind of amount, such as "
                      f"'bq-per-g'){header_hint(header)}")
    if kind is not None and header_kind is not None and kind != header_kind:
        raise BadData(f"{shown(path)}, line {line}: the amount column is headed {header[amount_column]!r}, "
                      f"but --kind is {kind}")
    inventory = Inventory(path, kind or header_kind or DEFAULT_KIND)
    for line, cells in rows:
        check_width(path, line, cells, header)
        inventory.add(cells[nuclide_column], cells[amount_column], f"line {line}")
    if not inventory.amounts:
        inventory.fail(None, "no nuclides: the file has a header row but no data rows")
    return inventory


class _JsonObject(list[tuple[str, Any]]):
    """A JSON object as its list of pairs, so that repeated keys are seen."""


def read_json_inventory(path: str, text: str, kind: str | None) -> Inventory:
    try:
        document = json.loads(text, object_pairs_hook=_JsonObject)
    except json.JSONDecodeError as error:
        raise BadData(f"{shown(path)}, line {error.lineno} column {error.colno}: not valid JSON: {error.msg}") \
            from None
    except ValueError as error:  # an integer too long to convert
        raise BadData(f"{shown(path)}: not valid JSON: {str(error).split(';')[0]}") from None
    except RecursionError:
        raise BadData(f"{shown(path)}: not valid JSON: nested too deeply") from None
    if not isinstance(document, _JsonObject):
        raise BadData(f"{shown(path)}: the JSON document is not an object of nuclide name to amount")
    inventory = Inventory(path, kind or DEFAULT_KIND)
    for key, value in document:
        where = f"entry {json.dumps(key)}"
        inventory.nuclide(key, where)
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            what = ("an object" if isinstance(value, _JsonObject) else "an array" if isinstance(value, list)
                    else json.dumps(value))
            inventory.fail(where, f"the amount is {what}, not a number")
        try:
            amount = float(value)
        except OverflowError:
            amount = math.inf
        inventory.add(key, amount, where)
    if not inventory.amounts:
        inventory.fail(None, "no nuclides: the JSON object is empty")
    return inventory


def read_inventory(path: str, kind: str | None) -> Inventory:
    """A CSV (header row; nuclide and amount columns) or a JSON object of name to amount."""
    text = read_text(path)
    if path.lower().endswith(".json") or text.lstrip()[:1] in ("{", "["):
        return read_json_inventory(path, text, kind)
    return read_csv_inventory(path, text, kind)


@dataclass
class Sample:
    line: int
    time: float  # s
    inventory: Inventory


def time_unit_of(title: str) -> str | None:
    """The unit of a time column ('time' is in seconds, 'time_y' in years), or None for another column."""
    key = title.lower().replace("-", "_")
    if key == "time":
        return "s"
    if key.startswith("time_"):
        return key[len("time_"):]
    return None


def read_series(path: str, kind: str) -> tuple[str, list[Sample]]:
    """A cooling series: a CSV with a time column and one column per nuclide, a row per cooling time."""
    text = read_text(path)
    rows = csv_rows(path, text)
    first = next(rows, None)
    if first is None:
        raise BadData(f"{shown(path)}: no header row and no data; the first row names the columns, "
                      "e.g. time_y,Co60,Cs137")
    line, header = first
    probe = Inventory(path, kind)
    time_column, unit = None, "s"
    columns: dict[int, str] = {}
    first_seen: dict[str, int] = {}
    for i, title in enumerate(header):
        where = f"line {line} column {i + 1}"
        column_unit = time_unit_of(title)
        if column_unit is not None:
            if time_column is not None:
                probe.fail(where, f"a second time column, {title!r}")
            if column_unit not in TIME_UNITS:
                probe.fail(where, f"the time column {title!r} has the unit {column_unit!r}; the units are "
                                  f"{', '.join(TIME_UNITS)} (time_y is in years of 365.25 days)")
            time_column, unit = i, column_unit
            continue
        name = probe.nuclide(title, where)
        if name in first_seen:
            probe.fail(where, f"{title!r} is {name} again, already column {first_seen[name] + 1}; give each "
                              "nuclide once")
        first_seen[name] = i
        columns[i] = name
    if time_column is None:
        probe.fail(f"line {line}", "the header has no time column ('time' in seconds, or time_s, time_h, time_d "
                                   f"or time_y){header_hint(header)}")
    if not columns:
        probe.fail(f"line {line}", "the header names no nuclide column")
    samples: list[Sample] = []
    seen_times: dict[float, int] = {}
    for line, cells in rows:
        check_width(path, line, cells, header)
        where = f"line {line}"
        raw = cells[time_column]
        try:
            time = number(raw)
        except ValueError:
            probe.fail(where, f"the time {raw!r} is not a number" if raw else "the time is empty")
        seconds = time * TIME_UNITS[unit]
        if not (math.isfinite(seconds) and time >= 0):
            probe.fail(where, f"the time {raw} is not a finite, non-negative number of "
                              f"{TIME_UNITS_NAMED.get(unit, unit)}")
        if seconds in seen_times:
            probe.fail(where, f"the time {raw} is already given on line {seen_times[seconds]}")
        seen_times[seconds] = line
        inventory = Inventory(path, kind)
        for i, name in columns.items():
            inventory.amounts[name] = inventory.amount(cells[i], name, where)
            inventory.where[name] = where
        samples.append(Sample(line, seconds, inventory))
    if len(samples) < 2:
        probe.fail(None, f"a cooling series needs at least two times, and the file has {len(samples)}")
    samples.sort(key=lambda s: s.time)
    return unit, samples


# ----------------------------------------------------------------- formatting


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


def no_verdict(result: ClearanceResult) -> bool:
    """True when the set judges none of the activity: its index of 0 says nothing."""
    return not result.out_of_scope and bool(result.uncovered) and result.uncovered_fraction >= 1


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


# ----------------------------------------------------------------- commands


def set_names(parser: argparse.ArgumentParser, requested: Sequence[str] | None) -> list[str]:
    """The registered sets named (every one when none is), each once, refusing a name that is none."""
    registered = velmora.limit_sets()
    if not requested:
        return list(registered)
    names: list[str] = []
    for name in requested:
        if name not in registered:
            close = difflib.get_close_matches(name.lower(), [n.lower() for n in registered], n=1, cutoff=0.6)
            hint = f"; did you mean {next(n for n in registered if n.lower() == close[0])}?" if close else ""
            parser.error(f"no limit set is registered as {name!r}{hint} ('velmora sets' lists them)")
        if name not in names:
            names.append(name)
    return names


def assess(material: Material, inventory: Inventory, names: list[str], args: argparse.Namespace
           ) -> tuple[dict[str, ClearanceResult], dict[str, str]]:
    """The result against each set that can be assessed, and why each other set cannot."""
    try:
        results = velmora.clearance_indices(material, names, metal=args.metal)
        not_assessed: dict[str, str] = {}
        for name in names:
            if name not in results:
                try:
                    results[name] = velmora.clearance_index(material, name, metal=args.metal)
                except InsufficientDataError as error:
                    not_assessed[name] = message(error)
    except UnknownNuclideError as error:
        inventory.fail(inventory.where.get(error.name), message(error))
    except ValueError as error:
        refuse(inventory, None, error, material, args.density, args.volume)
    for name, result in results.items():
        if not math.isfinite(result.index):
            inventory.fail(None, f"the index against {name} is {result.index}: the amounts are beyond any "
                                 "physical range")
    return {name: results[name] for name in names if name in results}, not_assessed


def strictest(results: dict[str, ClearanceResult]) -> ClearanceResult | None:
    """The result with the largest index over threshold; a set whose regulation excludes the material
    outright (every radionuclide short lived) only when every set does."""
    in_scope = [r for r in results.values() if not r.out_of_scope] or list(results.values())
    return max(in_scope, key=lambda r: r.index / r.threshold, default=None)


def short_reason(reason: str) -> str:
    """The first clause of a library message, for a table cell."""
    return reason.split(". ")[0].rstrip(".")


def describe(material: Material, inventory: Inventory) -> str:
    parts = [f"{count(len(material.nuclides), 'nuclide')} as {KINDS[inventory.kind][2]}"]
    try:
        parts.append(f"{g(material.activity('Bq/g'))} Bq/g in all")
    except ValueError:
        pass
    for quantity, units in (("density", "g/cm3"), ("mass", "g")):
        try:
            parts.append(f"{quantity} {g(getattr(material, quantity))} {units}")
        except ValueError:  # not known, or beyond a double
            pass
    return f"{inventory.name}: {', '.join(parts)}"


def command_sets(parser: argparse.ArgumentParser, args: argparse.Namespace) -> int:
    names = velmora.limit_sets(args.jurisdiction)
    if not names:
        known = sorted({velmora.get_limit_set(n).jurisdiction for n in velmora.limit_sets()})
        parser.error(f"no limit set is registered for the jurisdiction {args.jurisdiction!r}; the "
                     f"jurisdictions are {', '.join(known)}")
    rows = [("name", "jurisdiction", "units", "nuclides", "catch-all", "label")]
    for name in names:
        s = velmora.get_limit_set(name)
        rows.append((name, s.jurisdiction, s.units, str(len(s)),
                     "-" if s.default_limit is None else g(s.default_limit), s.label))
    print(table(rows, right=(3, 4)))
    return 0


def command_assess(parser: argparse.ArgumentParser, args: argparse.Namespace) -> int:
    if args.file is None:
        last = args.sets[-1] if args.sets else None
        parser.error("the following arguments are required: FILE" + (
            f" ({last!r} was read as a set name: give FILE before --set)"
            if last is not None and last not in velmora.limit_sets() else ""))
    names = set_names(parser, args.sets)
    inventory = read_inventory(args.file, args.kind)
    material = build(parser, args, inventory)
    results, not_assessed = assess(material, inventory, names, args)
    if not results:
        parser.error(f"{inventory.name} cannot be assessed against {', '.join(names)}: "
                     f"{short_reason(next(iter(not_assessed.values())))}{option_hint(material, not_assessed)}")
    worst = strictest(results)
    assert worst is not None
    if args.json:
        document = {
            "material": inventory.name,
            "kind": inventory.kind,
            "results": {name: result.to_dict() for name, result in results.items()},
            "not_assessed": not_assessed,
            "strictest": worst.limit_set,
        }
        print(json.dumps(document, indent=2, allow_nan=False))
        return 0

    rows = [("limit set", "units", "index", "threshold", "no limit", "result")]
    for name in names:
        if name in results:
            r = results[name]
            rows.append((name, r.units, g(r.index), g(r.threshold), percent(r.uncovered_fraction), verdict(r)))
        else:
            units = velmora.get_limit_set(name).units
            rows.append((name, units, "-", "-", "-", f"not assessed: {short_reason(not_assessed[name])}"))
    print(describe(material, inventory))
    print()
    print(table(rows, right=(2, 3, 4)))
    notes = []
    if any(r.uncovered for r in results.values()):
        notes.append("A set judges only the nuclides it lists: 'no limit' is the share of the activity it has no "
                     "limit (and no catch-all) for, which its index leaves out.")
    if not_assessed:
        notes.append(f"{count(len(not_assessed), 'set')} not assessed{option_hint(material, not_assessed)}.")
    print("\n" + "\n".join(notes) + "\n" if notes else "")
    print("The strictest set (the largest index over threshold):")
    print(worst)
    return 0


def option_hint(material: Material, names: Iterable[str]) -> str:
    """The options that would let the sets named be assessed: limits per volume need
    the density, limits on total activity the mass."""
    units = {velmora.get_limit_set(name).units for name in names}
    missing = []
    for quantity, needed_by, option in (("density", ("Bq/cm3", "Bq/m3", "Ci/m3", "Bq", "Ci"), "--density (g/cm3)"),
                                        ("mass", ("Bq", "Ci"), "--volume (cm3)")):
        try:
            getattr(material, quantity)
        except InsufficientDataError:
            if units & set(needed_by):
                missing.append(option)
        except ValueError:  # known, but beyond a double: no option is missing
            pass
    return f"; give {' and '.join(missing)}" if missing else ""


def check_options(parser: argparse.ArgumentParser, args: argparse.Namespace, kind: str) -> None:
    """Refuses material options that cannot be used together, whatever the file holds."""
    if kind == "atom-densities" and args.density is not None:
        parser.error("--density does not go with atom densities, from which the density follows")
    if args.density is not None and args.volume is not None and not math.isfinite(args.density * args.volume):
        parser.error(f"--density {args.density:g} and --volume {args.volume:g} give a mass beyond the range of a "
                     "double")


def build(parser: argparse.ArgumentParser, args: argparse.Namespace, inventory: Inventory) -> Material:
    check_options(parser, args, inventory.kind)
    return inventory.material(args.density, args.volume)


def nrc_reason(long_lived: float, a: float, b: float, c: float) -> str:
    """Why the sums of fractions of Table 1 and of the three columns of Table 2 give their class."""
    if a > 0 or b > 0 or c > 0:
        if long_lived >= 0.1:
            if c < 1 and long_lived < 1:
                return (f"the Table 1 sum of fractions {g(long_lived)} is 0.1 or more, so no lower class than C, "
                        f"and it and the Table 2 column 3 sum {g(c)} are below 1")
            return (f"the Table 1 sum of fractions {g(long_lived)} is 0.1 or more, and it or the Table 2 column 3 "
                    f"sum {g(c)} is 1 or more")
        if a < 1:
            return (f"the Table 1 sum of fractions {g(long_lived)} is below 0.1 and the Table 2 column 1 sum {g(a)} "
                    "below 1")
        if b < 1:
            return f"the Table 2 column 1 sum of fractions {g(a)} is 1 or more and the column 2 sum {g(b)} below 1"
        if c < 1:
            return f"the Table 2 column 2 sum of fractions {g(b)} is 1 or more and the column 3 sum {g(c)} below 1"
        return f"the Table 2 column 3 sum of fractions {g(c)} is 1 or more"
    if not long_lived > 0:
        return "none of the nuclides of Tables 1 and 2 is present"
    if long_lived < 0.1:
        return f"only Table 1 nuclides are present, and their sum of fractions {g(long_lived)} is below 0.1"
    if long_lived < 1:
        return f"only Table 1 nuclides are present, and their sum of fractions {g(long_lived)} is below 1"
    return f"only Table 1 nuclides are present, and their sum of fractions {g(long_lived)} is 1 or more"


def command_classify(parser: argparse.ArgumentParser, args: argparse.Namespace) -> int:
    inventory = read_inventory(args.file, args.kind)
    material = build(parser, args, inventory)
    try:
        material.density
    except InsufficientDataError:
        parser.error("the 10 CFR 61.55 class is read from limits in Ci/m3, which need the density: give it with "
                     "--density (g/cm3), or give atom densities, from which it follows")
    try:
        nrc = velmora.nrc_waste_class(material, metal=args.metal)
        sums = [velmora.clearance_index(material, name, metal=args.metal).index for name, _ in NRC_TABLES]
        uk = velmora.uk_waste_category(material)
    except UnknownNuclideError as error:
        inventory.fail(inventory.where.get(error.name), message(error))
    except ValueError as error:
        refuse(inventory, None, error, material, args.density, args.volume)
    print(describe(material, inventory))
    print()
    print(f"10 CFR 61.55: {nrc}{' (activated metal)' if args.metal else ''}")
    print(f"  because {nrc_reason(*sums)}")
    for (name, what), value in zip(NRC_TABLES, sums):
        print(f"  {what + ', sum of fractions':44} {g(value):>10}   ({name})")
    print(f"UK: {uk.category}")
    print(f"  because {uk.reason}")
    for label, value in (("alpha", uk.alpha), ("beta and gamma", uk.beta_gamma),
                         ("tritium and carbon-14", uk.tritium_and_c14), ("total", uk.total)):
        print(f"  {label:44} {g(value):>10}   Bq/g")
    return 0


def command_cool(parser: argparse.ArgumentParser, args: argparse.Namespace) -> int:
    [name] = set_names(parser, [args.set])
    limit_set = velmora.get_limit_set(name)
    unit, samples = read_series(args.file, args.kind or DEFAULT_KIND)
    check_options(parser, args, args.kind or DEFAULT_KIND)
    series: dict[float, Material] = {}
    results: list[ClearanceResult] = []
    for sample in samples:
        material = sample.inventory.material(args.density, args.volume, f"line {sample.line}")
        try:
            result = velmora.clearance_index(material, name, metal=args.metal)
        except InsufficientDataError as error:
            parser.error(f"{name} cannot be assessed: {short_reason(message(error))}{option_hint(material, [name])}")
        except UnknownNuclideError as error:
            sample.inventory.fail(f"line {sample.line}", message(error))
        except ValueError as error:
            refuse(sample.inventory, f"line {sample.line}", error, material, args.density, args.volume)
        if not math.isfinite(result.index):
            sample.inventory.fail(f"line {sample.line}", f"the index is {result.index}: the amounts are beyond "
                                                         "any physical range")
        series[sample.time] = material
        results.append(result)
    scale = TIME_UNITS[unit]
    print(f"{shown(args.file)} against {name} ({limit_set.units}, threshold {g(limit_set.threshold)})"
          f"{', activated metal' if args.metal else ''}")
    print()
    rows = [(f"time ({unit})", "index", "no limit", "result")]
    for sample, result in zip(samples, results):
        rows.append((g(sample.time / scale), g(result.index), percent(result.uncovered_fraction), verdict(result)))
    print(table(rows, right=(0, 1, 2)))
    print()
    if any(r.uncovered for r in results):
        print(f"{name} judges only the nuclides it lists: 'no limit' is the share of the activity it has no "
              "limit (and no catch-all) for, which its index leaves out.")
    try:
        clear = velmora.time_to_clear(series, name, allow_ingrowth=args.allow_ingrowth, metal=args.metal)
    except IngrowthError:
        first = velmora.time_to_clear(series, name, allow_ingrowth=True, metal=args.metal)
        assert first is not None
        back = next((s, r) for s, r in zip(samples, results) if s.time > first and r.index >= limit_set.threshold)
        print(f"time to clear: none; the index first falls below {g(limit_set.threshold)} at {g(first / scale)} "
              f"{unit} but is {g(back[1].index)} again at {g(back[0].time / scale)} {unit}, so the material does "
              "not stay clear (--allow-ingrowth reports the first crossing)")
        return 0
    if clear is None:
        print(f"time to clear: not within the series; the index at {g(samples[-1].time / scale)} {unit} is "
              f"{g(results[-1].index)}")
        return 0
    if all(no_verdict(r) for s, r in zip(samples, results) if s.time >= clear or s is samples[-1]):
        print(f"time to clear: none; {name} has no limit for any of the activity from {g(clear / scale)} {unit} on, "
              "so it gives no verdict")
        return 0
    uncovered = max(r.uncovered_fraction for s, r in zip(samples, results) if s.time >= clear or s is samples[-1])
    print(f"time to clear: {g(clear / scale)} {unit}" + (f" ({g(clear)} s)" if unit != "s" else "")
          + (f", judging only what {name} lists: from then on up to {percent(uncovered)} of the activity has no "
             "limit in it" if uncovered > 0 else ""))
    return 0


# ----------------------------------------------------------------- the parser


def positive(text: str) -> float:
    try:
        value = number(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not (math.isfinite(value) and value > 0):
        raise argparse.ArgumentTypeError(f"must be a positive number, not {text}")
    return value


def add_material_options(parser: argparse.ArgumentParser, default: str) -> None:
    kinds = "; ".join(f"{kind}: {what}" for kind, (_, what, _) in KINDS.items())
    parser.add_argument("--kind", choices=KINDS, default=None,
                        help=f"what the amounts are ({kinds}). Default: {default}")
    parser.add_argument("--density", type=positive, metavar="D",
                        help="the mass density in g/cm3; limits per volume (Ci/m3) need it")
    parser.add_argument("--volume", type=positive, metavar="V",
                        help="the volume in cm3; limits on total activity (Bq) need the total mass")
    parser.add_argument("--metal", action="store_true",
                        help="the material is activated metal (sets with limits of their own for metal use them)")


KIND_DEFAULT = f"the kind the CSV file's amount column is headed with, else {DEFAULT_KIND}"

INVENTORY_FILES = """\
FILE is a CSV file or a JSON file. The CSV file's first row names its columns:
'nuclide' (or 'radionuclide', 'isotope') and 'amount' (or the kind of the
amounts: atoms, atom-densities, masses, mass-fractions, bq-per-g or Bq/g),
letter case ignored; blank lines and lines starting with '#' are skipped.
The JSON file is an object of nuclide name to amount. Each nuclide is given
once, under any spelling velmora reads (Co60, Co-60, Am242m).

example:
  nuclide,amount
  # drum 17, gamma spectrometry, Bq/g
  Co-60,0.32
  Cs-137,1.5
"""


class Parser(argparse.ArgumentParser):
    """argparse's parser, except that help and version text that stdout cannot
    take is an error (reported as any other output that cannot be written), not
    silently lost."""

    def _print_message(self, message: str, file: Any = None) -> None:
        if message and file is not None and file is sys.stdout:
            file.write(message)
        else:
            super()._print_message(message, file)


def make_parser() -> argparse.ArgumentParser:
    parser = Parser(
        prog="velmora",
        description="Radiological clearance and waste classification of materials.",
        epilog="Exit status: 0 on success, 1 for a file that cannot be read as the command needs it, "
               "2 for a usage error, 3 when stdout cannot take the results. 'velmora COMMAND --help' describes "
               "each command.")
    parser.add_argument("--version", action="version", version=f"velmora {velmora.__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    raw = argparse.RawDescriptionHelpFormatter

    sets = commands.add_parser("sets", help="list the registered limit sets",
                               description="List the registered limit sets: name, jurisdiction, units, number "
                                           "of nuclides with a limit, catch-all limit and label.")
    sets.add_argument("--jurisdiction", metavar="J", help="only the sets of this jurisdiction (e.g. UK, US; "
                                                          "letter case ignored)")
    sets.set_defaults(run=command_sets, command_parser=sets)

    assess_parser = commands.add_parser(
        "assess", help="the clearance index against each limit set", formatter_class=raw,
        usage="velmora assess [-h] FILE [--kind KIND] [--density D] [--volume V]\n"
              "                      [--set NAME [NAME ...]] [--metal] [--json]",
        description="""\
The clearance index of a material against each registered limit set (or those
named with --set), then the full report of the strictest set: the one with the
largest index over threshold. A set judges only the nuclides it lists; the
share of the activity it has no limit for is shown beside its index.

""" + INVENTORY_FILES)
    # Optional for argparse, so that a FILE taken for one more set name (velmora
    # assess --set A B drum.csv) can be told apart from a missing one.
    assess_parser.add_argument("file", metavar="FILE", nargs="?", help="the inventory, a CSV or JSON file")
    add_material_options(assess_parser, KIND_DEFAULT)
    assess_parser.add_argument("--set", dest="sets", metavar="NAME", nargs="+", action="extend",
                               help="assess against these sets only (names as 'velmora sets' lists them)")
    assess_parser.add_argument("--json", action="store_true",
                               help="print every result as JSON (its to_dict()) instead of the table")
    assess_parser.set_defaults(run=command_assess, command_parser=assess_parser)

    classify = commands.add_parser(
        "classify", help="the 10 CFR 61.55 class and the UK waste category", formatter_class=raw,
        description="""\
The 10 CFR 61.55 waste class and the UK waste category of a material, each
with the reason and the numbers behind it. The class is read from limits in
Ci/m3, so it needs the density (--density, or atom densities).

""" + INVENTORY_FILES)
    classify.add_argument("file", metavar="FILE", help="the inventory, a CSV or JSON file")
    add_material_options(classify, KIND_DEFAULT)
    classify.set_defaults(run=command_classify, command_parser=classify)

    cool = commands.add_parser(
        "cool", help="the index at each cooling time and the time to clear", formatter_class=raw,
        description="""\
The clearance index against one limit set at each cooling time of a series,
and the time to clear: interpolated logarithmically between the two times
that bracket the threshold.

SERIES is a CSV file with a time column and one column per nuclide, a row per
cooling time: the time column is headed 'time' (seconds) or time_s, time_h,
time_d or time_y (years of 365.25 days), and the times are printed in its
unit. Blank lines and lines starting with '#' are skipped.

example:
  time_y,Co60,Cs137
  0,12.0,1.5
  10,3.0,1.2
  30,0.2,0.8
""")
    cool.add_argument("file", metavar="SERIES", help="the cooling series, a CSV file")
    cool.add_argument("--set", required=True, metavar="NAME", help="the limit set")
    add_material_options(cool, DEFAULT_KIND)
    cool.add_argument("--allow-ingrowth", action="store_true",
                      help="report the first time the index falls below the threshold even when it climbs back "
                           "later")
    cool.set_defaults(run=command_cool, command_parser=cool)
    return parser


def discard_output() -> None:
    """Points stdout at the null device, so that the interpreter's final flush of
    what is still buffered cannot fail a second time."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    os.close(devnull)


def main(argv: Sequence[str] | None = None) -> int:
    parser = make_parser()
    try:
        try:
            args = parser.parse_args(argv)
        except SystemExit:  # --help and --version stop after printing, as a usage error does
            if sys.stdout is not None:
                sys.stdout.flush()  # here, where a stdout that cannot take it is reported
            raise
        if sys.stdout is None:  # started with stdout closed: every result would be lost
            print("velmora: cannot write the results: stdout is closed", file=sys.stderr)
            return EXIT_NO_OUTPUT
        status: int = args.run(args.command_parser, args)
        sys.stdout.flush()
    except BadData as error:
        print(f"velmora: {error}", file=sys.stderr)
        return EXIT_BAD_DATA
    except BadOptions as error:
        args.command_parser.error(str(error))
    except BrokenPipeError:
        # The reader went away (velmora sets | head -3): stop quietly.
        discard_output()
        return EXIT_BROKEN_PIPE
    except OSError as error:
        if error.filename is not None:  # not a write to stdout
            raise
        print(f"velmora: cannot write the results: {error.strerror or error}", file=sys.stderr)
        discard_output()
        return EXIT_NO_OUTPUT
    except KeyboardInterrupt:
        return 130
    return status


if __name__ == "__main__":
    sys.exit(main())
