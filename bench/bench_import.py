"""Import and first use of velmora in a fresh interpreter, for builds that link
the C++ runtime into velmora._core (static) or load it (dynamic).

    python bench/bench_import.py [NAME=BUILD_DIR ...]

Each BUILD_DIR is a CMake build with -DVELMORA_BUILD_PYTHON=ON (the extension
modules in BUILD_DIR/python); it is laid out as an importable package in
BUILD_DIR/import-stage. NAME=installed is the package this interpreter has
installed. Without arguments it compares build/wheel (the release build of
scripts/build-wheel.sh: static) with build/bench-dynamic, a Release build
configured with -DVELMORA_STATIC_RUNTIME=OFF (scripts/run-bench.sh makes
both), and the installed package.

For each build, the wall time of a fresh interpreter above a bare one
(`python -c pass`), median and least of interleaved runs, of:
- import: `import velmora`;
- first use: import, one half-life, the list of limit sets and one clearance
  index of a small material (the embedded tables and the registry built);
- limit-set file: import and load_limit_sets of one shipped file, which
  imports velmora._json and with it the JSON parser's shared library and the
  C++ runtime that library needs: the cost of loading them.
It also prints the size of each extension module.
"""

import importlib.util
import os
import random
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
RUNS = 100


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


def measure(commands, rounds):
    """Wall times of each command over `rounds` rounds, each round running every
    command once in a shuffled order, so that a busy machine slows all alike."""
    times = {key: [] for key in commands}
    for key, (command, env) in commands.items():
        subprocess.run(command, check=True, env=env)  # the file cache warm
    order = list(commands)
    for _ in range(rounds):
        random.shuffle(order)
        for key in order:
            command, env = commands[key]
            start = timeit.default_timer()
            subprocess.run(command, check=True, env=env)
            times[key].append(timeit.default_timer() - start)
    return times


def main(args):
    builds = dict(arg.split("=", 1) for arg in args) or {"static": "build/wheel", "dynamic": "build/bench-dynamic",
                                                          "installed": "installed"}
    # Bytecode caches written, as an installed package has them.
    base = {k: v for k, v in os.environ.items() if k != "PYTHONDONTWRITEBYTECODE"}
    commands = {("bare", ""): ([sys.executable, "-c", "pass"], base)}
    sizes = {}
    for name, directory in builds.items():
        if directory == "installed":
            modules, env = Path(importlib.util.find_spec("velmora").origin).parent, base
        else:
            build = (ROOT / directory).resolve()
            modules, env = build / "python", {**base, "PYTHONPATH": str(stage(build))}
        sizes[name] = [sum(f.stat().st_size for f in modules.glob(f"{m}.*so")) for m in ("_core", "_json")]
        for step, code in STEPS.items():
            commands[(name, step)] = ([sys.executable, "-c", code], env)
    times = measure(commands, RUNS)
    bare = times[("bare", "")]
    print(f"bare interpreter: median {statistics.median(bare) * 1e3:.1f} ms, least {min(bare) * 1e3:.1f} ms "
          f"({RUNS} rounds); each step is the time above it, median / least")
    print(f"{'build':8} {'_core':>8} {'_json':>8}  " + "".join(f"{step:>18}" for step in STEPS))
    for name in builds:
        cells = []
        for step in STEPS:
            t = times[(name, step)]
            cells.append(f"{(statistics.median(t) - statistics.median(bare)) * 1e3:7.2f} / {(min(t) - min(bare)) * 1e3:5.2f}")
        print(f"{name:8} {sizes[name][0] / 1e6:6.2f}MB {sizes[name][1] / 1e6:6.2f}MB  "
              + "".join(f"{cell:>18}" for cell in cells) + " ms")


if __name__ == "__main__":
    main(sys.argv[1:])
