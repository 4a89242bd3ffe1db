"""assess_many on one thread against its floor, in one run.

    OPENBLAS_NUM_THREADS=1 python bench/bench_batch.py [rows] [nuclides]

The floor is what no batch assessment can beat: the amounts converted to
activities by one scaling per column, then every index as one NumPy matrix
product by the inverse limits. Both sides run on one thread (hold NumPy's
BLAS to one thread with OPENBLAS_NUM_THREADS=1, or the floor uses every core).

The materials are `rows` rows of a random inventory of `nuclides` nuclides
the default tables know, actinides among them, assessed against every
registered set. Two kinds of rows:

- "scaled": every row the same inventory scaled, so every row takes the same
  daughter decisions;
- "random": every amount drawn afresh, so each row takes its own.

It prints the processor time of a call, per material x nuclide x set, and
its ratio to the floor's.

Then a steel case, `--steel` alone: 1500 nuclides drawn from every nuclide
with a half-life over a minute, log-uniform atom densities from 1e-14 to
1e-4 atom/b-cm beside Fe56, Cr52 and Ni58 at steel's, 400 rows each cell
scaled by 10^U(-1, 1), against every set; it prints assess_many against the
floor `rows @ inverse` (atom densities straight into a nuclides x sets
matrix), and clearance_indices of one row per nuclide and set against
assess_many per cell: each call right after a batch's (cold caches), one call
after another (as a loop over materials makes them), and the first and second
calls for a list of nuclides no call has met before.
"""

import os
import random
import sys
import time

import numpy as np

import velmora
from bench_module import matmul_floor

SYMBOLS = ("H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn Ga Ge As Se "
           "Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm Eu Gd Tb Dy "
           "Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U Np Pu Am Cm Bk Cf "
           "Es Fm Md No Lr").split()


def best(fns, repeat=21):
    """The least processor time of one call of each of `fns`, the calls taken
    in turn. Both sides run on one thread, so the process's processor time is
    that thread's, and a machine busy with other work does not inflate it."""
    times = [[] for _ in fns]
    for _ in range(repeat):
        for fn, kept in zip(fns, times):
            start = time.process_time()
            fn()
            kept.append(time.process_time() - start)
    return [min(kept) for kept in times]


def nuclides(count, rng):
    """`count` nuclides the default tables know, in random order, every
    thorium to curium nuclide with a half-life over a day among them."""
    data = velmora.default_decay_data()
    names = [f"{symbol}{a}" for z, symbol in enumerate(SYMBOLS, 1) for a in range(z, 300)]
    known = [n for n in names if data.knows(n)]
    heavy = [n for n in known if 90 <= velmora.atomic_number(n) <= 96 and (data.half_life(n) or 1e300) > 86400.0]
    light = [n for n in known if n not in set(heavy)]
    rng.shuffle(light)
    chosen = heavy + light[:count - len(heavy)]
    rng.shuffle(chosen)
    return chosen


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 400
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1500
    rng = random.Random(20)
    np_rng = np.random.default_rng(20)
    names = nuclides(count, rng)
    n = len(names)
    sets = velmora.limit_sets()

    base = np.array([rng.uniform(1e10, 1e24) for _ in names])
    scaled = np.ascontiguousarray(base * np.exp(-np.arange(rows) / 300.0)[:, None])
    drawn = np.ascontiguousarray(10.0 ** np_rng.uniform(10.0, 24.0, size=(rows, n)))

    # The floor: Bq/g as one scaling, then every index as one matrix product.
    scale, inverse = matmul_floor(names, sets)

    cells = rows * n * len(sets)
    print(f"assess_many on one thread: {rows} materials x {n} nuclides x {len(sets)} sets "
          f"(OPENBLAS_NUM_THREADS={os.environ.get('OPENBLAS_NUM_THREADS', 'unset')})")
    option_sets = ({}, {"metal": True}, {"exclude_daughters": False})
    for label, amounts in (("scaled", scaled), ("random", drawn)):
        calls = [lambda: (amounts * scale) @ inverse]
        calls += [lambda o=o: velmora.assess_many(names, amounts, kind="atoms", density=7.9, threads=1, **o)
                  for o in option_sets]
        floor, *ours = best(calls)
        for options, one in zip(option_sets, ours):
            extra = ", ".join(f"{k}={v}" for k, v in options.items()) or "defaults"
            print(f"  {label:6} rows, {extra:23}: {one * 1e3:8.2f} ms, {one / cells * 1e9:5.2f} ns per cell, "
                  f"{one / floor:5.1f}x the floor")
        print(f"  {label:6} rows, floor (amounts * scale) @ inverse: {floor * 1e3:8.2f} ms, "
              f"{floor / cells * 1e9:5.2f} ns per cell")

