"""The module's speed, as ratios against the floor and against a peer, in one run.

    python bench/bench_module.py

- Building a Material from a dict of 1500 nuclides and asking for its
  activities, against the simplest Python work over the same dict (a dict
  comprehension that multiplies every value), which no extension can beat.
- The activity of a built material per nuclide.
- The same inventory in radioactivedecay (Inventory, activities in Bq over the
  total mass), on the nuclides both libraries know.
- The clearance assessment of the same material against one set and against
  every registered set, and against the five US tables next to the same sums
  written in plain Python (a dict of limits per set and a loop over the
  nuclides, as users write them by hand).
- assess_many over 2000 materials of the same 1500 nuclides against every
  registered set, per material x nuclide x set, on one thread and on every
  core, against the floor (the activities times a matrix of inverse limits:
  one NumPy matrix product) and against a Python loop of Material and
  clearance_indices per material.
- clearance_indices over every registered set, per nuclide and set, with its
  result objects, against assess_many's cost per material x nuclide x set on
  one thread, on the same inventory: the random one above and the activation
  inventories below.
- Decay with ingrowth: Material.decay of a 1500-nuclide activation inventory
  (nuclides up to bismuth, then the same with 65 actinides added), a 50-time
  cooling_series and the proven clearance_times over every registered set on
  one thread, and radioactivedecay's Inventory.decay on the nuclides both
  know.
- First use: a fresh interpreter that imports velmora, asks one half-life and
  lists the limit sets, against a bare interpreter.
"""

import random
import statistics
import subprocess
import sys
import timeit

import velmora

SYMBOLS = velmora.ELEMENTS


def matmul_floor(names, sets):
    """The simplest form of the batch: atoms times these scales are Bq/g, and Bq/g
    times this matrix of inverse limits (nuclides x sets) every set's index, with
    no daughters, catch-alls or per-gram limits."""
    import numpy as np

    inverse = np.zeros((len(names), len(sets)))
    for j, name in enumerate(sets):
        limits = velmora.get_limit_set(name).limits
        for i, nuclide in enumerate(names):
            if nuclide in limits:
                inverse[i, j] = 1.0 / limits[nuclide]
    return np.array([velmora.decay_constant(k) for k in names]) / 1e3, inverse


def best_per_call(fn, number, repeat=7):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def inventory(count, rng):
    """Atom counts of `count` nuclides the default tables know, in random order."""
    data = velmora.default_decay_data()
    names = [f"{symbol}{a}" for z, symbol in enumerate(SYMBOLS, 1) for a in range(z, 300)]
    known = [n for n in names if data.knows(n)]
    rng.shuffle(known)
    return {name: rng.uniform(1e10, 1e24) for name in known[:count]}


def first_use(runs=30):
    """Median wall time of a fresh interpreter with and without velmora's first use."""
    bare = [sys.executable, "-c", "pass"]
    used = [sys.executable, "-c",
            "import velmora; velmora.half_life('Co60'); velmora.limit_sets()"]

    def wall(command):
        times = []
        for _ in range(runs):
            start = timeit.default_timer()
            subprocess.run(command, check=True)
            times.append(timeit.default_timer() - start)
        return statistics.median(times)

    wall(used)  # warm the file cache
    return wall(bare), wall(used)


US_SETS = ["Fetter", "NRC_long", "NRC_short_A", "NRC_short_B", "NRC_short_C"]


def by_hand(atoms, density, half_lives, masses, sets):
    """The US indices in plain Python: activities from the atom counts, then a
    dict of limits per set (per-gram limits through the density, the Class A
    700 Ci/m3 for short-lived nuclides) and a loop over the nuclides."""
    grams = sum(n * masses[k] for k, n in atoms.items()) / velmora.AVOGADRO
    to_ci_m3 = density * 1e6 / velmora.BECQUEREL_PER_CURIE
    ci_m3 = {k: n * (0.6931471805599453 / half_lives[k] if half_lives[k] else 0.0) / grams * to_ci_m3
             for k, n in atoms.items()}
    indices = {}
    for name, limits, per_gram, dynamic in sets:
        index = 0.0
        for nuclide, activity in ci_m3.items():
            if activity <= 0.0:
                continue
            if nuclide in per_gram:
                limit = per_gram[nuclide] * density * 1e-3
            elif nuclide in limits:
                limit = limits[nuclide]
            elif dynamic and half_lives[nuclide] and half_lives[nuclide] < 157788000.0:
                limit = 700.0
            else:
                continue
            index += activity / limit
        indices[name] = index
    return indices


