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
    # the activity the set has no limit (and no catch-all) for. Each set says
    # what it is for: release (clearance), exemption, disposal class or NORM.
    print(f"{'limit set':30} {'for':10} {'units':6} {'index':>11} {'threshold':>9}  {'verdict':14} {'no limit':>8}")
    for name, r in results.items():
        purpose = velmora.get_limit_set(name).purpose
        print(f"{name:30} {purpose:10} {r.units:6} {r.index:11.4g} {r.threshold:9g}  {r.verdict:14} "
              f"{r.uncovered_fraction:8.1%}")
    print()


def main(path):
    material = load(path)
    print(f"{material.name}: {material.mass:.1f} g at {material.density} g/cm3, "
          f"{material.activity('Bq/g'):.4g} Bq/g in {len(material.nuclides)} nuclides\n")

    results = velmora.clearance_indices(material)
    show_every_set(results)

    # The release route the material is furthest from meeting, in full.
    routes_now = {name: r for name, r in results.items() if velmora.get_limit_set(name).purpose == "clearance"}
    strictest = max(routes_now.values(), key=lambda r: r.index / r.threshold)
    print("The strictest release route:")
    print(strictest)
    print()

    # The disposal limits are classes, not routes: within or beyond them.
    print("Classification:")
    print(f"  10 CFR 61.55: {velmora.nrc_waste_class(material)}")
    print(f"  UK: {velmora.uk_waste_category(material)}")
    for name, r in results.items():
        if velmora.get_limit_set(name).purpose == "disposal" and r.verdict != "no verdict":
            print(f"  {name}: {'within' if r.clearable else 'exceeds'} its limits "
                  f"(sum of fractions {r.index:.4g})")
    print()

    # When it clears, route by route: the inventory decayed with its
    # daughters growing in, from now to 1000 years. A set that has no limit
    # for any of the activity gives no verdict and no time: clearance_times
    # lists it apart, in no_verdict.
    times = velmora.clearance_times(material, list(routes_now))
    print("Cooling time from which each release route clears (decay with ingrowth, up to 1000 years):")
    for name, t in sorted(times.items(), key=lambda item: (item[1] is None, item[1])):
        when = "not within 1000 years" if t is None else "now" if t == 0 else f"{t / YEAR:.1f} years"
        print(f"  {name:30} {when}")
    if times.no_verdict:
        print(f"  no verdict (no limit for any of the activity): {', '.join(times.no_verdict)}")
    print()

    # The release routes it meets now; a set with no verdict is never among them.
    routes = velmora.clearable_routes(material)
    print("Clearable routes, best margin first:")
    for name in routes:
        r = results[name]
        note = f"  ({r.uncovered_fraction:.1%} of the activity has no limit here)" if r.uncovered else ""
        print(f"  {name:30} index {r.index:.3g} of {r.threshold:g}{note}")
    if not routes:
        print("  none")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "examples/activated_steel.json")
