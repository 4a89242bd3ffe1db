"""Material construction and per-nuclide activities, against radioactivedecay.

    python bench/bench_material.py

Builds a Material from a dict of 1500 nuclides and asks for its activities in
Bq/g per nuclide, and does the same for the nuclides radioactivedecay knows,
in velmora and in radioactivedecay (Inventory, activities in Bq over the
total mass), printing the time per call of each and their ratio.
"""

import random
import timeit

import velmora


def best_per_call(fn, number):
    return min(timeit.repeat(fn, number=number, repeat=5)) / number


def velmora_names(count, rng):
    data = velmora.default_decay_data()
    names = [f"{symbol}{a}" for z, symbol in enumerate(SYMBOLS, 1) for a in range(z, 300)]
    known = [n for n in names if data.knows(n)]
    rng.shuffle(known)
    return known[:count]


SYMBOLS = ("H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn Ga Ge As Se "
           "Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm Eu Gd Tb Dy "
           "Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U Np Pu Am Cm Bk Cf "
           "Es Fm Md No Lr").split()


def main():
    rng = random.Random(7)
    names = velmora_names(1500, rng)
    atoms = {name: rng.uniform(1e10, 1e24) for name in names}

    def build_and_report():
        velmora.Material(atoms).activity("Bq/g", by_nuclide=True)

    material = velmora.Material(atoms)
    t_build = best_per_call(lambda: velmora.Material(atoms), 50)
    t_activity = best_per_call(lambda: material.activity("Bq/g", by_nuclide=True), 50)
    t_both = best_per_call(build_and_report, 50)
    print(f"velmora, {len(atoms)} nuclides:")
    print(f"  Material(dict)                      {t_build * 1e6:9.1f} us")
    print(f"  activity('Bq/g', by_nuclide=True)   {t_activity * 1e6:9.1f} us")
    print(f"  both                                {t_both * 1e6:9.1f} us")

    try:
        import radioactivedecay as rd
    except ImportError:
        print("radioactivedecay is not installed: pip install radioactivedecay")
        return
    rd_names = set(rd.DEFAULTDATA.nuclides)
    common = {}
    for name, count in atoms.items():
        symbol, mass, level = velmora.parse(name)
        rd_name = f"{symbol}-{mass}" + {0: "", 1: "m", 2: "n"}.get(level, "?")
        if rd_name in rd_names:
            common[name] = (rd_name, count)
    ours = {name: count for name, (_, count) in common.items()}
    theirs = {rd_name: count for rd_name, count in common.values()}

    def velmora_call():
        return velmora.Material(ours).activity("Bq/g", by_nuclide=True)

    def rd_call():
        inventory = rd.Inventory(theirs, "num")
        total_g = sum(inventory.masses("g").values())
        return {n: a / total_g for n, a in inventory.activities("Bq").items()}

    t_ours = best_per_call(velmora_call, 20)
    t_theirs = best_per_call(rd_call, 3)
    print(f"\nsame {len(common)} nuclides, build and Bq/g per nuclide:")
    print(f"  velmora            {t_ours * 1e6:11.1f} us")
    print(f"  radioactivedecay   {t_theirs * 1e6:11.1f} us")
    print(f"  ratio (radioactivedecay / velmora): {t_theirs / t_ours:.0f}x")


if __name__ == "__main__":
    main()