def assessment(atoms):
    material = velmora.Material(atoms, density=7.9)
    n = len(atoms)
    count = len(velmora.limit_sets())
    one = best_per_call(lambda: velmora.clearance_index(material, "StrlSchV_unrestricted"), 50)
    every = best_per_call(lambda: velmora.clearance_indices(material), 20)
    us = best_per_call(lambda: velmora.clearance_indices(material, US_SETS), 50)

    half_lives = {k: velmora.half_life(k) for k in atoms}
    masses = {k: velmora.atomic_mass(k) for k in atoms}
    sets = []
    for name in US_SETS:
        s = velmora.get_limit_set(name)
        sets.append((name, s.limits, s.limits_per_gram, s.dynamic_rule is not None))
    hand = best_per_call(lambda: by_hand(atoms, 7.9, half_lives, masses, sets), 5)
    ours = {k: r.index for k, r in velmora.clearance_indices(material, US_SETS).items()}
    theirs = by_hand(atoms, 7.9, half_lives, masses, sets)
    agree = all(abs(ours[k] - theirs[k]) <= 1e-9 * max(abs(theirs[k]), 1e-300) for k in US_SETS)

    print(f"\nclearance assessment, {n} nuclides at 7.9 g/cm3:")
    row("clearance_index, StrlSchV_unrestricted", one)
    row(f"clearance_indices, all {count} registered sets", every)
    print(f"  per nuclide and set: {every / (n * count) * 1e9:.2f} ns")
    row("clearance_indices, the five US tables", us)
    row("the same five sums by hand in Python", hand)
    print(f"  by hand / velmora: {hand / us:.0f}x (indices agree: {agree})")


def many(atoms, rows=2000):
    import os

    import numpy as np

    names = list(atoms)
    n = len(names)
    sets = velmora.limit_sets()
    base = np.array([atoms[k] for k in names])
    amounts = base * np.exp(-np.arange(rows) / 300.0)[:, None]
    one = best_per_call(lambda: velmora.assess_many(names, amounts, kind="atoms", density=7.9, threads=1), 1, 3)
    every = best_per_call(lambda: velmora.assess_many(names, amounts, kind="atoms", density=7.9), 1, 3)

    # The floor: Bq/g as one scaling, then every index as one matrix product.
    scale, inverse = matmul_floor(names, sets)
    floor = best_per_call(lambda: (amounts * scale) @ inverse, 1, 3)

    loop_rows = 20
    loop = best_per_call(lambda: [velmora.clearance_indices(velmora.Material(dict(zip(names, r)), density=7.9))
                                  for r in amounts[:loop_rows]], 1, 3) * rows / loop_rows
    cells = rows * n * len(sets)
    print(f"\nassess_many: {rows} materials x {n} nuclides x {len(sets)} sets:")
    row("one thread", one, floor)
    row(f"every core ({os.cpu_count()})", every, floor)
    row("floor: (amounts * scale) @ inverse_limits", floor)
    row("Material and clearance_indices per material", loop, floor)
    print(f"  per material x nuclide x set: {one / cells * 1e9:.2f} ns on one thread, "
          f"{every / cells * 1e9:.2f} ns on every core ({one / every:.2f}x)")
    print(f"  the loop / assess_many on one thread: {loop / one:.0f}x")


