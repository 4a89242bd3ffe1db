"""FISPACT-II's printed output (the ``.out`` file) as velmora materials, read
through pypact.

The output prints, for each time interval, a header line with the interval's
length (``TIME IS`` under irradiation, ``COOLING TIME IS`` after it) and its
flux amplitude, a table of nuclides with their atoms, grams and Bq, and the
totals. An interval of an irradiation phase with no flux (the pause between
two pulses) is cooling: cooling times count from the end of the last interval
with a flux, so that a pulsed or multi-phase schedule gives the time since its
last irradiation. An interval of no length irradiates nothing whatever its
flux: it prints the inventory again at the same time (FISPACT-II's first
interval, the material as loaded, is one), so it neither is a shutdown nor
restarts the cooling clock.

pypact reads what it does not understand as zero or as the next number on the
line, and drops intervals it cannot tell apart. So every number velmora takes
from the file is read again here, field by field, and the file is checked
against itself: each interval numbered after the one before, as many nuclide
rows as the interval says it printed, each row's grams its atoms' mass, and
the activities adding up to the total printed below them. Anything else is a
ReadError that names the interval and the line.
"""

from __future__ import annotations

import importlib
import math
import os
import re
from typing import Any, NamedTuple

import velmora
from velmora import Material
from velmora._tables import CoolingSeries, Table
from velmora.io._common import ReadError, canonical_names, file_path, refuse_or_drop_unknown, require, shown, \
    step_index, unknown_nuclides
from velmora.io._warnings import once_per_call
from velmora.io.detect import FISPACT_MARKS, HEAD

HEADER = "* * * TIME INTERVAL"
TABLE_HEAD = re.compile(r"^\s+NUCLIDE\s+ATOMS\s+GRAMS\s+Bq\b")
TABLE_END = "TOTAL NUMBER OF NUCLIDES PRINTED IN INVENTORY"
TOTALS = "TOTAL ACTIVITY FOR ALL MATERIALS"
COOLING = "COOLING TIME IS"
# What FISPACT-II prints last, when a run ends: its run time, then the timestamps.
CLOSING = ("fispact run time", "Run timestamp", "Current time:")
OVERFLOW = re.compile(r"\*{3,}")  # a Fortran field too narrow for its number
DENSITY = re.compile(r"\bDENSITY\s+(\S+)\s+gm/cc")
INTERVAL = re.compile(r"\* \* \* TIME INTERVAL\s*(\S+)")
LENGTH = re.compile(r"\* (COOLING TIME|TIME) IS\s+(\S+)\s+SECS\b")
FLUX = re.compile(r"\bFLUX AMP IS\s+(\S+)\s")
PRINTED = re.compile(re.escape(TABLE_END) + r"\s*=\s*(\S+)\s*$")
TOTAL_ACTIVITY = re.compile(re.escape(TOTALS) + r"\s+(\S+)\s+Bq\b")
NUCLIDE = re.compile(r"^[A-Z][a-z]?\s*\d{1,3}[a-z]?$")
MARKS = set(" #>&?")  # the columns after a nuclide's name: FISPACT's marks (# stable, > initial, ...)
# A number as Fortran prints it: 1.2345E+06, and 1.234-100 where the exponent needs three digits.
FORTRAN_NUMBER = re.compile(r"^[+-]?(?:\d+\.?\d*|\.\d+)(?:[EeDd][+-]?\d{1,3}|[+-]\d{3})?$")
# Rounding of the numbers as printed (grams and Bq to four figures): the most a
# row's grams may differ from its atoms' mass, and the activities' sum from the total.
GRAMS_TOLERANCE = 2e-3
TOTAL_TOLERANCE = 1e-3


