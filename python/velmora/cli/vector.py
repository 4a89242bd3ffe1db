"""The nuclide-vector commands: ``velmora vector`` (the key limit of each
set) and ``velmora assess ITEMS --vector VECTOR`` (measured items), with
their two files.

A vector file is a CSV file with the columns 'nuclide', 'fraction' and,
optionally, 'relative_uncertainty' (of the fraction: 0.1 for 10 %). An items
file is a CSV file with the column 'item' and, for each key nuclide K, the
column K (its activity in Bq/g), optionally K_u (its standard uncertainty in
Bq/g) and K_lt ('<' where the activity is a detection limit; '<0.02' in the
K column says the same); or, for a key measured by counting, the columns
K_gross, K_gross_time, K_background, K_background_time, K_calibration and
optionally K_calibration_u, from which velmora.characteristic_limits gives
the activity (recognised) or the detection limit (not recognised). Letter
case is ignored in the headers; blank lines and lines starting with '#' are
skipped.
"""

from __future__ import annotations

import argparse
import math
from collections.abc import Iterator
from dataclasses import dataclass, field
from typing import Any

import velmora
from velmora import InsufficientDataError, Measured, NuclideVector
from velmora.iso11929 import CharacteristicLimits, characteristic_limits
from velmora._presentation import TIME_UNITS
from velmora.cli.inputs import BadData, check_width, csv_rows, header_hint, number, read_text
from velmora.cli.options import add_bulk_options
from velmora.cli.output import count, g, message, shown, table
from velmora.cli.structured import ITEMS, VECTOR, add_format_options, emit, structured
from velmora.vector import VectorAssessment

VECTOR_FILES = """\
VECTOR is a CSV file: a row per nuclide with its activity fraction (any
scale; they are normalised) and, optionally, the relative uncertainty of the
fraction. Blank lines and lines starting with '#' are skipped.

example:
  nuclide,fraction,relative_uncertainty
  # waste stream B, 2026 characterisation
  Co-60,0.5,0.05
  Cs-137,0.3,0.1
  Ni-63,0.2,0.3
"""

ITEMS_FILES = """\
ITEMS is a CSV file: a row per measured item, the column 'item', and for each
key nuclide K the column K (activity in Bq/g), optionally K_u (its standard
uncertainty in Bq/g) and K_lt ('<' where the activity is a detection limit;
writing '<0.02' in the K column says the same). The other nuclides are scaled
from the keys by their ratio in the vector; with several keys each follows
the key of its own element, else the key nearest in atomic number.

An item is clearable when index + k*u(index) is below the threshold, u the
first-order standard uncertainty of the index and k the one-sided normal
quantile of --confidence. A key below its detection limit counts at the
activity between zero and the limit that gives the largest index: the limit,
unless less of the key leaves more of a daughter's activity uncovered.

example:
  item,Co60,Co60_u,Co60_lt
  drum-1,0.05,0.005,
  drum-2,0.02,,<

A key measured by counting gives, instead of its K columns, the counting
data of each item: K_gross (gross counts) in K_gross_time (seconds),
K_background (background counts) in K_background_time (seconds), and
K_calibration, w, the Bq/g per count per second (1 / (efficiency x mass in g x
emission probability)), with its standard uncertainty K_calibration_u
(optional, 0 by default). The activity is y = w (gross rate - background
rate), evaluated after ISO 11929 (--preset time: the counts are Poisson;
--preset counts: the times are random; k_alpha = k_beta = 1.645): an effect
above the decision threshold counts as y with its uncertainty, one below it
as below the detection limit. An item not recognised by a method with no
detection limit (w too uncertain) is refused. Each set's block then says
whether the largest detection limit is below the key limit.

example:
  item,Co60_gross,Co60_gross_time,Co60_background,Co60_background_time,Co60_calibration,Co60_calibration_u
  drum-1,600,1000,4000,10000,0.05,0.0025
  drum-2,410,1000,4000,10000,0.05,0.0025
"""

# The counting columns of a key K, by the suffix of their header (K_gross, ...),
# the longer suffixes first, and the argument of characteristic_limits each gives.
COUNTING = (("_gross_time", "gross_time"), ("_background_time", "background_time"),
            ("_calibration_u", "calibration_uncertainty"), ("_gross", "gross_counts"),
            ("_background", "background_counts"), ("_calibration", "calibration"))


