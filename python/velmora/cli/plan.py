"""``velmora plan FILE... --times ... -o plan.html``: the waste plan of a facility's
components over cooling time, as an HTML page, or its tables as --csv or --json."""

from __future__ import annotations

import argparse
import sys
from typing import Any

import velmora
from velmora.cli.inputs import BadData, BadOptions
from velmora.cli.output import message
from velmora._plan import read_components
from velmora.cli.structured import emit

EXIT_NOT_WRITTEN = 1  # the page cannot be written where -o says
EXIT_NO_OUTPUT = 3  # the tables were asked for on a stdout that is closed

DESCRIPTION = """\
The waste plan of a facility: for each component and cooling time, the index
and verdict of every limit set (or those named with --set), the UK waste
category and the 10 CFR 61.55 class; for each time, the mass in each release
route (a component counts under every route that clears it) and in each waste
class; for each component, the cooling time from which each route clears it
and at which it leaves ILW, LLW, GTCC, Class C and Class B.

FILE is OpenMC depletion results (every material, at shutdown), FISPACT-II
output (its inventory at shutdown), or a CSV file listing components, a row
each, with the columns component, file (its inventory: OpenMC results,
FISPACT-II output or a CSV file of nuclide,amount rows, relative to the list)
and optionally mass (g), density (g/cm3), volume (cm3), material (of OpenMC
results) and kind (of a CSV inventory: atoms, masses, mass-fractions; atoms by
default).

example:
  component,file,mass,density
  vessel,vessel.out,2.1e8,7.9
  shield,shield.csv,5.0e8,2.3

A component without a mass, or without a density where the volumetric sets
and the NRC class need one, is named on stderr with what it lacks.
"""


def add_plan_parser(commands: argparse._SubParsersAction[Any]) -> None:
    parser = commands.add_parser("plan", help="the waste plan of many components over cooling time",
                                 formatter_class=argparse.RawDescriptionHelpFormatter, description=DESCRIPTION)
    parser.add_argument("files", metavar="FILE", nargs="+", help="the components: OpenMC depletion results, "
                        "FISPACT-II output or a CSV list of components")
    parser.add_argument("--times", required=True, nargs="+", metavar="T",
                        help="the cooling times after shutdown: seconds, or a number with a unit (10y, 6h, 30d)")
    parser.add_argument("-o", "--output", metavar="PAGE", help="the HTML file to write (needed unless --json or "
                                                                "--csv prints the plan's tables instead)")
    parser.add_argument("--set", dest="sets", metavar="NAME", nargs="+", action="extend",
                        help="these sets only (names as 'velmora sets' lists them)")
    parser.add_argument("--metal", action="store_true", help="the components are activated metal")
    parser.add_argument("--horizon", metavar="T", help="how far to search for the time each route clears a "
                        "component (default: the last of --times)")
    parser.add_argument("--no-transitions", dest="transitions", action="store_false",
                        help="leave out when each component clears by a route and leaves each class")
    parser.add_argument("--threads", type=whole, metavar="N", help="worker threads (default: every core)")
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--json", action="store_true", help="print the plan as JSON: an object with 'times', "
                       "'sets', 'routes', 'rows' (a row per component and time), 'masses' (per time, scheme and "
                       "category), 'transitions' (a row per component) and 'problems'")
    group.add_argument("--csv", action="store_true", help="print the rows as CSV, a row per component and time: "
                       "component, time (s), mass (g), uk_category, nrc_class, then index[SET] and verdict[SET] "
                       "for each set")
    parser.set_defaults(run=command_plan, command_parser=parser, needs_stdout=False)


def whole(text: str) -> int:
    """A whole number of at least 1."""
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def _times(texts: list[str]) -> list[float]:
    out = []
    for text in texts:
        try:
            value: Any = float(text)
        except ValueError:
            value = text
        try:
            out.append(velmora.seconds(value, name="--times"))
        except (TypeError, ValueError) as error:
            raise BadOptions(f"--times: {text!r} is not a cooling time: {message(error)}") from None
    return out


def command_plan(parser: argparse.ArgumentParser, args: argparse.Namespace) -> int:
    if args.output is None and not (args.json or args.csv):
        raise BadOptions("give -o PAGE for the HTML page, or --json or --csv for the tables")
    if (args.json or args.csv) and sys.stdout is None:
        print("velmora: cannot write the results: stdout is closed", file=sys.stderr)
        return EXIT_NO_OUTPUT
    if args.sets:
        for name in args.sets:
            try:
                velmora.get_limit_set(name)
            except KeyError:
                raise BadOptions(f"--set: there is no limit set {name!r} ('velmora sets' lists them)") from None
    times = _times(args.times)
    try:
        components = [c for path in args.files for c in read_components(path)]
    except (velmora.Error, OSError, ValueError) as error:
        raise BadData(message(error)) from None
    try:
        result = velmora.plan(components, times, sets=args.sets, metal=args.metal,
                              threads=args.threads,
                              horizon=args.horizon, transitions=args.transitions)
    except ValueError as error:
        raise BadOptions(message(error)) from None
    for component, reason in result.problems:
        print(f"velmora: component {component}: {reason}", file=sys.stderr)
    if args.csv:
        emit(args, result.columns(), result.to_records())
    elif args.json:
        print(result.to_json())
    if args.output is not None:
        try:
            result.report(args.output)
        except OSError as error:
            print(f"velmora: cannot write {args.output}: {error.strerror or error}", file=sys.stderr)
            return EXIT_NOT_WRITTEN
        if sys.stdout is not None and not (args.json or args.csv):
            print(f"wrote {args.output}: {len(result.components)} components at {len(result.times)} times")
    return 0