def against_batch(label, atoms, rows=400):
    """clearance_indices of one material over every set, per nuclide and set,
    against assess_many per cell on rows of the same nuclides."""
    import numpy as np

    names = list(atoms)
    n = len(names)
    count = len(velmora.limit_sets())
    material = velmora.Material(atoms, density=7.9)
    every = best_per_call(lambda: velmora.clearance_indices(material), 20)
    amounts = np.array([atoms[k] for k in names]) * np.exp(-np.arange(rows) / 300.0)[:, None]
    batch = best_per_call(lambda: velmora.assess_many(names, amounts, kind="atoms", density=7.9, threads=1), 1, 3)
    one = every / (n * count)
    cell = batch / (rows * n * count)
    print(f"  {label:34} {one * 1e9:6.2f} ns  {cell * 1e9:6.2f} ns  {one / cell:5.1f}x")


def activation_inventory(count, rng, actinides):
    """Atom counts of `count` nuclides an activation code reports for activated
    metal: nuclides up to bismuth with half-lives over a second, or stable,
    and with `actinides` the 65 long-lived actinides of uranium impurities
    (thorium to curium, half-lives over a day) added to them."""
    data = velmora.default_decay_data()
    light = []
    for z, symbol in enumerate(SYMBOLS[:83], 1):
        for a in range(z, 3 * z + 10):
            for name in (f"{symbol}{a}", f"{symbol}{a}m"):
                if velmora.is_valid(name) and data.knows(name):
                    half_life = data.half_life(name)
                    if half_life is None or half_life > 1.0:
                        light.append(velmora.normalise(name))
    heavy = []
    if actinides:
        for symbol in ("Th", "Pa", "U", "Np", "Pu", "Am", "Cm"):
            for a in range(225, 252):
                name = f"{symbol}{a}"
                if data.knows(name) and (data.half_life(name) or 1e300) > 86400.0:
                    heavy.append(name)
    light = sorted(set(light))
    rng.shuffle(light)
    names = light[:count] + heavy
    return {name: rng.uniform(1e10, 1e24) for name in names}


def ingrowth(rng):
    year = 365.25 * 86400.0
    print("\ndecay with ingrowth, 1500-nuclide activation inventories at 7.9 g/cm3:")
    for actinides in (False, True):
        atoms = activation_inventory(1500, rng, actinides)
        material = velmora.Material(atoms, density=7.9)
        what = f"+{len(atoms) - 1500} actinides" if actinides else "up to bismuth"
        one = best_per_call(lambda: material.decay(10 * year), 3, 3)
        times = [year * 10 ** (k / 10 - 2) for k in range(50)]
        series = best_per_call(lambda: velmora.cooling_series(material, times), 1, 3)
        clear = best_per_call(lambda: velmora.clearance_times(material, threads=1), 1, 3)
        # The same with the radioactive amounts a billion times smaller, so
        # that most sets clear within the horizon, each after its own
        # crossing: every crossing is found and proven.
        data = velmora.default_decay_data()
        weak = velmora.Material({k: v * 1e-9 if data.is_radioactive(k) else v for k, v in atoms.items()},
                                density=7.9)
        crossing = best_per_call(lambda: velmora.clearance_times(weak, threads=1), 1, 3)
        crossings = sum(1 for t in velmora.clearance_times(weak).values() if t)
        row(f"Material.decay, {what}", one)
        row(f"cooling_series, 50 times, {what}", series)
        row(f"clearance_times, 1 thread, {what}", clear)
        row(f"  the same, {crossings} sets crossing", crossing)
    try:
        import radioactivedecay as rd
    except ImportError:
        print("  radioactivedecay is not installed: pip install radioactivedecay")
        return
    atoms = activation_inventory(1500, rng, True)
    known = set(rd.DEFAULTDATA.nuclides)
    ours, theirs = {}, {}
    for name, count in atoms.items():
        symbol, mass, level = velmora.parse(name)
        rd_name = f"{symbol}-{mass}" + {0: "", 1: "m", 2: "n"}.get(level, "?")
        if rd_name in known:
            ours[name] = count
            theirs[rd_name] = count
    material = velmora.Material(ours)
    inventory = rd.Inventory(theirs, "num")
    t_ours = best_per_call(lambda: material.decay(10 * year), 3, 3)
    t_theirs = best_per_call(lambda: inventory.decay(10 * year, "s"), 1, 3)
    print(f"  the {len(ours)} nuclides both know, decayed 10 years:")
    row("velmora Material.decay", t_ours)
    row(f"radioactivedecay {rd.__version__} Inventory.decay", t_theirs)
    print(f"  radioactivedecay / velmora: {t_theirs / t_ours:.0f}x")


