"""Assess an inventory file: python examples/assess.py examples/activated_steel.json

The file is a JSON object with "atoms" (nuclide name to atom count), and
optionally "name" and "density" (g/cm3).
"""

import json
import sys

import velmora

YEAR = velmora.SECONDS_PER_YEAR  # s


def load(path):
    with open(path, encoding="utf-8") as f:
        inventory = json.load(f)
    return velmora.Material(inventory["atoms"], density=inventory.get("density"),
                            name=inventory.get("name", ""))


def show_every_set(results):
    # A set can only judge the nuclides it lists: "no limit" is the share of
    # the activity the set has no limit (and no catch-all) for.
    print(f"{'limit set':30} {'units':6} {'index':>11} {'threshold':>9}  {'clearable':9} {'no limit':>8}")
    for name, r in results.items():
        print(f"{name:30} {r.units:6} {r.index:11.4g} {r.threshold:9g}  {'yes' if r.clearable else 'no':9} "
              f"{r.uncovered_fraction:8.1%}")
    print()


def main(path):
    material = load(path)
    print(f"{material.name}: {material.mass:.1f} g at {material.density} g/cm3, "
          f"{material.activity('Bq/g'):.4g} Bq/g in {len(material.nuclides)} nuclides\n")

    results = velmora.clearance_indices(material)
    show_every_set(results)

    # The set the material is furthest from meeting, in full.
    strictest = max(results.values(), key=lambda r: r.index / r.threshold)
    print("The strictest applicable set:")
    print(strictest)
    print()

    print("Classification:")
    print(f"  10 CFR 61.55: {velmora.nrc_waste_class(material)}")
    print(f"  UK: {velmora.uk_waste_category(material)}")
    print()

    # When it clears, route by route: the inventory decayed with its
    # daughters growing in, from now to 1000 years.
    # A set that has no limit for any of the activity meets the material with
    # an index of 0: it gives no verdict, and is no route, now or later.
    without_verdict = [name for name, r in results.items() if r.uncovered_fraction >= 1 and not r.out_of_scope]

    print("Cooling time from which each route clears (decay with ingrowth, up to 1000 years):")
    times = {name: t for name, t in velmora.clearance_times(material).items() if name not in without_verdict}
    for name, t in sorted(times.items(), key=lambda item: (item[1] is None, item[1])):
        when = "not within 1000 years" if t is None else "now" if t == 0 else f"{t / YEAR:.1f} years"
        print(f"  {name:30} {when}")
    print()

    routes = velmora.clearable_routes(material)
    print("Clearable routes, best margin first:")
    for name in routes:
        if name in without_verdict:
            continue
        r = results[name]
        note = f"  ({r.uncovered_fraction:.1%} of the activity has no limit here)" if r.uncovered else ""
        print(f"  {name:30} index {r.index:.3g} of {r.threshold:g}{note}")
    if all(name in without_verdict for name in routes):
        print("  none")
    if without_verdict:
        print(f"No verdict (no limit for any of the activity): {', '.join(without_verdict)}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "examples/activated_steel.json")