class FispactOutput(Table):
    """The inventories of a FISPACT-II output file; ``read_fispact`` makes one.
    Steps are the time intervals that print an inventory, in order.

    Its table of steps (``to_records``, ``to_dict``, ``to_dataframe``) has one row per
    step: ``"step"``, ``"interval"`` (FISPACT's number of it), ``"irradiation [s]"`` (under
    flux up to the end of the step), ``"cooling [s]"`` (since the end of the last interval
    with a flux), ``"activity [Bq]"`` (the total as FISPACT printed it), ``"density
    [g/cm3]"`` (as printed, or None) and ``"at shutdown"`` (the step holds the inventory at
    shutdown)."""

    def __init__(self, path: str, intervals: tuple[int, ...], irradiation_times: tuple[float, ...],
                 cooling_times: tuple[float, ...], atoms: list[dict[str, float]], densities: list[float | None],
                 total_activities: tuple[float, ...], activities: list[dict[str, float]],
                 shutdown_step: int | None, first_cooling_step: int, shutdown_interval: int | None = None,
                 decay_data: velmora.DecayData | None = None) -> None:
        self.path = path
        self.intervals = intervals  # FISPACT's number of each step's time interval
        self.irradiation_times = irradiation_times  # s under flux, up to the end of each step
        self.cooling_times = cooling_times  # s since the end of the last interval with a flux
        self.total_activities = total_activities  # Bq, as printed ("TOTAL ACTIVITY FOR ALL MATERIALS")
        # The step of the inventory at shutdown (the end of the last interval with a flux that
        # lasts), or None: when no interval has a flux, or that interval prints no inventory (as
        # while printing is off during pulses).
        self.shutdown_step = shutdown_step
        self.shutdown_interval = shutdown_interval  # FISPACT's number of that interval, or None
        self.first_cooling_step = first_cooling_step  # the first step of the cooling series
        self.decay_data = decay_data  # what the materials are built with (None: velmora's own tables)
        self._atoms = atoms
        self._densities = densities
        self._activities = activities

    def __len__(self) -> int:
        return len(self.intervals)

    def _repr_html_(self) -> str:
        from velmora._report._notebook import fispact_html  # the HTML renderer, only when a notebook asks
        return fispact_html(self)

    def __repr__(self) -> str:
        return f"FispactOutput({shown(self.path)!r}, {len(self)} inventories)"

    def atoms(self, step: int) -> dict[str, float]:
        """The ATOMS column of a step, by velmora's nuclide names (nuclides with none left out).

        Parameters
        ----------
        step : int
            0 to len - 1, or negative from the end.

        Returns
        -------
        dict of str to float
            Nuclide name to number of atoms.

        Raises
        ------
        IndexError
            No such step.
        TypeError
            `step` is not an int.
        """
        return dict(self._atoms[step_index(self.path, step, len(self))])

    def activities(self, step: int) -> dict[str, float]:
        """The Bq column of a step as FISPACT printed it, from its own decay data.

        Parameters
        ----------
        step : int
            0 to len - 1, or negative from the end.

        Returns
        -------
        dict of str to float
            [Bq] Nuclide name to activity.

        Raises
        ------
        IndexError
            No such step.
        TypeError
            `step` is not an int.
        """
        return dict(self._activities[step_index(self.path, step, len(self))])

    def density(self, step: int) -> float | None:
        """The mass density FISPACT printed for a step (g/cm3), or None.

        Parameters
        ----------
        step : int
            0 to len - 1, or negative from the end.

        Returns
        -------
        float or None
            [g/cm3] The density, or None where FISPACT printed none.

        Raises
        ------
        IndexError
            No such step.
        TypeError
            `step` is not an int.
        """
        return self._densities[step_index(self.path, step, len(self))]

    def material(self, step: int) -> Material:
        """The material of a step (0 to len - 1, or negative from the end): its atoms,
        with the density FISPACT printed when it printed one.

        Parameters
        ----------
        step : int
            0 to len - 1, or negative from the end.

        Returns
        -------
        Material
            Atom counts, with the density [g/cm3] where there is one.

        Raises
        ------
        IndexError
            No such step.
        TypeError
            `step` is not an int.
        """
        return once_per_call(lambda: self._material(step))

    def _material(self, step: int) -> Material:
        step = step_index(self.path, step, len(self))
        return Material(self._atoms[step], density=self._densities[step], decay_data=self.decay_data,
                        name=f"{os.path.basename(self.path)} interval {self.intervals[step]}")

    @property
    def cooling_steps(self) -> tuple[int, ...]:
        """The steps of the cooling series: from ``first_cooling_step`` on, each at a later
        cooling time than the one before (an interval of no length, which prints the
        same inventory again at the same time, is left out)."""
        steps: list[int] = []
        for step in range(self.first_cooling_step, len(self)):
            if not steps or self.cooling_times[step] > self.cooling_times[steps[-1]]:
                steps.append(step)
        return tuple(steps)

    def to_records(self) -> list[dict[str, Any]]:
        """One row per step (see the class).

        Returns
        -------
        list of dict
            The step, its interval, its irradiation and cooling times [s], its activity [Bq],
            its density [g/cm3] and whether it is the inventory at shutdown.
        """
        return [{"step": step, "interval": interval, "irradiation [s]": irradiated, "cooling [s]": cooled,
                 "activity [Bq]": activity, "density [g/cm3]": density, "at shutdown": step == self.shutdown_step}
                for step, (interval, irradiated, cooled, activity, density) in enumerate(zip(
                    self.intervals, self.irradiation_times, self.cooling_times, self.total_activities,
                    self._densities))]

    def _columns(self) -> tuple[str, ...]:
        return ("step", "interval", "irradiation [s]", "cooling [s]", "activity [Bq]", "density [g/cm3]",
                "at shutdown")

    def cooling_series(self) -> CoolingSeries:
        """{seconds after shutdown: Material}, from the inventory at shutdown (0.0) on.
        When the file prints no inventory at shutdown, from the first it prints after
        it; every step when no interval has a flux.

        Returns
        -------
        CoolingSeries
            [s] Cooling time to Material.
        """
        # One warning for the series, however many of its materials give it.
        return CoolingSeries(once_per_call(
            lambda: {self.cooling_times[step]: self._material(step) for step in self.cooling_steps}))


