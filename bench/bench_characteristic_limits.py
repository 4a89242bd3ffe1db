"""The characteristic limits' two figures, in one run.

    python bench/bench_characteristic_limits.py

- The analytic limits of 10^6 counting measurements at once (arrays in,
  arrays out): gross counts around the background (a mix of effects
  recognised and not), 5 % to 30 % uncertainty of w. The median of a few runs.
- The Monte Carlo evaluation of one measurement with 10^5 draws (the worked
  alpha-counting example), the median of a few runs.
"""

import math
import statistics
import time

import numpy as np

from velmora import characteristic_limits

ITEMS = 1_000_000
DRAWS = 100_000
RUNS = 5


def median_time(call) -> float:
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main() -> None:
    rng = np.random.default_rng(1)
    background = rng.poisson(4000, ITEMS)
    gross = rng.poisson(rng.uniform(380, 700, ITEMS))
    w = rng.uniform(0.01, 0.1, ITEMS)
    u_w = w * rng.uniform(0.05, 0.3, ITEMS)

    def many() -> None:
        characteristic_limits(gross, 1000.0, background, 10_000.0, w, u_w)

    result = characteristic_limits(gross, 1000.0, background, 10_000.0, w, u_w)
    print(f"analytic, {ITEMS:.0e} items ({result.recognised.mean():.0%} recognised): "
          f"{median_time(many) * 1e3:.0f} ms")

    w_1a = 1 / (0.5 * 0.3 * 0.6)
    u_1a = w_1a * math.sqrt(0.01 ** 2 + 0.05 ** 2 + (0.115470054 / 0.6) ** 2)

    def drawn() -> None:
        characteristic_limits(2591, 360, 41782, 7200, w_1a, u_1a, method="monte-carlo", draws=DRAWS, seed=1)

    print(f"Monte Carlo, one item, {DRAWS:.0e} draws: {median_time(drawn) * 1e3:.0f} ms")


if __name__ == "__main__":
    main()
