"""The readers of the activation codes' outputs against the plain reads they
are built on, on the fixtures the tests read (tests/data/fixtures,
or VELMORA_SHARED):

    python bench/bench_readers.py [--repeat N]

- OpenMC: reading the 3820-nuclide, 12-step depletion results and building
  every step's Material, against h5py's own read of the `number` dataset
  (opening the file included), and against the least any reader of the format
  must do: that read plus each nuclide's column index, an attribute of the
  nuclide's group (h5py's high-level access, as OpenMC's own reader does).
- FISPACT-II: reading each output and building every interval's Material,
  against pypact's parse of the same file.

Median and least of interleaved runs, and the ratio of the medians.
"""

import argparse
import os
import statistics
import sys
import time
import warnings
from pathlib import Path

import h5py
import pypact

from velmora.io import read_fispact, read_openmc_depletion

SHARED = Path(os.environ.get("VELMORA_SHARED") or Path(__file__).resolve().parents[1] / "tests" / "data")
FIXTURES = SHARED / "fixtures"


def h5py_number(path):
    with h5py.File(path, "r") as f:
        return f["number"][()]


def h5py_number_and_indices(path):
    with h5py.File(path, "r") as f:
        number = f["number"][()]
        indices = {name: int(group.attrs["atom number index"]) for name, group in f["nuclides"].items()}
        return number, indices


def velmora_openmc(path):
    results = read_openmc_depletion(path)
    return [results.material(key, step) for key in results.material_ids for step in range(len(results))]


def pypact_parse(path):
    with pypact.Reader(str(path)) as output:
        return output


def velmora_fispact(path):
    output = read_fispact(path)
    return [output.material(step) for step in range(len(output))]


def timed(calls, repeat):
    """{name: [seconds, ...]} of `repeat` interleaved rounds of each call."""
    times = {name: [] for name in calls}
    for _ in range(repeat):
        for name, call in calls.items():
            start = time.perf_counter()
            call()
            times[name].append(time.perf_counter() - start)
    return times


def report(title, calls, repeat, reference):
    times = timed(calls, repeat)
    base = statistics.median(times[reference])
    print(title)
    for name, seconds in times.items():
        median = statistics.median(seconds)
        print(f"  {name:44} median {median * 1e3:9.2f} ms  least {min(seconds) * 1e3:9.2f} ms  "
              f"{median / base:7.2f}x")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args(argv)
    if not FIXTURES.exists():
        sys.exit(f"{FIXTURES} is not there: the shared fixtures sit beside the repository")
    warnings.simplefilter("ignore")  # the uranium of test91 is all radioactive, and says so
    steel = FIXTURES / "openmc" / "activated_steel_depletion.h5"
    report(f"OpenMC {steel.name} (3820 nuclides, 12 steps), every step's Material:", {
        "h5py: number": lambda: h5py_number(steel),
        "h5py: number and each nuclide's index": lambda: h5py_number_and_indices(steel),
        "velmora: read_openmc_depletion and materials": lambda: velmora_openmc(steel),
    }, args.repeat, "h5py: number")
    for name in ("test31.out", "test91.out", "test127.out"):
        path = FIXTURES / "fispact" / name
        report(f"FISPACT-II {name}, every interval's Material:", {
            "pypact: parse": lambda: pypact_parse(path),
            "velmora: read_fispact and materials": lambda: velmora_fispact(path),
        }, max(1, args.repeat // 2) if name == "test127.out" else args.repeat, "pypact: parse")


if __name__ == "__main__":
    main()