def _pypact_output(path: str, lines: list[str]) -> tuple[Any, Any]:
    require("pypact", "fispact", "FISPACT-II output")
    filerecord = importlib.import_module("pypact.filerecord")
    output_module = importlib.import_module("pypact.output.output")
    record = filerecord.InventoryFileRecord(path, asstring=lines)
    output = output_module.Output()
    output.fispact_deserialize(record)
    return record, output


class _Row(NamedTuple):
    name: str  # as printed, without its spaces ("Co60", "Ag110m")
    atoms: float
    grams: float
    bq: float


class _Interval(NamedTuple):
    number: int
    length: float  # s
    flux: float  # /cm2/s
    cooling: bool
    rows: list[_Row] | None  # None: the interval prints no inventory
    total: float  # Bq, as printed
    density: float | None


class _Reader:
    """The intervals of the file, every field read strictly and checked against the file's own totals."""

    def __init__(self, path: str, lines: list[str]) -> None:
        self.path, self.lines = path, lines

    def fail(self, number: object, line: int, problem: str) -> ReadError:
        return ReadError(f"{shown(self.path)}: time interval {number} {problem} (line {line + 1})")

    def number(self, interval: object, line: int, text: str, what: str) -> float:
        if OVERFLOW.search(text):
            raise self.fail(interval, line, f"prints a number that does not fit its field: "
                                            f"{self.lines[line].strip()!r}")
        if not FORTRAN_NUMBER.match(text):
            raise self.fail(interval, line, f"prints {what} as {text!r}, which is not a number")
        if "E" not in text.upper() and "D" not in text.upper() and re.search(r"\d[+-]\d{3}$", text):
            text = re.sub(r"([+-]\d{3})$", r"E\1", text)  # 1.234-100
        value = float(text.upper().replace("D", "E"))
        if not math.isfinite(value):
            raise self.fail(interval, line, f"prints {what} as {text!r}, not a finite number")
        return value

    def header(self, start: int, previous: int | None) -> tuple[int, float, float, bool]:
        line = self.lines[start]
        found = INTERVAL.search(line)
        raw = found.group(1) if found else "?"
        if not raw.isdigit():
            raise self.fail(repr(raw), start, "has a number that is not a whole number")
        number = int(raw)
        if previous is not None and number <= previous:
            raise self.fail(number, start, f"follows time interval {previous}; each interval's number is larger than "
                                           "the one before")
        length, flux = LENGTH.search(line), FLUX.search(line)
        if length is None or flux is None:
            raise self.fail(number, start, f"has a header without its "
                                           f"{'time' if length is None else 'flux amplitude'}: {line.strip()!r}")
        seconds = self.number(number, start, length.group(2), "its time")
        amplitude = self.number(number, start, flux.group(1), "its flux amplitude")
        if seconds < 0 or amplitude < 0:
            raise self.fail(number, start, f"prints a negative {'time' if seconds < 0 else 'flux amplitude'}")
        return number, seconds, amplitude, length.group(1) == "COOLING TIME"

    def table(self, number: int, start: int, end: int) -> list[_Row] | None:
        """The nuclide rows between the table's heading and its count, or None when the interval has no table."""
        head = next((i for i in range(start, end) if TABLE_HEAD.match(self.lines[i])), None)
        close = next((i for i in range(start, end) if TABLE_END in self.lines[i]), None)
        if head is None and close is None:
            return None
        if head is None or close is None or close < head:
            raise self.fail(number, close if head is None else head,
                            "has a nuclide table without its " + ("heading" if head is None else "count of nuclides"))
        rows: list[_Row] = []
        for i in range(head + 2, close):  # the heading, its units, then the rows
            line = self.lines[i]
            if not line.strip():
                continue
            name = line[2:9].strip()
            if len(line) < 10 or not line.startswith("  ") or not NUCLIDE.match(name):
                raise self.fail(number, i, f"has a line in its nuclide table that is not a nuclide row: "
                                           f"{line.strip()!r}")
            if set(line[9:13]) - MARKS:
                raise self.fail(number, i, f"has a nuclide row with {line[9:13].strip()!r} where its marks belong: "
                                           f"{line.strip()!r}")
            fields = line[13:].split()
            if len(fields) < 3:
                raise self.fail(number, i, f"has a nuclide row without its atoms, grams and Bq: {line.strip()!r}")
            spelled = name.replace(" ", "")
            atoms, grams, bq = (self.number(number, i, text, f"the {what} of {spelled}")
                                for text, what in zip(fields, ("atoms", "grams", "Bq")))
            for value, what in ((atoms, "atoms"), (grams, "g"), (bq, "Bq")):
                if value < 0:
                    raise self.fail(number, i, f"prints {value:g} {what} of {spelled}, not a finite, non-negative "
                                               "number")
            rows.append(_Row(spelled, atoms, grams, bq))
        printed = PRINTED.search(self.lines[close].rstrip())
        count = printed.group(1) if printed else "?"
        if not count.isdigit() or int(count) != len(rows):
            raise self.fail(number, close, f"says it printed {count} nuclides, and its table holds {len(rows)} rows")
        return rows

    def total(self, number: int, start: int, end: int) -> float:
        for i in range(start, end):
            if TOTALS in self.lines[i]:
                found = TOTAL_ACTIVITY.search(self.lines[i])
                return self.number(number, i, found.group(1) if found else self.lines[i].strip(), "its total activity")
        raise ReadError(f"{shown(self.path)}: truncated: time interval {number} stops before its totals")

    def density(self, number: int, start: int, end: int) -> float | None:
        for i in range(start, end):
            found = DENSITY.search(self.lines[i])
            if found:
                try:
                    value = float(found.group(1)) if FORTRAN_NUMBER.match(found.group(1)) else math.nan
                except ValueError:
                    value = math.nan
                if not (math.isfinite(value) and value > 0):
                    raise self.fail(number, i, f"prints the density {found.group(1)!r}, not a positive number")
                return value
        return None

    def intervals(self) -> list[tuple[int, _Interval]]:
        starts = [i for i, line in enumerate(self.lines) if HEADER in line]
        result = []
        previous = None
        for k, start in enumerate(starts):
            end = starts[k + 1] if k + 1 < len(starts) else len(self.lines)
            number, length, flux, cooling = self.header(start, previous)
            previous = number
            rows = self.table(number, start + 1, end)
            total = self.total(number, start + 1, end) if rows is not None else 0.0
            result.append((start, _Interval(number, length, flux, cooling, rows, total,
                                            self.density(number, start + 1, end) if rows is not None else None)))
        return result


