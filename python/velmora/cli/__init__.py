"""The ``velmora`` command: ``velmora sets|assess|classify|cool|vector`` (also ``python -m velmora``).

Results go to stdout, diagnostics to stderr. The exit status is 0 on success,
1 for a file that cannot be read as what the command needs (one line naming
the file, the line or entry, and the problem), 2 for a usage error (options
that are wrong or missing, or out of range together), 3 when the results cannot
be written (stdout closed or full) and 141 when the reader of stdout goes away,
as for a program stopped by SIGPIPE.

The package reads files in ``inputs``, runs each command in ``commands`` and
formats in ``output``; this module holds the parser and ``main``.
"""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Sequence
from typing import Any

import velmora
from velmora.cli.commands import command_assess, command_classify, command_cool, command_sets
from velmora.cli.inputs import DEFAULT_KIND, BadData, BadOptions
from velmora.cli.plan import add_plan_parser
from velmora.cli.options import CODE_FILES, INVENTORY_FILES, KIND_DEFAULT, add_code_options, add_material_options
from velmora.cli.report import add_report_parser
from velmora.cli.structured import ASSESS, CLASSIFY, COOL, SETS, add_format_options
from velmora.cli.vector import add_vector_command, add_vector_options, command_assess_items, uses_vector

EXIT_BAD_DATA = 1  # a usage error exits with 2, as argparse does
EXIT_NO_OUTPUT = 3  # stdout is closed or cannot take the results
EXIT_BROKEN_PIPE = 128 + 13  # the reader went away: the status of a program SIGPIPE stopped
RAW = argparse.RawDescriptionHelpFormatter  # descriptions keep their own line breaks


def assess_anything(parser: argparse.ArgumentParser, args: argparse.Namespace) -> int:
    """`assess` of an inventory, or of measured items through a nuclide vector (FILE is required either way)."""
    if args.file is not None and uses_vector(args):
        return command_assess_items(parser, args)
    return command_assess(parser, args)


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
    add_sets_parser(commands)
    add_assess_parser(commands)
    add_classify_parser(commands)
    add_cool_parser(commands)
    add_report_parser(commands)
    add_vector_command(commands)
    add_plan_parser(commands)
    return parser


def add_sets_parser(commands: Any) -> None:
    sets = commands.add_parser("sets", help="list the registered limit sets",
                               description="List the registered limit sets: name, jurisdiction, units, number "
                                           "of nuclides with a limit, catch-all limit and label.")
    sets.add_argument("--jurisdiction", metavar="J", help="only the sets of this jurisdiction (e.g. UK, US; "
                                                          "letter case ignored)")
    add_format_options(sets, SETS, "the sets")
    sets.set_defaults(run=command_sets, command_parser=sets)


def add_assess_parser(commands: Any) -> None:
    assess_parser = commands.add_parser(
        "assess", help="the clearance index against each limit set", formatter_class=RAW,
        usage="velmora assess [-h] FILE [--kind KIND] [--density D] [--volume V]\n"
              "                      [--set NAME [NAME ...]] [--metal] [--material ID] [--step N]\n"
              "                      [--json | --csv] [--vector VECTOR [--confidence P] [--at DAYS]]",
        description="""\
The clearance index of a material against each registered limit set (or those
named with --set), then the full report of the strictest set: the one with the
largest index over threshold. A set judges only the nuclides it lists; the
share of the activity it has no limit for is shown beside its index.

""" + INVENTORY_FILES + "\n" + CODE_FILES)
    # Optional for argparse, so that a FILE taken for one more set name (velmora
    # assess --set A B drum.csv) can be told apart from a missing one.
    assess_parser.add_argument("file", metavar="FILE", nargs="?", help="the inventory, a CSV or JSON file")
    add_material_options(assess_parser, KIND_DEFAULT)
    assess_parser.add_argument("--set", dest="sets", metavar="NAME", nargs="+", action="extend",
                               help="assess against these sets only (names as 'velmora sets' lists them)")
    add_code_options(assess_parser, step=True)
    add_format_options(assess_parser, ASSESS, "a row per set",
                       json_help="print every result as JSON instead of the table: an object with 'material', "
                                 "'kind', 'results' (each set's result, its to_dict()), 'not_assessed' (set: "
                                 "reason) and 'strictest'; with --vector, a list of objects with the keys of --csv")
    add_vector_options(assess_parser)
    assess_parser.set_defaults(run=assess_anything, command_parser=assess_parser)


def add_classify_parser(commands: Any) -> None:
    classify = commands.add_parser(
        "classify", help="the 10 CFR 61.55 class and the UK waste category", formatter_class=RAW,
        description="""\
The 10 CFR 61.55 waste class and the UK waste category of a material, each
with the reason and the numbers behind it. The class is read from limits in
Ci/m3, so it needs the density (--density, or atom densities).

""" + INVENTORY_FILES + "\n" + CODE_FILES)
    classify.add_argument("file", metavar="FILE", help="the inventory, a CSV or JSON file")
    add_material_options(classify, KIND_DEFAULT)
    add_code_options(classify, step=True)
    add_format_options(classify, CLASSIFY, "the class and category", json_help="print the class and category as "
                       "JSON, one object with the keys: " + ", ".join(CLASSIFY))
    classify.set_defaults(run=command_classify, command_parser=classify)


def add_cool_parser(commands: Any) -> None:
    cool = commands.add_parser(
        "cool", help="the index at each cooling time and the time to clear", formatter_class=RAW,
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

SERIES may also be OpenMC depletion results (--material ID when it holds more
than one) or FISPACT-II output, told by their content: the inventories from
shutdown (the end of the last step or interval with a source or flux) on, at
their times after it: the inventory at shutdown first, or the first after it
when the file holds none there (FISPACT-II prints none while printing is off
during pulses).
""")
    cool.add_argument("file", metavar="SERIES", help="the cooling series: a CSV file, OpenMC depletion results or "
                                                      "FISPACT-II output")
    cool.add_argument("--set", required=True, metavar="NAME", help="the limit set")
    add_material_options(cool, DEFAULT_KIND)
    add_code_options(cool, step=False)
    cool.add_argument("--allow-ingrowth", action="store_true",
                      help="report the first time the index falls below the threshold even when it climbs back "
                           "later")
    add_format_options(cool, COOL, "a row per cooling time (time_s in seconds; time_to_clear_s, the same on "
                       "every row, empty when the material does not clear within the series)")
    cool.set_defaults(run=command_cool, command_parser=cool)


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
        # Started with stdout closed: every result would be lost, unless the command writes them to a file.
        if sys.stdout is None and getattr(args, "needs_stdout", True):
            print("velmora: cannot write the results: stdout is closed", file=sys.stderr)
            return EXIT_NO_OUTPUT
        status: int = args.run(args.command_parser, args)
        if sys.stdout is not None:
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
