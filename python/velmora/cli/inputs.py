"""Reading the command's files: an inventory (CSV or JSON, nuclide to amount)
into an Inventory, and a cooling series (CSV, a row per cooling time) into
Samples, each refused with one message that names the file, the place in it
and the problem (BadData). OpenMC depletion results and FISPACT-II output,
told by their content, give either: one material at one step, or the steps
after shutdown.

Each file is read once. A regular file is looked at for its kind and then read
by the reader of that kind, as any file; anything else (standard input given as
'-', a pipe such as <(...) or /dev/stdin, a FIFO, a device) can be read only
once, so it is read whole into memory, told by those bytes, and handed to a
reader that needs a path as a regular copy in a temporary folder."""

from __future__ import annotations

import atexit
import csv
import io
import json
import math
import os
import re
import shutil
import stat
import sys
import tempfile
import warnings
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field
from typing import Any, NoReturn

import velmora
import velmora.io
from velmora import Material, UnknownNuclideError
from velmora._presentation import TIME_UNIT_NAMES, TIME_UNITS, escaped
from velmora.cli.output import count, message, shown, warn
from velmora.io.detect import content_kind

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
    file, the place in it and the problem. It quotes what the file holds, so the
    characters that would upset a terminal are escaped in it."""

    def __init__(self, text: str) -> None:
        super().__init__(escaped(text))


class BadOptions(Exception):
    """Options the command cannot use with this file (a density that puts its
    activities beyond the range of a double): a usage error. Escaped as BadData."""

    def __init__(self, text: str) -> None:
        super().__init__(escaped(text))


def options_text(density: float | None, volume: float | None) -> str:
    return " and ".join(f"--{name} {value:g}" for name, value in (("density", density), ("volume", volume))
                        if value is not None)


def refuse(inventory: Inventory, where: str | None, error: Exception, material: Material | None,
           density: float | None, volume: float | None) -> NoReturn:
    """Fails with a library error: the options' doing when a value is beyond a double only with the
    density or volume given (the amounts alone give finite activities per gram), else the file's."""
    text = message(error)
    if material is not None and isinstance(error, velmora.OutOfRangeError) and (density, volume) != (None, None):
        try:
            by_amounts = math.isfinite(material.activity("Bq/g"))
        except velmora.Error:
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
    # An activation code's output: which of its materials and steps, and what it gives beside the atoms.
    label: str | None = None
    file_density: float | None = None
    file_volume: float | None = None

    @property
    def name(self) -> str:
        # A label quotes what an activation code's output names its material.
        return escaped(self.label) if self.label else named(self.path)

    @property
    def what(self) -> str:
        """What the amounts are, in short ("specific activities")."""
        return KINDS[self.kind][2]

    def fail(self, where: str | None, problem: str) -> NoReturn:
        raise BadData(f"{self.name}, {where}: {problem}" if where else f"{self.name}: {problem}")

    def nuclide(self, text: str, where: str) -> str:
        """The canonical name of a nuclide velmora has decay data for."""
        if not text:
            self.fail(where, "the nuclide is empty")
        try:
            name = velmora.normalise(text)
        except velmora.NuclideNameError as error:
            self.fail(where, f"{text!r} is not a nuclide: {error}{suggestion(error, '; ')}")
        if not velmora.default_decay_data().knows(name):
            self.fail(where, f"{text!r} is not in velmora's decay tables, so it is neither known stable nor "
                             f"known radioactive (check the spelling{close_to_known(name, ': ')})")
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
            self.fail(where, f"every amount is zero: {self.what} of nothing have no mass, so no activity "
                             "per gram")
        constructor = KINDS[self.kind][0]
        density = self.file_density if density is None else density
        volume = self.file_volume if volume is None else volume
        options: dict[str, Any] = {"volume": volume, "name": self.name}
        if density is not None:
            options["density"] = density
        material = None
        try:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                material = constructor(self.amounts, **options)
            for warning in caught:
                # Named by the file, not the step: the steps of a series would each say it again.
                warn(f"{named(self.path)}: {warning.message}")
            if density is not None and volume is not None:
                material.mass  # amounts that weigh other than density times volume are refused here, once
            return material
        except UnknownNuclideError as error:
            self.fail(self.where.get(error.name, where), message(error))
        except velmora.Error as error:
            refuse(self, where, error, material, density, volume)


def suggestion(error: BaseException, before: str) -> str:
    """The module's "did you mean" note of an error, after `before`, or nothing."""
    notes = [note for note in getattr(error, "__notes__", ()) if note.startswith("did you mean ")]
    return before + notes[0] if notes else ""


