"""FISPACT-II's printed output (the ``.out`` file) as velmora materials, read
through pypact.

The output prints, for each time interval, a header line with the interval's
length (``TIME IS`` under irradiation, ``COOLING TIME IS`` after it) and its
flux amplitude, a table of nuclides with their atoms, grams and Bq, and the
totals. An interval of an irradiation phase with no flux (the pause between
two pulses) is cooling: cooling times count from the end of the last interval
with a flux, so that a pulsed or multi-phase schedule gives the time since its
last irradiation.
"""

from __future__ import annotations

import importlib
import math
import os
import re
from typing import Any

from velmora import Material
from velmora.io._common import ReadError, canonical_names, refuse_or_drop_unknown, require, shown, step_index, \
    unknown_nuclides
from velmora.io.detect import FISPACT_MARKS, HEAD

TABLE_END = "TOTAL NUMBER OF NUCLIDES PRINTED IN INVENTORY"
TOTALS = "TOTAL ACTIVITY FOR ALL MATERIALS"
COOLING = "COOLING TIME IS"
# What FISPACT-II prints last, when a run ends: its run time, then the timestamps.
CLOSING = ("fispact run time", "Run timestamp", "Current time:")
OVERFLOW = re.compile(r"\*{3,}")  # a Fortran field too narrow for its number
DENSITY = re.compile(r"\bDENSITY\s+(\S+)\s+gm/cc")


class FispactOutput:
    """The inventories of a FISPACT-II output file; ``read_fispact`` makes one.
    Steps are the time intervals that print an inventory, in order."""

    def __init__(self, path: str, intervals: tuple[int, ...], irradiation_times: tuple[float, ...],
                 cooling_times: tuple[float, ...], atoms: list[dict[str, float]], densities: list[float | None],
                 total_activities: tuple[float, ...], activities: list[dict[str, float]],
                 shutdown_step: int | None, after_shutdown: int) -> None:
        self.path = path
        self.intervals = intervals  # FISPACT's number of each step's time interval
        self.irradiation_times = irradiation_times  # s under flux, up to the end of each step
        self.cooling_times = cooling_times  # s since the end of the last interval with a flux
        self.total_activities = total_activities  # Bq, as printed ("TOTAL ACTIVITY FOR ALL MATERIALS")
        self.shutdown_step = shutdown_step  # the last step with a flux, or None
        self._atoms = atoms
        self._densities = densities
        self._activities = activities
        self._after_shutdown = after_shutdown  # the first step of the cooling series

    def __len__(self) -> int:
        return len(self.intervals)

    def _repr_html_(self) -> str:
        from velmora._report._notebook import fispact_html  # the HTML renderer, only when a notebook asks
        return fispact_html(self)

    def __repr__(self) -> str:
        return f"FispactOutput({shown(self.path)!r}, {len(self)} inventories)"

    def atoms(self, step: int) -> dict[str, float]:
        """The ATOMS column of a step, by velmora's nuclide names (nuclides with none left out)."""
        return dict(self._atoms[step_index(self.path, step, len(self))])

    def activities(self, step: int) -> dict[str, float]:
        """The Bq column of a step as FISPACT printed it, from its own decay data."""
        return dict(self._activities[step_index(self.path, step, len(self))])

    def density(self, step: int) -> float | None:
        """The mass density FISPACT printed for a step (g/cm3), or None."""
        return self._densities[step_index(self.path, step, len(self))]

    def material(self, step: int) -> Material:
        """The material of a step (0 to len - 1, or negative from the end): its atoms,
        with the density FISPACT printed when it printed one."""
        step = step_index(self.path, step, len(self))
        return Material(self._atoms[step], density=self._densities[step],
                        name=f"{os.path.basename(self.path)} interval {self.intervals[step]}")

    def cooling_series(self) -> dict[float, Material]:
        """{seconds after shutdown: Material}, from the shutdown inventory (the last
        interval with a flux) on; every step when no interval has a flux."""
        return {self.cooling_times[step]: self.material(step) for step in range(self._after_shutdown, len(self))}


def _pypact_output(path: str, lines: list[str]) -> tuple[Any, Any]:
    require("pypact", "fispact", "FISPACT-II output")
    filerecord = importlib.import_module("pypact.filerecord")
    output_module = importlib.import_module("pypact.output.output")
    record = filerecord.InventoryFileRecord(path, asstring=lines)
    output = output_module.Output()
    output.fispact_deserialize(record)
    return record, output