def _check_against_totals(reader: _Reader, start: int, interval: _Interval, names: dict[str, str]) -> None:
    """Each row's grams are its atoms' mass, and the Bq add up to the total printed."""
    data = velmora.default_decay_data()
    for row in interval.rows or ():
        name = names[row.name]
        if row.atoms == 0 or not data.knows(name):
            continue
        grams = row.atoms * data.atomic_mass(name) / velmora.AVOGADRO
        if row.grams == 0 and grams < 1e-90:
            continue  # below what the field prints
        if not abs(grams - row.grams) <= GRAMS_TOLERANCE * max(grams, row.grams):
            raise ReadError(f"{shown(reader.path)}: time interval {interval.number}: the row of {row.name} prints "
                            f"{row.atoms:g} atoms and {row.grams:g} g, where those atoms weigh {grams:.4g} g; a "
                            "number in it is damaged")
    column = math.fsum(row.bq for row in interval.rows or ())
    if not abs(column - interval.total) <= TOTAL_TOLERANCE * max(column, interval.total):
        raise ReadError(f"{shown(reader.path)}: time interval {interval.number} (from line {start + 1}): the "
                        f"activities printed add up to {column:.6g} Bq, and the total printed is "
                        f"{interval.total:.6g} Bq; a number in the table or the total is damaged")