def add_vector_command(commands: Any) -> None:
    """The parser of ``velmora vector``."""
    parser = commands.add_parser(
        "vector", help="the key-nuclide limit of each set for a nuclide vector",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="The activity of the key nuclide (in each set's units) at which an item of the waste "
                    "stream the vector describes reaches the set's threshold, measured --at days after the "
                    "vector's reference date.\n\n" + VECTOR_FILES + "\n" + ITEMS_FILES)
    parser.add_argument("file", metavar="VECTOR", help="the nuclide vector, a CSV file")
    parser.add_argument("--key", required=True, metavar="NUCLIDE", help="the measured key nuclide, e.g. Co60")
    parser.add_argument("--at", type=days, default=0.0, metavar="DAYS",
                        help="the time of measurement in days after the vector's reference date (default 0)")
    parser.add_argument("--set", dest="sets", metavar="NAME", nargs="+", action="extend",
                        help="these sets only (names as 'velmora sets' lists them)")
    add_bulk_options(parser)
    parser.add_argument("--plot", metavar="IMAGE",
                        help="also draw the key limit of each set over 100 years of cooling into IMAGE "
                             "(PNG, PDF or SVG, by its extension; needs matplotlib)")
    add_format_options(parser, VECTOR, "a row per set (key_limit in the set's units, empty where there is none: "
                       "note says why)")
    parser.set_defaults(run=command_vector, command_parser=parser)


def add_vector_options(assess: argparse.ArgumentParser) -> None:
    """The options of ``velmora assess ITEMS --vector VECTOR``."""
    assess.add_argument("--vector", metavar="VECTOR",
                        help="FILE lists measured items whose other nuclides follow this nuclide vector "
                             "(a CSV file); see 'velmora vector --help'")
    assess.add_argument("--confidence", type=float, metavar="P",
                        help="with --vector: the one-sided confidence of the decision (default 0.95)")
    assess.add_argument("--at", type=days, metavar="DAYS",
                        help="with --vector: the time of measurement in days after the vector's reference date")
    assess.add_argument("--preset", choices=("time", "counts"),
                        help="with --vector and counting data: what was preset, the counting time (the counts are "
                             "Poisson; the default) or the counts")


def uses_vector(args: argparse.Namespace) -> bool:
    """True when ``velmora assess`` is given any option of the measured items."""
    return args.vector is not None or args.confidence is not None or args.at is not None or args.preset is not None