def row(label, seconds, floor=None):
    ratio = f"  {seconds / floor:5.2f}x the floor" if floor else ""
    print(f"  {label:44} {seconds * 1e6:9.1f} us{ratio}")


def main():
    rng = random.Random(7)
    atoms = inventory(1500, rng)
    n = len(atoms)
    material = velmora.Material(atoms)

    floor = best_per_call(lambda: {k: x * 2.0 for k, x in atoms.items()}, 200)
    build = best_per_call(lambda: velmora.Material(atoms), 100)
    total = best_per_call(lambda: material.activity("Bq/g"), 2000)
    by_nuclide = best_per_call(lambda: material.activity("Bq/g", by_nuclide=True), 200)
    both = best_per_call(lambda: velmora.Material(atoms).activity("Bq/g", by_nuclide=True), 100)

    print(f"velmora {velmora.__version__}, {n} nuclides")
    row("floor: {k: x * 2.0 for k, x in d.items()}", floor)
    row("Material(dict)", build, floor)
    row("activity('Bq/g') of a built material", total, floor)
    row("activity('Bq/g', by_nuclide=True)", by_nuclide, floor)
    row("Material(dict) then by_nuclide activities", both, floor)
    print(f"  activity per nuclide on a built material: {total / n * 1e9:.2f} ns")

    try:
        import radioactivedecay as rd
    except ImportError:
        print("\nradioactivedecay is not installed: pip install radioactivedecay")
    else:
        known = set(rd.DEFAULTDATA.nuclides)
        ours, theirs = {}, {}
        for name, count in atoms.items():
            symbol, mass, level = velmora.parse(name)
            rd_name = f"{symbol}-{mass}" + {0: "", 1: "m", 2: "n"}.get(level, "?")
            if rd_name in known:
                ours[name] = count
                theirs[rd_name] = count

        def rd_call():
            inv = rd.Inventory(theirs, "num")
            grams = sum(inv.masses("g").values())
            return {k: a / grams for k, a in inv.activities("Bq").items()}

        t_ours = best_per_call(lambda: velmora.Material(ours).activity("Bq/g", by_nuclide=True), 50)
        t_theirs = best_per_call(rd_call, 3, repeat=3)
        print(f"\nthe {len(ours)} nuclides both know, build and Bq/g per nuclide:")
        row("velmora", t_ours)
        row(f"radioactivedecay {rd.__version__}", t_theirs)
        print(f"  radioactivedecay / velmora: {t_theirs / t_ours:.0f}x")

    assessment(atoms)
    print(f"\nclearance_indices (all sets, with its results) per nuclide and set against assess_many per cell:")
    print(f"  {'inventory':34} {'one':>9}  {'batch':>9}  {'ratio':>6}")
    against_batch(f"random, {n} nuclides", atoms)
    for actinides in (False, True):
        activated = activation_inventory(1500, random.Random(11), actinides)
        against_batch(f"activation, {len(activated)} nuclides", activated)
    many(atoms)
    ingrowth(rng)

    bare, used = first_use()
    print("\nfirst use (import, first half-life, first limit_sets()), median of fresh interpreters:")
    print(f"  bare interpreter {bare * 1e3:6.1f} ms, with velmora {used * 1e3:6.1f} ms: "
          f"{(used - bare) * 1e3:.2f} ms above the bare start")


if __name__ == "__main__":
    main()
