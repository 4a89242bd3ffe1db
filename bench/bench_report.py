"""The clearance report of the example inventory, with cooling, and its parts.

    python bench/bench_report.py [--repeat N]

Times (median and least of N runs, in ms):
- report: velmora.report of examples/activated_steel.json against every
  registered set, with cooling, the page written to memory;
- its parts, each as report() does it: the assessment against every set, the
  proven clearance times of every set, the decayed inventories and the index
  series of the figure, the figure's SVG alone and the page's HTML from the
  computed values;
- report without cooling;
- a fresh interpreter that imports velmora and makes the report with cooling,
  above a bare interpreter: what `velmora report` costs beyond its start.
It checks that the report does not import matplotlib (the figure is written as
SVG directly).
"""

import argparse
import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

import velmora
from velmora._report import COOLING_POINTS, _cooling, _sections
from velmora._report._figure import Curve, cooling_figure
from velmora._report._html import page

EXAMPLE = Path(__file__).resolve().parent.parent / "examples" / "activated_steel.json"


def timed(call, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        times.append((time.perf_counter() - start) * 1e3)
    return statistics.median(times), min(times)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args(argv)
    inventory = json.loads(EXAMPLE.read_text())
    steel = velmora.Material(inventory["atoms"], density=inventory["density"], name=inventory["name"])
    names = list(velmora.limit_sets())
    report = velmora.report(steel)  # first use: the tables, the registry and the chain's cached terms
    results = report.results
    horizon = velmora.DEFAULT_CLEARANCE_HORIZON
    first = horizon * 1e-6
    grid = [first * (horizon / first) ** (k / (COOLING_POINTS - 1)) for k in range(COOLING_POINTS)]
    analysis = report.cooling
    curves = [Curve(n, [(t / velmora.SECONDS_PER_YEAR, i) for t, i in zip(analysis.grid, analysis.series[n])
                        if t > 0 and i > 0], results[n].threshold, None) for n in analysis.series]
    curves = [c for c in curves if c.points]

    rows = [
        ("report, with cooling", lambda: velmora.report(steel)),
        ("  assessment, every set", lambda: velmora.clearance_indices(steel, names)),
        ("  clearance times, every set", lambda: velmora.clearance_times(steel, list(results))),
        (f"  cooling series of {COOLING_POINTS} times", lambda: velmora.cooling_series(steel, grid)),
        ("  cooling analysis as report() does it", lambda: _cooling(steel, results, False, horizon, None, None)),
        ("  the figure's SVG", lambda: cooling_figure(curves, (grid[0] / velmora.SECONDS_PER_YEAR,
                                                               grid[-1] / velmora.SECONDS_PER_YEAR), "years", "x")),
        ("  the page's HTML", lambda: page(_sections.title(report), _sections.body(report))),
        ("report, without cooling", lambda: velmora.report(steel, cooling=False)),
    ]
    print(f"{inventory['name']}: {len(steel.nuclides)} nuclides, {len(names)} sets, "
          f"page {len(report.html) / 1024:.0f} KiB")
    print(f"{'':42} {'median ms':>10} {'least ms':>10}")
    for label, call in rows:
        median, least = timed(call, args.repeat)
        print(f"{label:42} {median:10.1f} {least:10.1f}")
    fresh = (f"import json, velmora; d = json.load(open({str(EXAMPLE)!r})); "
             "velmora.report(velmora.Material(d['atoms'], density=d['density'], name=d['name']))")
    bare = statistics.median(timed(lambda: subprocess.run([sys.executable, "-c", "pass"], check=True), 1)[0]
                             for _ in range(args.repeat))
    cold = statistics.median(timed(lambda: subprocess.run([sys.executable, "-c", fresh], check=True), 1)[0]
                             for _ in range(args.repeat))
    print(f"{'fresh interpreter: import and report':42} {cold - bare:10.1f}")
    print("matplotlib imported:", "matplotlib" in sys.modules)


if __name__ == "__main__":
    main()
