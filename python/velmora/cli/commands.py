"""The commands: one function each, run with the parser (for usage errors) and
the parsed arguments, returning the exit status."""

from __future__ import annotations

import argparse
import difflib
import json
import math
from collections.abc import Iterable, Sequence
from typing import Any

import velmora
from velmora import ClearanceResult, InsufficientDataError, IngrowthError, Material, NoVerdictError, UnknownNuclideError
from velmora._presentation import TIME_UNITS, assess_sets, is_route, no_verdict, strictest
from velmora.cli.inputs import DEFAULT_KIND, Inventory, named, read_inventory, read_series, refuse
from velmora.cli.structured import ASSESS, CLASSIFY, COOL, SETS, emit, result_record, structured
from velmora.cli.output import (assessment_table, classification, count, describe, g, message, percent, series_table,
                                sets_table, short_reason)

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
        results, not_assessed = assess_sets(material, names, metal=args.metal)
    except UnknownNuclideError as error:
        inventory.fail(inventory.where.get(error.name), message(error))
    except velmora.Error as error:
        refuse(inventory, None, error, material, args.density, args.volume)
    for name, result in results.items():
        if not math.isfinite(result.index):
            inventory.fail(None, f"the index against {name} is {result.index}: the amounts are beyond any "
                                 "physical range")
    return {name: results[name] for name in names if name in results}, not_assessed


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
        except velmora.Error:  # known, but beyond a double: no option is missing
            pass
    return f"; give {' and '.join(missing)}" if missing else ""


def require_results(parser: argparse.ArgumentParser, inventory: Inventory, material: Material, names: list[str],
                    results: dict[str, ClearanceResult], not_assessed: dict[str, str]) -> None:
    """A usage error when the material can be assessed against none of the sets named."""
    if not results:
        parser.error(f"{inventory.name} cannot be assessed against {', '.join(names)}: "
                     f"{short_reason(next(iter(not_assessed.values())))}{option_hint(material, not_assessed)}")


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


def command_sets(parser: argparse.ArgumentParser, args: argparse.Namespace) -> int:
    names = velmora.limit_sets(args.jurisdiction)
    if not names:
        known = sorted({velmora.get_limit_set(n).jurisdiction for n in velmora.limit_sets()})
        parser.error(f"no limit set is registered for the jurisdiction {args.jurisdiction!r}; the "
                     f"jurisdictions are {', '.join(known)}")
    if structured(args):
        records = []
        for name in names:
            s = velmora.get_limit_set(name)
            records.append({"name": name, "jurisdiction": s.jurisdiction, "purpose": s.purpose, "units": s.units,
                            "nuclides": len(s), "default_limit": s.default_limit, "threshold": s.threshold,
                            "label": s.label})
        emit(args, SETS, records)
        return 0
    print(sets_table(names))
    return 0


def command_assess(parser: argparse.ArgumentParser, args: argparse.Namespace) -> int:
    if args.file is None:
        last = args.sets[-1] if args.sets else None
        parser.error("the following arguments are required: FILE" + (
            f" ({last!r} was read as a set name: give FILE before --set)"
            if last is not None and last not in velmora.limit_sets() else ""))
    names = set_names(parser, args.sets)
    inventory = read_inventory(args.file, args.kind, args.material, args.step)
    material = build(parser, args, inventory)
    results, not_assessed = assess(material, inventory, names, args)
    require_results(parser, inventory, material, names, results, not_assessed)
    # The strictest release route: an exemption level, a NORM level or a disposal class is no route.
    worst = strictest({name: r for name, r in results.items() if is_route(name)})
    if args.json:
        document = {
            "material": inventory.name,
            "kind": inventory.kind,
            "results": {name: result.to_dict() for name, result in results.items()},
            "not_assessed": not_assessed,
            "strictest": None if worst is None else worst.limit_set,
        }
        print(json.dumps(document, indent=2, allow_nan=False))
        return 0
    if args.csv:
        emit(args, ASSESS, [result_record(name, results.get(name), velmora.get_limit_set(name).units,
                                          velmora.get_limit_set(name).purpose, not_assessed.get(name))
                            for name in names])
        return 0

    print(describe(material, inventory.name, inventory.what))
    print()
    print(assessment_table(names, results, not_assessed))
    notes = []
    if any(r.uncovered for r in results.values()):
        notes.append("A set judges only the nuclides it lists: 'no limit' is the share of the activity it has no "
                     "limit (and no catch-all) for, which its index leaves out.")
    if not_assessed:
        notes.append(f"{count(len(not_assessed), 'set')} not assessed{option_hint(material, not_assessed)}.")
    print("\n" + "\n".join(notes) + "\n" if notes else "")
    if worst is None:
        print("No release (clearance) set was assessed: the table gives each set's verdict, the disposal sets "
              "as classes (within or beyond).")
        return 0
    print("The strictest release route (the largest index over threshold):")
    print(worst)
    return 0