def _check_table(path: str, number: int, block: list[str], rows: int) -> None:
    """Refuses a nuclide row with a number the printer could not fit in its field
    (printed as asterisks), which pypact would read as zero."""
    end = next(i for i, line in enumerate(block) if TABLE_END in line)
    for line in block[max(0, end - rows):end]:
        if OVERFLOW.search(line):
            raise ReadError(f"{shown(path)}: time interval {number} prints a number that does not fit its field: "
                            f"{line.strip()!r}")


def _read(path: str, drop_unknown: bool) -> FispactOutput:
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

    intervals, irradiation_times, cooling_times, names_atoms, densities, totals, bq = [], [], [], [], [], [], []
    under_flux = since = 0.0
    shutdown_block = None
    blocks_of_steps = []
    for k, ((number, block), step) in enumerate(zip(record.timesteps, output.inventory_data)):
        duration = float(record.times[k])
        if COOLING not in block[0] and step.flux > 0:
            under_flux += duration
            since = 0.0
            shutdown_block = k
        else:
            since += duration
        if not step.nuclides or not any(TABLE_END in line for line in block):
            continue  # an interval that prints no inventory
        _check_table(path, number, block, len(step.nuclides))
        atoms, activity = [], []
        for nuclide in step.nuclides:
            value = float(nuclide.atoms)
            if not math.isfinite(value) or value < 0:
                raise ReadError(f"{shown(path)}: time interval {number} prints {value:g} atoms of "
                                f"{nuclide.name}, not a finite, non-negative number")
            if value > 0:
                atoms.append((nuclide.name, value))
                activity.append((nuclide.name, float(nuclide.activity)))
        found = [m.group(1) for line in block for m in [DENSITY.search(line)] if m]
        density = None
        if found:
            try:
                density = float(found[0])
            except ValueError:
                density = math.nan
            if not (math.isfinite(density) and density > 0):
                raise ReadError(f"{shown(path)}: time interval {number} prints the density {found[0]!r}, not a "
                                "positive number")
        intervals.append(int(number))
        irradiation_times.append(under_flux)
        cooling_times.append(since)
        names_atoms.append(atoms)
        bq.append(activity)
        densities.append(density)
        totals.append(float(step.total_activity))
        blocks_of_steps.append(k)
    if not intervals:
        raise ReadError(f"{shown(path)}: FISPACT-II output with no inventory (no time interval prints a nuclide "
                        "table)")

    # FISPACT's spellings (Co 60, Ag110m, Pa234m) as velmora's, then the nuclides velmora does not know.
    spelled = sorted({name for rows in names_atoms for name, _ in rows})
    ours = dict(zip(spelled, canonical_names(spelled, path)))
    atoms_by_step = [{ours[name]: value for name, value in rows} for rows in names_atoms]
    activities = [{ours[name]: value for name, value in rows} for rows in bq]
    unknown = set(unknown_nuclides(sorted({name for step_atoms in atoms_by_step for name in step_atoms})))
    if unknown:
        shares = {}
        for name in sorted(unknown):
            shares[name] = max(step_atoms.get(name, 0.0) / sum(step_atoms.values()) for step_atoms in atoms_by_step)
        refuse_or_drop_unknown(path, shares, drop_unknown)
        atoms_by_step = [{n: v for n, v in step_atoms.items() if n not in unknown} for step_atoms in atoms_by_step]
    shutdown_step = None
    if shutdown_block is not None:
        inventory_blocks = [i for i, k in enumerate(blocks_of_steps) if k <= shutdown_block]
        shutdown_step = inventory_blocks[-1] if inventory_blocks else None
    after = next((i for i, k in enumerate(blocks_of_steps) if shutdown_block is None or k >= shutdown_block),
                 len(intervals))
    return FispactOutput(path, tuple(intervals), tuple(irradiation_times), tuple(cooling_times), atoms_by_step,
                         densities, tuple(totals), activities, shutdown_step, after)


def read_fispact(path: str | os.PathLike[str], *, drop_unknown: bool = False) -> FispactOutput:
    """Reads FISPACT-II's printed output (``.out``), through pypact.

    A nuclide velmora's decay data does not know is an UnknownNuclideError
    naming it; with ``drop_unknown=True`` such nuclides are left out, with a
    warning that names each one and its largest share of the atoms. A file
    that is not FISPACT-II output, holds no inventory or is cut short is a
    ReadError naming the file and the problem. Needs pypact:
    ``pip install velmora[fispact]``."""
    return _read(os.fspath(path), drop_unknown)