def close_to_known(name: str, before: str) -> str:
    """The "did you mean" of a readable name the decay tables lack, after `before`, or nothing."""
    try:
        velmora.half_life(name)
    except UnknownNuclideError as error:
        return suggestion(error, before)
    return ""


# ---------------------------------------------------------------- reading each file once

STDIN = "-"  # the file name that stands for standard input, as for the usual tools

# What was read of each file that is not a regular file, by the name it was given, and the regular copy
# made of it for a reader that needs a path: such a file gives its bytes once, so it is read only once.
_streams: dict[str, bytes] = {}
_copies: dict[str, str] = {}
_copy_folder: str | None = None


def named(path: str) -> str:
    """A file as the messages name it: '-' is standard input."""
    return "standard input" if path == STDIN else shown(path)


def is_stream(path: str) -> bool:
    """True for what can be read only once: standard input, a pipe, a FIFO, a character device. A path
    that cannot be looked at is no stream: reading it reports why."""
    if path == STDIN:
        return True
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return False
    return not (stat.S_ISREG(mode) or stat.S_ISDIR(mode))


def cannot_read(path: str, error: OSError) -> NoReturn:
    raise BadData(f"{named(path)}: cannot be read: {error.strerror or error}") from None


def read_bytes(path: str) -> bytes:
    """The whole content of a file; a stream is read the first time only, and its bytes kept."""
    if path in _streams:
        return _streams[path]
    try:
        if path == STDIN:
            if sys.stdin is None:
                raise BadData(f"{named(path)}: cannot be read: standard input is closed")
            data = sys.stdin.buffer.read()
        else:
            with open(path, "rb") as f:
                data = f.read()
    except OSError as error:
        cannot_read(path, error)
    if is_stream(path):
        _streams[path] = data
    return data


def readable_path(path: str) -> str:
    """A path a reader can open as often as it needs: the file itself when it is a regular file, else a
    regular copy of what was read of it (named as the file is, so that what shows the copy's name shows
    the file's)."""
    global _copy_folder
    if not is_stream(path):
        return path
    if path not in _copies:
        data = read_bytes(path)
        if _copy_folder is None:
            _copy_folder = tempfile.mkdtemp(prefix="velmora-")
            atexit.register(shutil.rmtree, _copy_folder, ignore_errors=True)
        folder = tempfile.mkdtemp(dir=_copy_folder)
        base = "stdin" if path == STDIN else os.path.basename(path.rstrip("/")) or "input"
        copy = os.path.join(folder, base)
        try:
            with open(copy, "wb") as f:
                f.write(data)
        except OSError as error:
            raise BadData(f"{named(path)}: cannot be copied to a temporary file for reading: "
                          f"{error.strerror or error}") from None
        _copies[path] = copy
    return _copies[path]


def code_of(path: str) -> str | None:
    """The activation code whose output the file is, told by its content; None for anything else."""
    if is_stream(path):
        return content_kind(read_bytes(path))
    return velmora.io.file_kind(path)


def read_text(path: str) -> str:
    data = read_bytes(path)
    try:
        return data.decode("utf-8-sig")
    except UnicodeDecodeError as error:
        line = data.count(b"\n", 0, error.start) + 1
        raise BadData(f"{named(path)}, line {line}: not UTF-8 text (byte 0x{data[error.start]:02x})") from None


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
        raise BadData(f"{named(path)}, line {reader.line_num}: not readable as CSV: {error}") from None


def header_hint(header: list[str]) -> str:
    joined = ",".join(header)
    if ";" in joined or "\t" in joined:
        return " (the columns must be separated by commas)"
    return ""


def check_width(path: str, line: int, cells: list[str], header: list[str]) -> None:
    if len(cells) != len(header):
        raise BadData(f"{named(path)}, line {line}: {count(len(cells), 'cell')}, but the header names "
                      f"{count(len(header), 'column')}")