def radioactive(rng):
    """Every nuclide the default tables know with a half-life over 60 s,
    ground states and isomers, each once, in random order."""
    data = velmora.default_decay_data()
    names = [f"{symbol}{a}{m}" for z, symbol in enumerate(SYMBOLS, 1) for a in range(z, 300)
             for m in ("", "m", "m2", "m3")]
    known = sorted({velmora.normalise(n) for n in names if data.knows(n) and (data.half_life(n) or 0.0) > 60.0})
    rng.shuffle(known)
    return known


def steel(rows=400, count=1500):
    rng = random.Random(60)
    np_rng = np.random.default_rng(60)
    drawn = radioactive(rng)[:count]
    names = drawn + ["Fe56", "Cr52", "Ni58"]
    base = np.concatenate([10.0 ** np_rng.uniform(-14.0, -4.0, size=len(drawn)), [0.07, 0.015, 0.006]])
    amounts = np.ascontiguousarray(base * 10.0 ** np_rng.uniform(-1.0, 1.0, size=(rows, len(names))))
    sets = velmora.limit_sets()
    inverse = np_rng.uniform(0.0, 1.0, size=(len(drawn), len(sets)))
    floor_rows = np.ascontiguousarray(amounts[:, :len(drawn)])
    material = velmora.Material.from_atom_densities(dict(zip(names, amounts[0])))

    floor, batch, single = best([
        lambda: floor_rows @ inverse,
        lambda: velmora.assess_many(names, amounts, kind="atom_densities", threads=1),
        lambda: velmora.clearance_indices(material),
    ], repeat=11)
    cells = rows * len(names) * len(sets)
    per_cell = batch / cells
    per_pair = single / (len(names) * len(sets))
    print(f"\nsteel: {rows} rows x {len(names)} nuclides x {len(sets)} sets, atom densities, one thread")
    print(f"  assess_many:            {batch * 1e3:8.2f} ms, {per_cell * 1e9:5.2f} ns per cell, "
          f"{batch / floor:5.1f}x the floor")
    print(f"  floor rows @ inverse:   {floor * 1e3:8.2f} ms")
    print(f"  clearance_indices:      {single * 1e3:8.2f} ms per material, {per_pair * 1e9:5.2f} ns per "
          f"nuclide and set, {per_pair / per_cell:5.1f}x assess_many per cell (each call after a batch's)")
    # As a loop over materials calls it: one call after another, the best of
    # many (the calls above each follow a batch, which leaves the caches cold).
    [alone] = best([lambda: velmora.clearance_indices(material)], repeat=201)
    per_pair = alone / (len(names) * len(sets))
    print(f"  clearance_indices:      {alone * 1e3:8.2f} ms per material, {per_pair * 1e9:5.2f} ns per "
          f"nuclide and set, {per_pair / per_cell:5.1f}x assess_many per cell (one call after another)")

    # The first call for a layout (nuclides and half-lives) no earlier call
    # has met, and the second, which makes ready the plans later calls
    # reuse: each material leaves out another of the drawn nuclides, so each
    # is new, and each is timed on those two calls alone.
    fresh = [velmora.Material.from_atom_densities({n: a for n, a in zip(names, amounts[0]) if n != left_out})
             for left_out in drawn[:11]]
    first, second = (min(times) for times in zip(*(best([lambda m=m: velmora.clearance_indices(m)] * 2, repeat=1)
                                                  for m in fresh)))
    for label, taken in (("first call for its nuclides", first), ("second call for its nuclides", second)):
        per = taken / ((len(names) - 1) * len(sets))
        print(f"  clearance_indices, {label}: {taken * 1e3:8.2f} ms per material, {per * 1e9:5.2f} ns per "
              f"nuclide and set, {per / per_cell:5.1f}x assess_many per cell")


if __name__ == "__main__":
    if sys.argv[1:] == ["--steel"]:
        steel()
    else:
        main()
        steel()
