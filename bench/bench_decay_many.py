"""decay_many on one thread against its floor and against decaying each
component alone, in one run.

    OPENBLAS_NUM_THREADS=1 python bench/bench_decay_many.py [components] [nuclides]

The components are activation inventories: `components` rows (2000 by
default) of `nuclides` nuclides (1500) below bismuth, every one with a
half-life over a minute the tables know and stable ones for the rest,
amounts drawn log-uniform over twenty decades; and the same again with the
65 longest-lived actinium to californium nuclides added. Each is
decayed to ten cooling times from a minute to a thousand years.

- floor: SciPy's sparse product, one CSR operator per time (what one atom of
  each nuclide becomes, taken from decay_many of the unit inventories)
  applied to the same rows, the rows laid out as the product likes them;
- decay_many with threads=1;
- Material.decay for each component and time, timed on a sample of
  components and scaled to all of them.

Both sides run on one thread (hold NumPy's BLAS to one thread with
OPENBLAS_NUM_THREADS=1). It prints the processor time of each and the
ratios.
"""

import sys
import time

import numpy as np
import scipy.sparse

import velmora

SYMBOLS = ("H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn Ga Ge As Se "
           "Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm Eu Gd Tb Dy "
           "Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U Np Pu Am Cm Bk Cf").split()

YEAR = 3.15576e7
TIMES = [60.0, 3600.0, 86400.0, 30 * 86400.0, YEAR, 10 * YEAR, 30 * YEAR, 100 * YEAR, 300 * YEAR, 1000 * YEAR]


def best(fn, repeat=3):
    """The least processor time of `repeat` calls of `fn`, and its last result."""
    kept = []
    result = None
    for _ in range(repeat):
        start = time.process_time()
        result = fn()
        kept.append(time.process_time() - start)
    return min(kept), result


def known(lowest_z, highest_z, keep):
    """Every nuclide the default tables know with an atomic number in the
    range, metastable states among them, for which keep(half_life) holds
    (the half-life None for a stable one)."""
    data = velmora.default_decay_data()
    found = []
    for z, symbol in enumerate(SYMBOLS, 1):
        if not lowest_z <= z <= highest_z:
            continue
        for a in range(z, 300):
            for name in (f"{symbol}{a}", f"{symbol}{a}m1"):
                if data.knows(name) and keep(data.half_life(name)):
                    found.append(velmora.normalise(name))
    return found


def activation(count, rng):
    """`count` nuclides below bismuth: every one with a half-life over a
    minute, then stable ones (which activated materials hold too) for the rest."""
    light = known(1, 82, lambda half_life: half_life is not None and half_life > 60.0)
    rng.shuffle(light)
    stable = known(1, 82, lambda half_life: half_life is None)
    rng.shuffle(stable)
    chosen = light[:count] + stable[:max(0, count - len(light))]
    return sorted(chosen, key=velmora.atomic_number)


def actinides(count):
    data = velmora.default_decay_data()
    heavy = known(89, 98, lambda half_life: half_life is not None and half_life > 60.0)
    return sorted(heavy, key=lambda n: -data.half_life(n))[:count]


def floor_operators(names, times):
    """The CSR operator of each time: row i, column j the amount of nuclide i
    that one atom of names[j] becomes."""
    out, unit = velmora.decay_many(names, np.eye(len(names)), times, threads=1)
    return out, [scipy.sparse.csr_matrix(unit[t].T) for t in range(len(times))]


def run(label, names, components, rng):
    rows = 10.0 ** rng.uniform(0.0, 20.0, (components, len(names)))
    out, operators = floor_operators(names, TIMES)
    nnz = sum(op.nnz for op in operators)
    columns = np.ascontiguousarray(rows.T)

    floor, _ = best(lambda: [op @ columns for op in operators])
    ours, (_, amounts) = best(lambda: velmora.decay_many(names, rows, TIMES, threads=1))
    # The floor and decay_many agree, but for what the floor loses below 1e-280.
    check = operators[4] @ columns
    assert np.allclose(amounts[4].T, check, rtol=1e-12, atol=1e-280)

    sample = min(components, 10)
    start = time.process_time()
    for r in range(sample):
        material = velmora.Material.from_atom_counts(dict(zip(names, rows[r])))
        for t in TIMES:
            material.decay(t)
    loop = (time.process_time() - start) * components / sample

    print(f"{label}: {components} components x {len(names)} nuclides -> {len(out)} nuclides, "
          f"{len(TIMES)} times, {nnz / len(TIMES):.0f} operator entries per time")
    print(f"  floor (SciPy CSR product)  {floor:9.3f} s")
    print(f"  decay_many, threads=1      {ours:9.3f} s   {ours / floor:6.2f} x the floor")
    print(f"  Material.decay per row     {loop:9.3f} s   {loop / ours:6.0f} x decay_many (from {sample} rows)")


def main():
    components = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1500
    rng = np.random.default_rng(7)
    light = activation(count, rng)
    run("activation", light, components, rng)
    run("with actinides", light + actinides(65), components, rng)


if __name__ == "__main__":
    main()
