"""Import and first use of velmora in a fresh interpreter, for builds that link
the C++ runtime into velmora._core (static) or load it (dynamic).

    python bench/bench_import.py [NAME=BUILD_DIR ...]

Each BUILD_DIR is a CMake build with -DVELMORA_BUILD_PYTHON=ON (the extension
modules in BUILD_DIR/python); it is laid out as an importable package in
BUILD_DIR/import-stage. Without arguments it compares build/wheel (the release
build of scripts/build-wheel.sh: static) with build/bench-dynamic, a Release
build configured with -DVELMORA_STATIC_RUNTIME=OFF (scripts/run-bench.sh makes
both).

For each build, the median wall time over fresh interpreters, above a bare one
(`python -c pass`), of:
- import: `import velmora`;
- first use: import, one half-life, the list of limit sets and one clearance
  index of a small material (the embedded tables and the registry built);
- limit-set file: import and load_limit_sets of one shipped file, which
  imports velmora._json and with it the JSON parser's shared library and the
  C++ runtime that library needs: the cost of loading them.
It also prints the size of each extension module.
"""

import os
import statistics
import subprocess
import sys
import timeit
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
LIMITS = ROOT / "core/data/limits/iaea.json"
STEPS = {
    "import": "import velmora",
    "first use": "import velmora; velmora.half_life('Co60'); velmora.limit_sets(); "
                 "velmora.clearance_index(velmora.Material({'Co60': 1e12, 'Fe56': 1e24}), 'IAEA_GSR3_clearance')",
    "limit-set file": f"import velmora; velmora.load_limit_sets({str(LIMITS)!r})",
}
RUNS = 40


def stage(build):
    """An importable velmora package from the build's extension modules and the
    package's Python files."""
    package = build / "import-stage/velmora"
    package.mkdir(parents=True, exist_ok=True)
    for source in [*(ROOT / "python/velmora").iterdir(), *(build / "python").glob("_*.so")]:
        link = package / source.name
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(source.resolve())
    return package.parent


def wall(code, path):
    env = {**os.environ, "PYTHONPATH": str(path)} if path else os.environ
    command = [sys.executable, "-c", code]
    subprocess.run(command, check=True, env=env)  # the file cache warm
    times = []
    for _ in range(RUNS):
        start = timeit.default_timer()
        subprocess.run(command, check=True, env=env)
        times.append(timeit.default_timer() - start)
    return statistics.median(times)


def main(args):
    builds = dict(arg.split("=", 1) for arg in args) or {"static": "build/wheel", "dynamic": "build/bench-dynamic"}
    bare = wall("pass", None)
    print(f"bare interpreter: {bare * 1e3:.1f} ms (median of {RUNS}); each step below is the time above it")
    print(f"{'build':10} {'_core':>9} {'_json':>9}  " + "  ".join(f"{step:>14}" for step in STEPS))
    for name, directory in builds.items():
        build = (ROOT / directory).resolve()
        path = stage(build)
        sizes = [sum(f.stat().st_size for f in (build / "python").glob(f"{m}.*so")) for m in ("_core", "_json")]
        above = [(wall(code, path) - bare) * 1e3 for code in STEPS.values()]
        print(f"{name:10} {sizes[0] / 1e6:7.2f}MB {sizes[1] / 1e6:7.2f}MB  "
              + "  ".join(f"{ms:11.2f} ms" for ms in above))


if __name__ == "__main__":
    main(sys.argv[1:])
