"""``velmora report FILE -o report.html``: the clearance report of an inventory
as one HTML page, from the same inputs as ``velmora assess``."""

from __future__ import annotations

import argparse
import os
import sys
from typing import Any

import velmora
from velmora.cli.commands import assess, build, require_results, set_names
from velmora.cli.inputs import STDIN, read_inventory, readable_path, refuse
from velmora.cli.options import CODE_FILES, INVENTORY_FILES, KIND_DEFAULT, add_code_options, add_material_options
from velmora.cli.output import message, shown
from velmora.cli.structured import REPORT, add_format_options, emit, result_record, structured

EXIT_NOT_WRITTEN = 1  # the report cannot be written where -o says


def add_report_parser(commands: argparse._SubParsersAction[Any]) -> None:
    report = commands.add_parser(
        "report", help="the clearance report as one HTML page", formatter_class=argparse.RawDescriptionHelpFormatter,
        description="""\
The clearance report of a material as one self-contained HTML page, to read in
a browser or print to PDF: what was assessed, the index and verdict against
each registered limit set (or those named with --set), the strictest and the
best route in full, the 10 CFR 61.55 class and the UK category with their
reasons, the cooling time each route needs (decay with ingrowth; --no-cooling
leaves it out) and the source of every limit set and of the decay data.

""" + INVENTORY_FILES + "\n" + CODE_FILES)
    report.add_argument("file", metavar="FILE", help="the inventory, a CSV or JSON file")
    report.add_argument("-o", "--output", metavar="PAGE", help="the HTML file to write (needed unless --json or "
                                                                "--csv prints the report's data instead)")
    add_material_options(report, KIND_DEFAULT)
    add_code_options(report, step=True)
    report.add_argument("--set", dest="sets", metavar="NAME", nargs="+", action="extend",
                        help="report on these sets only (names as 'velmora sets' lists them)")
    report.add_argument("--no-cooling", dest="cooling", action="store_false",
                        help="leave out the cooling times and their figure")
    add_format_options(report, REPORT, "the report's data instead of the page, a row per set (clearance_time_s: "
                       "the cooling time from which it clears, in seconds; nrc_class and uk_category, the same on "
                       "every row, the class and category or why there is none)")
    # The report goes to its file, so a closed stdout loses only the line that says where it went.
    report.set_defaults(run=command_report, command_parser=report, needs_stdout=False)


def same_file(inventory: str, output: str) -> bool:
    """True when the report would overwrite the inventory (standard input redirected from that file too)."""
    try:
        if inventory == STDIN:
            return sys.stdin is not None and os.path.samestat(os.fstat(sys.stdin.fileno()), os.stat(output))
        return os.path.samefile(inventory, output)
    except (OSError, ValueError):
        return False


def command_report(parser: argparse.ArgumentParser, args: argparse.Namespace) -> int:
    names = set_names(parser, args.sets)
    if structured(args):
        if args.output is not None:
            parser.error("--json and --csv print the report's data on stdout; -o does not go with them")
        if sys.stdout is None:
            print("velmora: cannot write the results: stdout is closed", file=sys.stderr)
            return 3
    elif args.output is None:
        parser.error("the following arguments are required: -o/--output (or --json or --csv for the data)")
    if args.output is not None and same_file(args.file, args.output):
        parser.error(f"-o {shown(args.output)} is the inventory itself; name another file for the report")
    inventory = read_inventory(args.file, args.kind, args.material, args.step)
    material = build(parser, args, inventory)
    results, not_assessed = assess(material, inventory, names, args)
    require_results(parser, inventory, material, names, results, not_assessed)
    try:
        # The file as read: a stream's bytes are in the copy made of them, the stream itself is spent.
        page = velmora.report(material, names, cooling=args.cooling, metal=args.metal,
                              source=readable_path(args.file))
    except OSError as error:  # the inventory went away since it was read
        inventory.fail(None, f"cannot be read: {error.strerror or error}")
    except ValueError as error:
        refuse(inventory, None, error, material, args.density, args.volume)
    if structured(args):
        emit(args, REPORT, report_records(page))
        return 0
    try:
        page.to_html(args.output)
    except OSError as error:
        print(f"velmora: cannot write the report to {shown(args.output)}: {error.strerror or message(error)}",
              file=sys.stderr)
        return EXIT_NOT_WRITTEN
    if sys.stdout is not None:
        print(f"{shown(args.output)}: the report of {inventory.name} against {len(names)} "
              f"{'set' if len(names) == 1 else 'sets'}")
    return 0


def report_records(page: Any) -> list[dict[str, Any]]:
    """The rows of a report's data: a set each, with its cooling time and the classification beside it."""
    times = page.cooling.times if page.cooling is not None else {}
    nrc = page.nrc if isinstance(page.nrc, str) else page.nrc.waste_class
    uk = page.uk if isinstance(page.uk, str) else page.uk.category
    records = []
    for name in page.names:
        limit_set = velmora.get_limit_set(name)
        record = result_record(name, page.results.get(name), limit_set.units, limit_set.purpose,
                               page.not_assessed.get(name))
        record.update(clearance_time_s=times.get(name), nrc_class=nrc, uk_category=uk)
        records.append(record)
    return records
