"""The proven clearance times of a large activated inventory, timed: python bench/bench_clearance_times.py

Steel (Fe56, Cr52, Ni58 and the rest of its matrix) with 1037 nuclides drawn at
random from those of Z < 83 that have a half-life over 60 s, at 1e8 to 1e18
atoms each (log-uniform), and the 65 longest-lived nuclides of Z 89 to 98 the
decay data knows, at 1e12 atoms each: clearance_times over every registered
set on one thread, the best of a few runs, in wall-clock and in processor time
(which other work on a shared machine disturbs less). Nothing is asserted: the
figures are for reading.
"""

import time

import numpy as np

import velmora

STEEL = {"Fe56": 5.6e24, "Fe54": 3.6e23, "Fe57": 1.3e23, "Cr52": 1.2e24, "Cr53": 1.4e23, "Ni58": 4.6e23,
         "Ni60": 1.8e23, "Mn55": 1.4e23}


def inventory(rng):
    data = velmora.default_decay_data()
    light, heavy = [], []
    for z, symbol in enumerate(velmora.ELEMENTS[:98], 1):
        for a in range(z, 3 * z + 10):
            for name in (f"{symbol}{a}", f"{symbol}{a}m"):
                if not (velmora.is_valid(name) and data.knows(name)):
                    continue
                half_life = data.half_life(name)
                if half_life is None:
                    continue
                if z < 83 and half_life > 60.0:
                    light.append(velmora.normalise(name))
                elif 89 <= z <= 98:
                    heavy.append((half_life, velmora.normalise(name)))
    light = sorted(set(light) - set(STEEL))
    chosen = rng.choice(light, size=min(1037, len(light)), replace=False)
    atoms = dict(STEEL)
    atoms.update({str(name): float(10.0 ** rng.uniform(8, 18)) for name in chosen})
    atoms.update({name: 1e12 for _, name in sorted(set(heavy), reverse=True)[:65]})
    return atoms


def main():
    atoms = inventory(np.random.default_rng(7))
    material = velmora.Material.from_atom_counts(atoms, density=7.9)
    runs = [_timed(lambda: velmora.clearance_times(material, threads=1)) for _ in range(5)]
    times = velmora.clearance_times(material, threads=1)
    print(f"{len(atoms)} nuclides, {len(velmora.limit_sets())} sets, {len(times)} with a time, one thread")
    print(f"  clearance_times: {min(wall for wall, _ in runs) * 1e3:.1f} ms "
          f"({min(cpu for _, cpu in runs) * 1e3:.1f} ms of processor time)")


def _timed(call):
    """The wall-clock and processor seconds of one call."""
    wall, cpu = time.perf_counter(), time.process_time()
    call()
    return time.perf_counter() - wall, time.process_time() - cpu


if __name__ == "__main__":
    main()