def days(text: str) -> float:
    try:
        value = number(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not (math.isfinite(value) and value >= 0):
        raise argparse.ArgumentTypeError(f"must be a finite number of days, not negative, not {text}")
    return value * TIME_UNITS["d"]


def fail(path: str, where: str | None, problem: str) -> BadData:
    return BadData(f"{shown(path)}, {where}: {problem}" if where else f"{shown(path)}: {problem}")


def header_key(title: str) -> str:
    return title.lower().replace("-", "_").replace(" ", "_")


def canonical(path: str, text: str, where: str) -> str:
    """The canonical name of a nuclide cell or column, refused naming the place."""
    try:
        return velmora.normalise(text)
    except velmora.NuclideNameError as error:
        raise fail(path, where, f"{text!r} is not a nuclide: {error}") from None


def header_row(path: str, rows: Iterator[tuple[int, list[str]]], example: str) -> tuple[int, list[str]]:
    """The first row of a CSV file, which names its columns, and its line."""
    first = next(rows, None)
    if first is None:
        raise fail(path, None, f"no header row and no data; the first row names the columns, e.g. {example}")
    return first


def read_vector(path: str) -> NuclideVector:
    rows = csv_rows(path, read_text(path))
    line, header = header_row(path, rows, "nuclide,fraction")
    columns: dict[str, int] = {}
    names = {"nuclide": "nuclide", "radionuclide": "nuclide", "isotope": "nuclide", "fraction": "fraction",
             "relative_uncertainty": "relative_uncertainty"}
    for i, title in enumerate(header):
        role = names.get(header_key(title))
        if role is None or role in columns:
            what = "repeats a column" if role else "is not a column of a vector"
            raise fail(path, f"line {line}", f"column {i + 1}, {title!r}, {what}; the header names 'nuclide', "
                                             f"'fraction' and optionally 'relative_uncertainty'{header_hint(header)}")
        columns[role] = i
    for needed in ("nuclide", "fraction"):
        if needed not in columns:
            raise fail(path, f"line {line}", f"the header has no {needed} column; it names 'nuclide', 'fraction' and "
                                             f"optionally 'relative_uncertainty'{header_hint(header)}")
    fractions: dict[str, float] = {}
    uncertainties: dict[str, float] = {}
    seen: dict[str, int] = {}
    for line, cells in rows:
        check_width(path, line, cells, header)
        where = f"line {line}"
        try:
            nuclide = NuclideVector.nuclide_name(cells[columns["nuclide"]])
        except (TypeError, ValueError) as error:
            raise fail(path, where, str(error)) from None
        if nuclide in seen:
            raise fail(path, where, f"{cells[columns['nuclide']]!r} is {nuclide}, already given on line "
                                    f"{seen[nuclide]}; give each nuclide once")
        seen[nuclide] = line
        for role, target in (("fraction", fractions), ("relative_uncertainty", uncertainties)):
            if role not in columns:
                continue
            cell = cells[columns[role]]
            if not cell and role != "fraction":
                continue
            what = "fraction" if role == "fraction" else "relative uncertainty"
            try:
                value = number(cell)
            except ValueError:
                raise fail(path, where, f"the {what} of {nuclide}, {cell!r}, is not a number" if cell
                           else f"the {what} of {nuclide} is empty") from None
            if not math.isfinite(value) or value < 0:
                raise fail(path, where, f"the {what} of {nuclide} is {cell}; it must be a finite number and not "
                                        "negative")
            target[nuclide] = value
        if fractions[nuclide] > 0 and not velmora.is_radioactive(nuclide):
            raise fail(path, where, f"{nuclide} is stable, so it has no activity to give a fraction of")
    if not fractions:
        raise fail(path, None, "no nuclides: the file has a header row but no data rows")
    try:
        return NuclideVector(fractions, uncertainties=uncertainties, name=shown(path))
    except ValueError as error:
        raise fail(path, None, str(error)) from None


@dataclass
class Items:
    """Measured items: per key, one activity, uncertainty and detection-limit mark per item."""

    names: list[str] = field(default_factory=list)
    lines: list[int] = field(default_factory=list)
    values: dict[str, list[float]] = field(default_factory=dict)
    sigma: dict[str, list[float]] = field(default_factory=dict)
    marks: dict[str, list[bool]] = field(default_factory=dict)
    counted: dict[str, list[CharacteristicLimits]] = field(default_factory=dict)
    """The characteristic limits of each item, for the keys measured by counting."""


def read_items(path: str, vector: NuclideVector, preset: str = "time") -> Items:
    rows = csv_rows(path, read_text(path))
    line, header = header_row(path, rows, "item,Co60,Co60_u")
    item_column = None
    columns: dict[tuple[str, str], int] = {}
    for i, title in enumerate(header):
        key = header_key(title)
        where = f"line {line}"
        if key == "item":
            if item_column is not None:
                raise fail(path, where, f"column {i + 1}, {title!r}, repeats a column")
            item_column = i
            continue
        role = "value"
        for suffix, kind in (*COUNTING, ("_u", "u"), ("_lt", "lt")):
            if key.endswith(suffix):
                role, title = kind, title[:-len(suffix)]
                break
        nuclide = canonical(path, title, f"{where} column {i + 1}")
        if nuclide not in vector.fractions:
            raise fail(path, f"{where} column {i + 1}", f"{title!r} is not in the vector "
                                                        f"({', '.join(vector.fractions)}), so it cannot be a key")
        if (nuclide, role) in columns:
            raise fail(path, f"{where} column {i + 1}", f"{header[i]!r} repeats a column")
        columns[(nuclide, role)] = i
    if item_column is None:
        raise fail(path, f"line {line}", f"the header has no 'item' column{header_hint(header)}")
    arguments = dict((argument, suffix) for suffix, argument in COUNTING)
    counted = list(dict.fromkeys(nuclide for nuclide, role in columns if role in arguments))
    for nuclide in counted:
        if any((nuclide, role) in columns for role in ("value", "u", "lt")):
            raise fail(path, f"line {line}", f"the header gives both the activity and the counting data of "
                                             f"{nuclide}: give one or the other")
        missing = [f"{nuclide}{arguments[a]}" for a in arguments
                   if a != "calibration_uncertainty" and (nuclide, a) not in columns]
        if missing:
            raise fail(path, f"line {line}", f"the header has counting data of {nuclide} but no column "
                                             f"{', '.join(missing)}")
    keys = [nuclide for nuclide, role in columns if role == "value"] + counted
    for nuclide, role in columns:
        if (nuclide, "value") not in columns and nuclide not in counted:
            raise fail(path, f"line {line}", f"the header has a column for {nuclide}'s "
                                             f"{'uncertainty' if role == 'u' else 'detection-limit mark'}, but "
                                             f"none for its activity (headed {nuclide})")
    if not keys:
        raise fail(path, f"line {line}", "the header names no key nuclide: a column per measured key, e.g. Co60")
    items = Items(values={k: [] for k in keys}, sigma={k: [] for k in keys}, marks={k: [] for k in keys},
                  counted={k: [] for k in counted})
    for line, cells in rows:
        check_width(path, line, cells, header)
        where = f"line {line}"
        items.names.append(cells[item_column] or f"line {line}")
        items.lines.append(line)
        for key in counted:
            limits = counting(path, where, key, {a: cells[i] for (k, a), i in columns.items() if k == key}, preset)
            try:
                given = Measured.from_limits(limits)
            except ValueError as error:
                raise fail(path, where, f"{key}: {error}") from None
            items.values[key].append(given.value)
            items.sigma[key].append(given.uncertainty)
            items.marks[key].append(given.below_detection_limit)
            items.counted[key].append(limits)
        for key in keys:
            if key in counted:
                continue
            cell = cells[columns[(key, "value")]]
            mark = cell.startswith("<")
            if mark:
                cell = cell[1:].strip()
            if (key, "lt") in columns:
                flag = cells[columns[(key, "lt")]]
                if flag not in ("", "<"):
                    raise fail(path, where, f"the mark of {key} is {flag!r}; it is '<' for a detection limit or "
                                            "empty")
                mark = mark or flag == "<"
            value = reading(path, where, cell, f"the activity of {key}")
            uncertainty = 0.0
            if (key, "u") in columns and cells[columns[(key, "u")]]:
                uncertainty = reading(path, where, cells[columns[(key, "u")]], f"the uncertainty of {key}")
                if mark and uncertainty:
                    raise fail(path, where, f"{key} is marked '<' (a detection limit) and given an uncertainty; a "
                                            "detection limit bounds the activity and has no uncertainty")
            items.values[key].append(value)
            items.sigma[key].append(uncertainty)
            items.marks[key].append(mark)
    if not items.names:
        raise fail(path, None, "no items: the file has a header row but no data rows")
    return items


def counting(path: str, where: str, key: str, cells: dict[str, str], preset: str) -> CharacteristicLimits:
    """The characteristic limits of one item's counting of ``key`` (cells by the argument they give)."""
    numbers: dict[str, Any] = {}
    for argument, cell in cells.items():
        if argument == "calibration_uncertainty" and not cell:
            continue
        what = f"{key}{dict((a, s) for s, a in COUNTING)[argument]}"
        if not cell:
            raise fail(path, where, f"{what} is empty")
        try:
            numbers[argument] = number(cell)
        except ValueError:
            raise fail(path, where, f"{what}, {cell!r}, is not a number") from None
    try:
        return characteristic_limits(**numbers, preset=preset)
    except ValueError as error:
        raise fail(path, where, f"{key}: {error}") from None


def reading(path: str, where: str, cell: str, what: str) -> float:
    if not cell:
        raise fail(path, where, f"{what} is empty")
    try:
        value = number(cell)
    except ValueError:
        raise fail(path, where, f"{what}, {cell!r}, is not a number") from None
    if not math.isfinite(value) or value < 0:
        raise fail(path, where, f"{what} is {cell}; it must be a finite number and not negative")
    return value


def limit_text(limit: float | None, reason: str) -> tuple[str, str]:
    if limit is None:
        return "-", reason
    if limit == math.inf:
        return "none", reason
    return g(limit), reason


def command_vector(parser: argparse.ArgumentParser, args: argparse.Namespace) -> int:
    from velmora.cli.commands import set_names

    if args.plot and not args.plot.lower().endswith((".png", ".pdf", ".svg")):
        parser.error(f"--plot {shown(args.plot)}: the image is a PNG, PDF or SVG file, named with its extension")
    names = set_names(parser, args.sets)
    vector = read_vector(args.file)
    try:
        key = velmora.normalise(args.key)
    except velmora.NuclideNameError as error:
        parser.error(f"--key {args.key}: {error}")
    if vector.fractions.get(key, 0.0) <= 0:
        parser.error(f"--key {args.key}: {key} is not in the vector {shown(args.file)} with a fraction above zero "
                     f"({', '.join(n for n, f in vector.fractions.items() if f > 0)})")
    options = dict(density=args.density, volume=args.volume, metal=args.metal)
    limits = vector.key_limits(names, key=key, at=args.at, **options)
    later = vector.at(args.at) if args.at else vector
    unit = later.material({key: 1.0}, density=args.density, volume=args.volume)
    rows = [("limit set", "units", f"{key} limit", "note")]
    records: list[dict[str, Any]] = []
    for name in names:
        units = velmora.get_limit_set(name).units
        reason = ""
        limit = limits[name]
        if limit is None:
            try:
                velmora.clearance_index(unit, name, metal=args.metal)
                reason = "no verdict: the set has no limit for any of the activity"
            except InsufficientDataError as error:
                reason = "not assessed: " + message(error).split(". ")[0].rstrip(".")
        elif limit == math.inf:
            result = velmora.clearance_index(unit, name, metal=args.metal)
            reason = ("out of scope: every radionuclide is short lived" if result.out_of_scope
                      else "the set limits none of the nuclides")
        else:
            uncovered = velmora.clearance_index(unit, name, metal=args.metal).uncovered_fraction
            if uncovered > 0:
                reason = f"{uncovered:.1%} of the activity has no limit here"
        rows.append((name, units, *limit_text(limit, reason)))
        # No limit (None) and no bound (infinity) both leave key_limit empty; the note says which.
        records.append({"limit_set": name, "units": units, "key": key, "key_limit": limit, "note": reason})
    if structured(args):
        emit(args, VECTOR, records)
        if args.plot:
            draw(vector, key, names, args, quiet=True)
        return 0
    print(f"{shown(args.file)}: {count(len(vector.fractions), 'nuclide')}, key {key}, measured "
          f"{g(args.at / TIME_UNITS['d'])} d after the reference{', activated metal' if args.metal else ''}")
    print()
    print(table(rows, right=(2,)))
    if args.plot:
        draw(vector, key, names, args)
    return 0


def draw(vector: NuclideVector, key: str, names: list[str], args: argparse.Namespace, quiet: bool = False) -> None:
    try:
        import matplotlib
    except ImportError:
        raise BadData("--plot draws with matplotlib, which is not installed: pip install velmora[plot]") from None
    matplotlib.use("Agg")
    import matplotlib.pyplot as pyplot

    servable = [name for name, limit in vector.key_limits(names, key=key, density=args.density, volume=args.volume,
                                                           metal=args.metal).items() if limit is not None]
    figure, ax = pyplot.subplots()
    try:
        vector.plot_key_limits(key, servable, ax, density=args.density, volume=args.volume, metal=args.metal)
        figure.savefig(args.plot, dpi=120, bbox_inches="tight")
    except ValueError as error:
        raise BadData(f"{shown(args.file)}: nothing to draw: {error}") from None
    except OSError as error:
        raise BadData(f"{shown(args.plot)}: cannot be written: {error.strerror or error}") from None
    finally:
        pyplot.close(figure)
    if not quiet:  # --json and --csv print the data alone
        print(f"\nThe course over cooling time is drawn in {shown(args.plot)}.")


def assessed_items(vector: NuclideVector, items: Items, name: str, flags: dict[str, Any]) -> list[VectorAssessment]:
    """Each item assessed against one set: all at once where NumPy is installed,
    else one by one, which gives the same numbers."""
    try:
        import numpy  # noqa: F401
    except ImportError:
        keys = list(items.values)
        return [vector.assess({key: Measured(items.values[key][i], items.sigma[key][i],
                                             below_detection_limit=items.marks[key][i]) for key in keys}, name, **flags)
                for i in range(len(items.names))]
    return list(vector.assess_many(items.values, name, uncertainties=items.sigma, below_detection_limit=items.marks,
                                   **flags))


def detection_limits(item: VectorAssessment) -> str:
    """Where the keys below their detection limits were counted, in a few words."""
    at_limit = [key for key in item.below_detection_limit if item.counted_at[key] == item.key_activities[key]]
    parts = [f"{', '.join(at_limit)} at the detection limit"] if at_limit else []
    parts += [f"{key} counted at {g(item.counted_at[key])}, below its detection limit {g(item.key_activities[key])}, "
              "where the index is largest" for key in item.below_detection_limit if key not in at_limit]
    return "; ".join(parts)


def fitness(vector: NuclideVector, key: str, counts: list[CharacteristicLimits], name: str,
            args: argparse.Namespace) -> str:
    """Whether the counting method of ``key`` sees what matters for the set: its largest detection limit over
    the items against the key limit."""
    lacking = [c for c in counts if c.detection_limit is None]
    worst = lacking[0] if lacking else max(counts, key=lambda c: c.detection_limit)
    try:
        answer = vector.fit_for_purpose(worst, name, key=key, density=args.density, metal=args.metal)
    except InsufficientDataError as error:
        return f"{key} counted: its key limit is not known here: {message(error).split('. ')[0].rstrip('.')}"
    if answer.fit is None or answer.key_limit is None:
        return f"{key} counted: no key limit here ({answer.note})"
    if lacking:
        return f"{key} counted: NOT FIT FOR PURPOSE: {answer.note}"
    verdict = "fit for purpose" if answer.fit else "NOT FIT FOR PURPOSE"
    return (f"{key} counted: the largest detection limit, {g(answer.detection_limit)} Bq/g, is {answer.ratio:.3g} "
            f"of the key limit {g(answer.key_limit)} Bq/g: {verdict}")


def command_assess_items(parser: argparse.ArgumentParser, args: argparse.Namespace) -> int:
    from velmora.cli.commands import set_names

    if args.vector is None:
        parser.error("--confidence and --at go with --vector VECTOR (measured items through a nuclide vector)")
    if args.confidence is None:
        args.confidence = 0.95
    if args.at is None:
        args.at = 0.0
    if args.kind not in (None, "bq-per-g"):
        parser.error("--vector reads measured activities in Bq/g; --kind does not go with it")
    if not 0.5 < args.confidence < 1:
        parser.error(f"--confidence must lie strictly between 0.5 and 1, not {args.confidence:g}")
    names = set_names(parser, args.sets)
    vector = read_vector(args.vector)
    items = read_items(args.file, vector, args.preset or "time")
    if args.at:
        vector = vector.at(args.at)
    flags = dict(density=args.density, metal=args.metal, confidence=args.confidence)
    blocks = []
    not_assessed = []
    records: list[dict[str, Any]] = []
    for name in names:
        try:
            many = assessed_items(vector, items, name, flags)
        except InsufficientDataError as error:
            not_assessed.append(f"{name}: {message(error).split('. ')[0].rstrip('.')}")
            records.append({"limit_set": name, "not_assessed": message(error)})
            continue
        except ValueError as error:
            raise fail(args.file, None, str(error)) from None
        limit_set = velmora.get_limit_set(name)
        for i, item in enumerate(many):
            records.append({"limit_set": name, "item": items.names[i], "index": item.index,
                            "uncertainty": item.uncertainty, "decision_index": item.decision_index,
                            "coverage_factor": item.coverage_factor, "threshold": item.threshold,
                            "verdict": ("out of scope" if item.out_of_scope else "no verdict" if item.no_verdict
                                        else "clearable" if item.clearable else "not clearable")})
        head = (f"{name} ({limit_set.units}, threshold {g(limit_set.threshold)}), k = {many[0].coverage_factor:.3f} "
                f"(one-sided {args.confidence:.3g})")
        keys = list(items.values)
        rows = [("item", *keys, "index", "u(index)", "index+k*u", "result")]
        for i, item in enumerate(many):
            cells = [("<" if items.marks[k][i] else "") + g(items.values[k][i])
                     + (f" ± {items.sigma[k][i]:.2g}" if items.sigma[k][i] else "") for k in keys]
            verdict = ("out of scope" if item.out_of_scope else
                       "no verdict: the set has no limit for any of the activity" if item.no_verdict else
                       "clearable" if item.clearable else "NOT CLEARABLE")
            if item.below_detection_limit:
                verdict += f" ({detection_limits(item)})"
            rows.append((items.names[i], *cells, g(item.index), f"{item.uncertainty:.2g}", g(item.decision_index),
                         verdict))
        block = head + "\n" + table(rows, right=tuple(range(1, len(keys) + 4)))
        for key, counts in items.counted.items():
            block += "\n" + fitness(vector, key, counts, name, args)
        blocks.append(block)
    if not blocks:
        parser.error(f"{shown(args.file)} cannot be assessed against {', '.join(names)}: "
                     f"{'; '.join(not_assessed)}")
    if structured(args):
        emit(args, ITEMS, records)
        return 0
    print(f"{shown(args.file)}: {count(len(items.names), 'item')} through the vector {shown(args.vector)}, "
          f"measured {g(args.at / TIME_UNITS['d'])} d after its reference")
    for block in blocks:
        print()
        print(block)
    if not_assessed:
        print(f"\n{count(len(not_assessed), 'set')} not assessed:")
        for line in not_assessed:
            print(f"  {line}")
    return 0
