"""The waste plan of a facility, timed: python bench/bench_plan.py [--components 1000 10000] [--times 20]

Synthetic activated-steel components (40 activation products over a stable matrix,
log-uniform activities), a plan against every registered set with both
classifications at --times cooling times from 0 to 100 years, against its floor:
decay_many of the same rows to the same times plus assess_many of each time's rows.
Prints, for each --components: the plan's time without the per-component searches
(clearance times and class changes) and its ratio to the floor, the time per
component and time (flat when the plan grows linearly), the searches' own cost on a
sample, and the peak memory of the plan in a child process against its inputs plus
outputs. With --dask, the plan on a local cluster of one and of two worker
processes (one thread each), and the speed-up of the second.
Nothing here is asserted: the figures are for reading.
"""

import argparse
import json
import subprocess
import sys
import time

import numpy as np

import velmora

MATRIX = {"Fe56": 0.0770, "Fe54": 0.0049, "Cr52": 0.0148, "Ni58": 0.0055, "Mn55": 0.0017, "C12": 0.0003}
PRODUCTS = ("H3", "C14", "Cl36", "Ca41", "Ca45", "Na22", "Sc46", "Cr51", "Mn54", "Fe55", "Fe59", "Co57", "Co58",
            "Co60", "Ni59", "Ni63", "Zn65", "Sr90", "Y90", "Zr95", "Nb94", "Nb95", "Mo93", "Tc99", "Ag108_m1",
            "Ag110_m1", "Sb124", "Sb125", "Ba133", "Cs134", "Cs137", "Sm151", "Eu152", "Eu154", "Eu155", "Hf181",
            "Ta182", "W185", "Ir192", "Hg203")
NUCLIDES = PRODUCTS + tuple(MATRIX)


def rows(count, seed=1):
    """Atoms of `count` components of 1 cm3 of steel each, with activities of 1e-3 to 1e5 Bq/g."""
    rng = np.random.default_rng(seed)
    out = np.empty((count, len(NUCLIDES)))
    grams = 7.9
    for j, name in enumerate(PRODUCTS):
        bq = 10.0 ** rng.uniform(-3, 5, count) * grams
        out[:, j] = bq / velmora.decay_constant(name)
    for j, density in enumerate(MATRIX.values(), start=len(PRODUCTS)):
        out[:, j] = density * 1e24
    return out


def components(matrix):
    return [{"name": f"c{i}", "material": velmora.Material.from_atom_counts(dict(zip(NUCLIDES, row)), density=7.9),
             "mass": 1e6} for i, row in enumerate(matrix)]


def times(count):
    return [0.0] + list(np.geomspace(86400.0, 100 * velmora.SECONDS_PER_YEAR, count - 1))


def floor(matrix, grid, threads):
    started = time.perf_counter()
    out, amounts = velmora.decay_many(NUCLIDES, matrix, grid, threads=threads)
    for at in np.asarray(amounts):
        velmora.assess_many(out, np.ascontiguousarray(at), kind="atoms", density=7.9, threads=threads,
                            clearable=True)
    return time.perf_counter() - started


def timed_plan(items, grid, threads, **options):
    started = time.perf_counter()
    velmora.plan(items, grid, threads=threads, **options)
    return time.perf_counter() - started


CHILD = """
import json, sys, tracemalloc
sys.path.insert(0, {here!r})
import bench_plan as b, numpy as np, velmora
matrix = b.rows({count})
items = b.components(matrix)
grid = b.times({times})
velmora.plan(items[:8], grid, threads={threads}, transitions=False)  # first use: imports and tables
tracemalloc.start()  # NumPy reports its arrays to it too
result = velmora.plan(items, grid, threads={threads}, transitions=False)
_, peak = tracemalloc.get_traced_memory()
outputs = result.indices.nbytes + result.verdict_codes.nbytes + 2 * 8 * len(result.times) * len(result.components)
print(json.dumps({{"peak": peak, "inputs": matrix.nbytes, "outputs": outputs}}))
"""


def memory(count, times_count, threads):
    here = __file__.rsplit("/", 1)[0]
    run = subprocess.run([sys.executable, "-c", CHILD.format(here=here, count=count, times=times_count,
                                                              threads=threads)],
                         capture_output=True, text=True, check=True)
    return json.loads(run.stdout.strip().splitlines()[-1])


def dask_speedup(items, grid):
    from distributed import Client, LocalCluster

    out = {}
    for workers in (1, 2):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            timed_plan(items[:64], grid, 1, transitions=False, client=client)  # the workers warm up
            out[workers] = timed_plan(items, grid, 1, transitions=False, client=client)
    return out


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--components", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--times", type=int, default=20)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--search-sample", type=int, default=50, help="components timed with the searches")
    parser.add_argument("--memory", action="store_true", help="measure the peak memory in a child process")
    parser.add_argument("--dask", action="store_true", help="one and two local Dask worker processes")
    args = parser.parse_args(argv)
    grid = times(args.times)
    sets = len(velmora.limit_sets())
    print(f"{len(NUCLIDES)} nuclides a component, {args.times} times, {sets} sets, both classifications, "
          f"threads={args.threads}")
    print(f"{'components':>10} {'plan s':>8} {'floor s':>8} {'ratio':>6} {'us per row':>10}")
    for count in args.components:
        matrix = rows(count)
        items = components(matrix)
        base = floor(matrix, grid, args.threads)
        spent = timed_plan(items, grid, args.threads, transitions=False)
        print(f"{count:>10} {spent:>8.2f} {base:>8.2f} {spent / base:>6.2f} {spent / count / args.times * 1e6:>10.2f}",
              flush=True)
    sample = components(rows(args.search_sample, seed=2))
    without = timed_plan(sample, grid, args.threads, transitions=False)
    with_searches = timed_plan(sample, grid, args.threads)
    print(f"searches (clearance times of every route, class changes): "
          f"{(with_searches - without) / len(sample) * 1e3:.1f} ms a component")
    if args.memory:
        for count in args.components:
            m = memory(count, args.times, args.threads)
            used = m["peak"]
            print(f"memory, {count} components: peak allocated {used / 2**20:.0f} MiB, inputs plus outputs "
                  f"{(m['inputs'] + m['outputs']) / 2**20:.0f} MiB, ratio {used / (m['inputs'] + m['outputs']):.2f}")
    if args.dask:
        count = max(args.components)
        got = dask_speedup(components(rows(count)), grid)
        print(f"dask, {count} components: one worker {got[1]:.2f} s, two {got[2]:.2f} s, "
              f"speed-up {got[1] / got[2]:.2f}")


if __name__ == "__main__":
    main()
