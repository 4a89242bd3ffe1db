"""The nuclide vectors' two figures, in one run.

    python bench/bench_vector.py

- key_limits over every registered set for a 200-nuclide vector (every set
  served: a density and a volume are given), the first call and then the
  median of repeated calls, which a vector answers from its cache.
- 10^5 measured items (one key with its uncertainty, some below the detection
  limit) assessed through a 200-nuclide vector against one set, against
  assess_many on the implied materials built beforehand (the same matrix of
  specific activities): the ratio of the two, the figure to keep within 2.
  The same with two keys and a chain (Sr90, Y90) tied across them, which needs
  each item's own slopes, is printed for reference.
"""

import statistics
import time

import numpy as np

import velmora
from velmora import NuclideVector

ITEMS = 100_000
SET = "StrlSchV_unrestricted"


def vector_of(size: int) -> NuclideVector:
    """The first `size` radionuclides the sets name, in name order, Co60, Cs137, Sr90 and Y90 among them."""
    names: set[str] = set()
    for name in velmora.limit_sets():
        names |= velmora.get_limit_set(name).covered_nuclides
    data = velmora.default_decay_data()
    known = sorted(n for n in names if data.knows(n) and velmora.is_radioactive(n))
    chosen = ["Co60", "Cs137", "Sr90", "Y90"]
    chosen += [n for n in known if n not in chosen][:size - len(chosen)]
    rng = np.random.default_rng(1)
    fractions = dict(zip(chosen, rng.uniform(0.01, 1.0, len(chosen))))
    fractions["Y90"] = fractions["Sr90"]
    return NuclideVector(fractions, uncertainties={n: 0.2 for n in chosen[1:]})


def best(call, repeat: int = 5) -> float:
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def main() -> None:
    vector = vector_of(200)
    options = dict(key="Co60", density=2.4, volume=2.0e5)
    start = time.perf_counter()
    first = vector.key_limits(**options)
    first_time = time.perf_counter() - start
    again = []
    for _ in range(200):
        start = time.perf_counter()
        vector.key_limits(**options)
        again.append(time.perf_counter() - start)
    served = sum(limit is not None for limit in first.values())
    print(f"key_limits, {len(vector.fractions)}-nuclide vector, {len(first)} sets ({served} with a limit): "
          f"first call {first_time * 1e3:.2f} ms, then {statistics.median(again) * 1e6:.0f} us (median)")

    rng = np.random.default_rng(2)
    co = rng.uniform(0.0, 0.2, ITEMS)
    u = 0.1 * co
    marks = rng.random(ITEMS) < 0.1
    u[marks] = 0.0
    ratios = vector.ratios(["Co60"])
    nuclides = list(ratios)
    implied = np.ascontiguousarray(np.outer(co, [ratio for _, ratio in ratios.values()]))
    through = best(lambda: vector.assess_many({"Co60": co}, SET, uncertainties={"Co60": u},
                                              below_detection_limit={"Co60": marks}))
    floor = best(lambda: velmora.assess_many(nuclides, implied, kind="specific_activities", sets=[SET]))
    print(f"{ITEMS} items, one key, against {SET}: through the vector {through:.3f} s, assess_many on the implied "
          f"materials {floor:.3f} s, ratio {through / floor:.2f}")

    cs = rng.uniform(0.0, 0.2, ITEMS)
    crossed = lambda: vector.assess_many({"Co60": co, "Cs137": cs}, SET, scaling={"Sr90": "Cs137", "Y90": "Co60"})
    print(f"{ITEMS} items, two keys and a chain across them: {best(crossed, 1):.3f} s")


if __name__ == "__main__":
    main()
