"""Assess an inventory file: python examples/assess.py examples/activated_steel.json

The file is a JSON object with "atoms" (nuclide name to atom count), and
optionally "name" and "density" (g/cm3).
"""

import json
import sys

import velmora


def show_names(spellings):
    print("Nuclide names as written, and as velmora reads them:")
    for text in spellings:
        print(f"  {text!r:14} -> {velmora.normalise(text)}")
    print()


def show_catalogue():
    print("Shipped limit sets by jurisdiction:")
    by_jurisdiction = {}
    for name in velmora.limit_sets():
        limit_set = velmora.get_limit_set(name)
        by_jurisdiction.setdefault(limit_set.jurisdiction, []).append(limit_set)
    for jurisdiction, sets in sorted(by_jurisdiction.items()):
        print(f"  {jurisdiction}")
        for s in sets:
            print(f"    {s.name:30} {s.units:6} {len(s):4} nuclides  {s.label}")
    print()


def show_activities(material):
    per_gram = material.activity("Bq/g", by_nuclide=True)
    per_cm3 = material.activity("Bq/cm3", by_nuclide=True)
    print(f"{material.name}: {material.mass:.1f} g, {material.density} g/cm3")
    print(f"  {'nuclide':10} {'Bq/g':>12} {'Bq/cm3':>12}")
    for nuclide, value in sorted(per_gram.items(), key=lambda item: -item[1]):
        if value > 0:
            print(f"  {nuclide:10} {value:12.4g} {per_cm3[nuclide]:12.4g}")
    print(f"  {'total':10} {material.activity('Bq/g'):12.4g} {material.activity('Bq/cm3'):12.4g}")


def main(path):
    with open(path, encoding="utf-8") as f:
        inventory = json.load(f)
    show_names(["Co-60", "co 60", "Ag-108m", "Sr-90+", "U238"])
    show_catalogue()
    material = velmora.Material(
        inventory["atoms"], density=inventory.get("density"), name=inventory.get("name", "")
    )
    show_activities(material)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "examples/activated_steel.json")