def _read_record(path: str) -> tuple[list[str], Any, Any]:
    """The file's lines and pypact's record and output of it, once the file is
    known to be FISPACT-II output that ran to its end."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        raise ReadError(f"{shown(path)}: cannot be read: {error.strerror or error}") from None
    if not any(mark in data[:HEAD] for mark in FISPACT_MARKS):
        raise ReadError(f"{shown(path)}: not FISPACT-II output (its head has no FISPACT-II banner)")
    lines = data.decode("latin-1").splitlines(keepends=True)
    try:
        record, output = _pypact_output(path, lines)
    except ImportError:
        raise
    except Exception as error:  # pypact fails in many ways on text it does not expect
        try:
            _Reader(path, lines).intervals()  # the interval and the line, where velmora's own reading finds them
        except ReadError as found:
            raise found from None
        text = str(error).strip().splitlines()
        raise ReadError(f"{shown(path)}: FISPACT-II output that cannot be read "
                        f"({text[0] if text else type(error).__name__})") from None
    blocks = [block for _, block in record.timesteps]
    if not blocks:
        raise ReadError(f"{shown(path)}: FISPACT-II output with no inventory (no time interval is printed)")
    last = record.timesteps[-1][0]
    if not any(TOTALS in line for line in blocks[-1]):
        raise ReadError(f"{shown(path)}: truncated: time interval {last} stops before its totals")
    if not any(mark in line for line in blocks[-1] for mark in CLOSING):
        raise ReadError(f"{shown(path)}: truncated: it stops in time interval {last}, before the lines that close a "
                        "run (its run time and timestamps)")
    return lines, record, output


def _read_intervals(path: str, lines: list[str], record: Any, output: Any) -> tuple[_Reader, list[Any]]:
    """velmora's own reading of the intervals, checked against what pypact read."""
    reader = _Reader(path, lines)
    read = reader.intervals()
    # What pypact found must be what the file holds: it drops intervals it cannot tell apart.
    theirs = [int(number) for number, _ in record.timesteps]
    ours = [interval.number for _, interval in read]
    if theirs != ours or len(output.inventory_data) != len(ours):
        missing = sorted(set(ours) - set(theirs)) or ours
        raise ReadError(f"{shown(path)}: time interval {missing[0]} is printed but pypact did not read it as an "
                        f"interval of its own (it read {len(theirs)} of the {len(ours)} printed); the file is damaged")
    for (start, interval), step in zip(read, output.inventory_data):
        if interval.rows is not None and len(interval.rows) != len(step.nuclides):
            raise reader.fail(interval.number, start, f"prints {len(interval.rows)} nuclide rows, of which pypact "
                                                      f"read {len(step.nuclides)}; the file is damaged")
    return reader, read


class _Steps(NamedTuple):
    """The intervals that print an inventory, a list entry each, and where irradiation ended."""
    intervals: list[int]
    irradiation_times: list[float]  # [s] under flux before each
    cooling_times: list[float]  # [s] since the end of the last irradiation
    atoms: list[dict[str, float]]
    bq: list[dict[str, float]]
    densities: list[Any]
    totals: list[Any]
    printed_at: list[int]  # the index in the intervals read of each step
    shutdown_interval: int | None  # that index of the last interval under flux


def _steps(path: str, reader: _Reader, read: list[Any], names: dict[str, str]) -> _Steps:
    steps = _Steps([], [], [], [], [], [], [], [], None)
    under_flux = since = 0.0
    shutdown_interval = None
    for k, (start, interval) in enumerate(read):
        if not interval.cooling and interval.flux > 0 and interval.length > 0:
            under_flux += interval.length
            since = 0.0
            shutdown_interval = k
        else:
            since += interval.length  # cooling, or an interval of no length: the clock runs on
        if not interval.rows:
            continue  # an interval that prints no inventory
        _check_against_totals(reader, start, interval, names)
        step_atoms: dict[str, float] = {}
        step_bq: dict[str, float] = {}
        for row in interval.rows:
            name = names[row.name]
            if name in step_atoms:
                raise reader.fail(interval.number, start, f"prints {name} twice in its nuclide table")
            if row.atoms > 0:
                step_atoms[name] = row.atoms
                step_bq[name] = row.bq
        steps.intervals.append(interval.number)
        steps.irradiation_times.append(under_flux)
        steps.cooling_times.append(since)
        steps.atoms.append(step_atoms)
        steps.bq.append(step_bq)
        steps.densities.append(interval.density)
        steps.totals.append(interval.total)
        steps.printed_at.append(k)
    if not steps.intervals:
        raise ReadError(f"{shown(path)}: FISPACT-II output with no inventory (no time interval prints a nuclide "
                        "table)")
    return steps._replace(shutdown_interval=shutdown_interval)


