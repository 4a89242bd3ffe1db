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
    report.add_argument("-o", "--output", required=True, metavar="PAGE", help="the HTML file to write")
    add_material_options(report, KIND_DEFAULT)
    add_code_options(report, step=True)
    report.add_argument("--set", dest="sets", metavar="NAME", nargs="+", action="extend",
                        help="report on these sets only (names as 'velmora sets' lists them)")
    report.add_argument("--no-cooling", dest="cooling", action="store_false",
                        help="leave out the cooling times and their figure")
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
    if same_file(args.file, args.output):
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