def command_classify(parser: argparse.ArgumentParser, args: argparse.Namespace) -> int:
    inventory = read_inventory(args.file, args.kind, args.material, args.step)
    material = build(parser, args, inventory)
    try:
        material.density
    except InsufficientDataError:
        parser.error("the 10 CFR 61.55 class is read from limits in Ci/m3, which need the density: give it with "
                     "--density (g/cm3), or give atom densities, from which it follows")
    try:
        nrc = velmora.nrc_classification(material, metal=args.metal)
        uk = velmora.uk_waste_category(material)
    except UnknownNuclideError as error:
        inventory.fail(inventory.where.get(error.name), message(error))
    except velmora.Error as error:
        refuse(inventory, None, error, material, args.density, args.volume)
    if structured(args):
        emit(args, CLASSIFY, [classification_record(nrc, uk)], single=True)
        return 0
    print(describe(material, inventory.name, inventory.what))
    print()
    print(classification(nrc, uk, args.metal))
    return 0


def classification_record(nrc: Any, uk: Any) -> dict[str, Any]:
    """The class and the category with their reasons and sums (the UK's in Bq/g)."""
    return {"nrc_class": nrc.waste_class, "nrc_reason": nrc.reason, "nrc_long_lived": nrc.long_lived,
            "nrc_short_a": nrc.short_a, "nrc_short_b": nrc.short_b, "nrc_short_c": nrc.short_c,
            "uk_category": uk.category, "uk_reason": uk.reason, "uk_alpha_bq_per_g": uk.alpha,
            "uk_beta_gamma_bq_per_g": uk.beta_gamma, "uk_tritium_and_c14_bq_per_g": uk.tritium_and_c14,
            "uk_total_bq_per_g": uk.total}


def command_cool(parser: argparse.ArgumentParser, args: argparse.Namespace) -> int:
    [name] = set_names(parser, [args.set])
    limit_set = velmora.get_limit_set(name)
    unit, samples = read_series(args.file, args.kind, args.material)
    check_options(parser, args, args.kind or DEFAULT_KIND)
    series: dict[float, Material] = {}
    results: list[ClearanceResult] = []
    for sample in samples:
        material = sample.inventory.material(args.density, args.volume, sample.where)
        try:
            result = velmora.clearance_index(material, name, metal=args.metal)
        except InsufficientDataError as error:
            parser.error(f"{name} cannot be assessed: {short_reason(message(error))}{option_hint(material, [name])}")
        except UnknownNuclideError as error:
            sample.inventory.fail(sample.where, message(error))
        except velmora.Error as error:
            refuse(sample.inventory, sample.where, error, material, args.density, args.volume)
        if not math.isfinite(result.index):
            sample.inventory.fail(sample.where, f"the index is {result.index}: the amounts are beyond "
                                                         "any physical range")
        series[sample.time] = material
        results.append(result)
    if structured(args):
        try:
            clear = velmora.time_to_clear(series, name, allow_ingrowth=args.allow_ingrowth, metal=args.metal)
        except (NoVerdictError, IngrowthError):
            clear = None
        emit(args, COOL, [{"limit_set": name, "time_s": sample.time, "index": result.index,
                           "threshold": result.threshold, "uncovered_fraction": result.uncovered_fraction,
                           "verdict": result.verdict, "time_to_clear_s": clear}
                          for sample, result in zip(samples, results)])
        return 0
    scale = TIME_UNITS[unit]
    print(f"{named(args.file)} against {name} ({limit_set.units}, threshold {g(limit_set.threshold)})"
          f"{', activated metal' if args.metal else ''}")
    print()
    print(series_table([sample.time for sample in samples], results, unit))
    print()
    if any(r.uncovered for r in results):
        print(f"{name} judges only the nuclides it lists: 'no limit' is the share of the activity it has no "
              "limit (and no catch-all) for, which its index leaves out.")
    try:
        clear = velmora.time_to_clear(series, name, allow_ingrowth=args.allow_ingrowth, metal=args.metal)
    except NoVerdictError:
        where = next(s for s, r in zip(samples, results) if no_verdict(r))
        print(f"time to clear: none; {name} has no limit for any of the activity at {g(where.time / scale)} {unit}, "
              "so it gives no verdict")
        return 0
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
    uncovered = max(r.uncovered_fraction for s, r in zip(samples, results) if s.time >= clear or s is samples[-1])
    print(f"time to clear: {g(clear / scale)} {unit}" + (f" ({g(clear)} s)" if unit != "s" else "")
          + (f", judging only what {name} lists: from then on up to {percent(uncovered)} of the activity has no "
             "limit in it" if uncovered > 0 else ""))
    return 0