def _read(path: str, drop_unknown: bool, decay_data: velmora.DecayData | None) -> FispactOutput:
    lines, record, output = _read_record(path)
    reader, read = _read_intervals(path, lines, record, output)
    spelled = sorted({row.name for _, interval in read for row in interval.rows or ()})
    names = dict(zip(spelled, canonical_names(spelled, path)))
    steps = _steps(path, reader, read, names)
    atoms_by_step = steps.atoms
    unknown = set(unknown_nuclides(sorted({name for step_atoms in atoms_by_step for name in step_atoms}), decay_data))
    if unknown:
        shares = {}
        for name in sorted(unknown):
            shares[name] = max(step_atoms.get(name, 0.0) / sum(step_atoms.values())
                               for step_atoms in atoms_by_step if step_atoms)
        refuse_or_drop_unknown(path, shares, drop_unknown)
        atoms_by_step = [{n: v for n, v in step_atoms.items() if n not in unknown} for step_atoms in atoms_by_step]
    printed_at, shutdown_interval = steps.printed_at, steps.shutdown_interval
    shutdown_step = printed_at.index(shutdown_interval) if shutdown_interval in printed_at else None
    first = next((i for i, k in enumerate(printed_at) if shutdown_interval is None or k >= shutdown_interval),
                 len(steps.intervals))
    return FispactOutput(path, tuple(steps.intervals), tuple(steps.irradiation_times), tuple(steps.cooling_times),
                         atoms_by_step, steps.densities, tuple(steps.totals), steps.bq, shutdown_step, first,
                         None if shutdown_interval is None else read[shutdown_interval][1].number, decay_data)


def read_fispact(path: str | os.PathLike[str], *, drop_unknown: bool = False,
                 decay_data: velmora.DecayData | None = None) -> FispactOutput:
    """Reads FISPACT-II's printed output (``.out``), through pypact.

    The materials are built with `decay_data`, whose half-lives give their
    activities: by default velmora's own tables (ENDF/B-VIII.0), not FISPACT's
    (``activities`` gives the Bq FISPACT printed from its own data). Pass
    ``decay_data=velmora.DecayData(half_lives=...)`` or
    ``DecayData.from_chain_xml(path)`` for others; masses are always velmora's.

    ``shutdown_step`` is the step of the inventory at shutdown (the end of the
    last interval with a flux that lasts), or None when the file prints none
    there; ``cooling_series`` starts there, or at the first inventory after it.

    A nuclide the decay data does not know is an UnknownNuclideError naming
    it; with ``drop_unknown=True`` such nuclides are left out, with a warning
    that names each one and its largest share of the atoms. A file that is
    not FISPACT-II output, holds no inventory, is cut short or damaged (a
    field that is not a number, a table that does not add up to its totals,
    two intervals of one number) is a ReadError naming the file, and the
    interval and line where it can. Needs pypact: ``pip install velmora[fispact]``.

    Parameters
    ----------
    path : str or os.PathLike
        The output file (``.out``).
    drop_unknown : bool, optional
        Leave out, with a warning, the nuclides the decay data does not know.
    decay_data : DecayData, optional
        The half-lives the materials' activities use; velmora's own when None.

    Returns
    -------
    FispactOutput
        Each printed inventory, with its irradiation and cooling times [s].

    Raises
    ------
    TypeError
        `path` is not a path, or `decay_data` not a DecayData.
    velmora.io.ReadError
        The file cannot be read as FISPACT-II output (a ValueError naming the file).
    velmora.UnknownNuclideError
        A nuclide the decay data does not know, without ``drop_unknown`` (a KeyError).
    velmora.io.MissingExtraError
        pypact is not installed (an ImportError)."""
    if decay_data is not None and not isinstance(decay_data, velmora.DecayData):
        raise TypeError(f"decay_data must be a velmora.DecayData, not {type(decay_data).__name__}")
    # What pypact or NumPy warn of while reading is not about the file; only velmora's own warnings are kept.
    return once_per_call(lambda: _read(file_path(path), drop_unknown, decay_data))