def read_csv_inventory(path: str, text: str, kind: str | None) -> Inventory:
    rows = csv_rows(path, text)
    first = next(rows, None)
    if first is None:
        raise BadData(f"{named(path)}: no header row and no data; the first row names the columns, "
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
            raise BadData(f"{named(path)}, line {line}: column {i + 1}, {title!r}, {what}; the header names a "
                          "nuclide column ('nuclide') and an amount column ('amount', or the kind of amount, "
                          f"such as 'bq-per-g'){header_hint(header)}")
    if nuclide_column is None or amount_column is None:
        missing = "nuclide" if nuclide_column is None else "amount"
        raise BadData(f"{named(path)}, line {line}: the header has no {missing} column; it names a nuclide "
                      "column ('nuclide') and an amount column ('amount', or the kind of amount, such as "
                      f"'bq-per-g'){header_hint(header)}")
    if kind is not None and header_kind is not None and kind != header_kind:
        raise BadData(f"{named(path)}, line {line}: the amount column is headed {header[amount_column]!r}, "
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
        raise BadData(f"{named(path)}, line {error.lineno} column {error.colno}: not valid JSON: {error.msg}") \
            from None
    except ValueError as error:  # an integer too long to convert
        raise BadData(f"{named(path)}: not valid JSON: {str(error).split(';')[0]}") from None
    except RecursionError:
        raise BadData(f"{named(path)}: not valid JSON: nested too deeply") from None
    if not isinstance(document, _JsonObject):
        raise BadData(f"{named(path)}: the JSON document is not an object of nuclide name to amount")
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


def read_inventory(path: str, kind: str | None, material: str | None = None, step: int | None = None
                   ) -> Inventory:
    """A CSV (header row; nuclide and amount columns), a JSON object of name to amount, or one
    material at one step of an activation code's output."""
    code = code_of(path)
    if code is not None:
        return read_code_inventory(path, code, kind, material, step)
    if material is not None or step is not None:
        raise BadOptions(f"--material and --step choose from OpenMC depletion results or FISPACT-II output, and "
                         f"{named(path)} is neither")
    text = read_text(path)
    if path.lower().endswith(".json") or text.lstrip()[:1] in ("{", "["):
        return read_json_inventory(path, text, kind)
    return read_csv_inventory(path, text, kind)


@dataclass
class Sample:
    line: int
    time: float  # s
    inventory: Inventory
    step: int | None = None  # of an activation code's output

    @property
    def where(self) -> str:
        return f"line {self.line}" if self.step is None else f"step {self.step}"


def time_unit_of(title: str) -> str | None:
    """The unit of a time column ('time' is in seconds, 'time_y' in years), or None for another column."""
    key = title.lower().replace("-", "_")
    if key == "time":
        return "s"
    if key.startswith("time_"):
        return key[len("time_"):]
    return None


def read_series(path: str, kind: str | None, material: str | None = None) -> tuple[str, list[Sample]]:
    """A cooling series: a CSV with a time column and one column per nuclide, a row per cooling time,
    or an activation code's output from its shutdown on."""
    code = code_of(path)
    if code is not None:
        return read_code_series(path, code, kind, material)
    if material is not None:
        raise BadOptions(f"--material chooses from OpenMC depletion results, and {named(path)} is not such a file")
    kind = kind or DEFAULT_KIND
    text = read_text(path)
    rows = csv_rows(path, text)
    first = next(rows, None)
    if first is None:
        raise BadData(f"{named(path)}: no header row and no data; the first row names the columns, "
                      "e.g. time_y,Co60,Cs137")
    line, header = first
    probe = Inventory(path, kind)
    if "nuclide" in (title.lower() for title in header) and not any(time_unit_of(t) for t in header):
        # A column of nuclide names is an inventory: one material, not one per cooling time.
        probe.fail(f"line {line}", "this is an inventory (a nuclide column), not a cooling series: a cooling "
                                   "series has a time column ('time' in seconds, or time_s, time_h, time_d or "
                                   "time_y) and a column per nuclide, one row per cooling time. 'velmora assess' "
                                   "assesses a single inventory")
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
                              f"{TIME_UNIT_NAMES.get(unit, unit)}")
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


# ---------------------------------------------------------------- activation codes' outputs

CODE_OUTPUTS = {"openmc": "OpenMC depletion results", "fispact": "FISPACT-II output"}


def open_code_output(path: str, code: str, kind: str | None) -> Any:
    if kind is not None:
        raise BadOptions(f"--kind does not go with {CODE_OUTPUTS[code]}, which gives atom counts")
    readable = readable_path(path)
    try:
        if code == "openmc":
            return velmora.io.read_openmc_depletion(readable)
        return velmora.io.read_fispact(readable)
    except (velmora.io.ReadError, velmora.io.MissingExtraError, UnknownNuclideError) as error:
        text = message(error)
        # The readers name the file they read (a stream's copy); here it is named as every other message names it.
        for given in dict.fromkeys((shown(readable), readable)):
            if text.startswith(given + ":"):
                raise BadData(named(path) + text[len(given):]) from None
        raise BadData(f"{named(path)}: {text}") from None


def choose_material(path: str, output: Any, material: str | None) -> str:
    ids = output.material_ids
    listed = ", ".join(ids[:10]) + (", ..." if len(ids) > 10 else "")
    if material is None:
        if len(ids) == 1:
            return str(ids[0])
        raise BadOptions(f"{named(path)} holds {len(ids)} materials ({listed}): choose one with --material ID")
    if material not in ids:
        raise BadOptions(f"{named(path)} has no material {material!r}; it holds {listed}")
    return material


def choose_step(path: str, steps: int, step: int | None, times: str) -> int:
    """The step asked for (negative counts from the end); a file of one step needs none."""
    if step is None:
        if steps == 1:
            return 0
        raise BadOptions(f"{shown(path)} holds {steps} inventories: choose one with --step N, 0 to {steps - 1} "
                         f"(-1 for the last); {times}")
    if not -steps <= step < steps:
        raise BadOptions(f"{shown(path)} has no step {step}; it holds steps 0 to {steps - 1}")
    return step % steps


def read_code_inventory(path: str, code: str, kind: str | None, material: str | None, step: int | None
                        ) -> Inventory:
    output = open_code_output(path, code, kind)
    # Both codes' readers give the step of the inventory at shutdown (the end of the last step
    # with a source, or interval with a flux), or None when the file holds none; it is named so
    # in the hint and marked in the label the output and the report show.
    shutdown = output.shutdown_step
    irradiated = (output.last_irradiation_step if code == "openmc" else output.shutdown_interval) is not None
    if shutdown is not None:
        hint = f"step {shutdown} is the inventory at shutdown"
    elif not irradiated:
        hint = f"no {'step has a source' if code == 'openmc' else 'interval has a flux'}, so none is at shutdown"
    elif output.first_cooling_step < len(output):
        hint = f"the file holds no inventory at shutdown; step {output.first_cooling_step} is the first after it"
    else:
        hint = "the file holds no inventory at or after shutdown"
    if code == "openmc":
        chosen = choose_material(path, output, material)
        index = choose_step(path, len(output), step, hint)
        mark = " (at shutdown)" if index == shutdown else ""
        inventory = Inventory(path, "atoms", label=f"{shown(path)} material {chosen} step {index}{mark}",
                              file_volume=output.volumes[chosen])
        inventory.amounts = output.atoms(chosen, index)
    else:
        if material is not None:
            raise BadOptions(f"--material chooses from OpenMC depletion results; {shown(path)} is FISPACT-II output, "
                             "of one material")
        index = choose_step(path, len(output), step, hint)
        mark = ", at shutdown" if index == shutdown else ""
        inventory = Inventory(path, "atoms", label=f"{shown(path)} step {index} (time interval "
                                                   f"{output.intervals[index]}{mark})",
                              file_density=output.density(index))
        inventory.amounts = output.atoms(index)
    if not inventory.amounts:
        inventory.fail(None, "no nuclides at this step")
    return inventory


def time_unit_for(seconds: float) -> str:
    """The unit a series of cooling times up to `seconds` reads best in."""
    return next(unit for unit in ("y", "d", "h", "s") if seconds >= TIME_UNITS[unit] or unit == "s")


def read_code_series(path: str, code: str, kind: str | None, material: str | None) -> tuple[str, list[Sample]]:
    output = open_code_output(path, code, kind)
    samples: list[Sample] = []
    # From the inventory at shutdown on (from the first after shutdown when the file holds none there).
    first, shutdown = output.first_cooling_step, output.shutdown_step
    if code == "openmc":
        chosen = choose_material(path, output, material)
        for step in range(first, len(output)):
            mark = " (at shutdown)" if step == shutdown else ""
            inventory = Inventory(path, "atoms", label=f"{shown(path)} material {chosen} step {step}{mark}",
                                  file_volume=output.volumes[chosen])
            inventory.amounts = output.atoms(chosen, step)
            samples.append(Sample(0, output.times[step] - output.shutdown, inventory, step))
    else:
        if material is not None:
            raise BadOptions(f"--material chooses from OpenMC depletion results; {shown(path)} is FISPACT-II output, "
                             "of one material")
        for step in output.cooling_steps:
            mark = ", at shutdown" if step == shutdown else ""
            inventory = Inventory(path, "atoms", label=f"{shown(path)} step {step} (time interval "
                                                       f"{output.intervals[step]}{mark})",
                                  file_density=output.density(step))
            inventory.amounts = output.atoms(step)
            samples.append(Sample(0, output.cooling_times[step], inventory, step))
    if len(samples) < 2:
        raise BadData(f"{shown(path)}: a cooling series needs at least two times, and the file holds "
                      f"{len(samples)} {'inventory' if len(samples) == 1 else 'inventories'} from shutdown on")
    return time_unit_for(samples[-1].time), samples
