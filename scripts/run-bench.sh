#!/usr/bin/env bash
# Benchmarks: the C++ core (Google Benchmark, Release build), the Python
# module against the floor and radioactivedecay, import and first use with
# the C++ runtime linked in or loaded, and decay against
# radioactivedecay and OpenMC's CRAM48 (compared only where openmc is
# installed; it is no dependency of velmora: see bench/bench_decay_peers.py).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
.venv/bin/python -m pip install -q --disable-pip-version-check radioactivedecay
.venv/bin/cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_BENCH=ON >/dev/null
.venv/bin/cmake --build build/bench -j2
for b in build/bench/bench/bench_*; do "$b"; done
.venv/bin/python bench/bench_module.py
.venv/bin/python bench/bench_vector.py
.venv/bin/python bench/bench_decay_peers.py
.venv/bin/python bench/bench_report.py
# The readers of OpenMC's and FISPACT-II's outputs against h5py's and pypact's own reads.
.venv/bin/python bench/bench_readers.py
# Import and first use with the C++ runtime linked in (build/wheel, the release
# build of scripts/setup.sh) against a build that loads it.
.venv/bin/cmake -S . -B build/bench-dynamic -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_PYTHON=ON \
  -DVELMORA_STATIC_RUNTIME=OFF -DPython_EXECUTABLE="$(realpath .venv/bin/python)" >/dev/null
.venv/bin/cmake --build build/bench-dynamic -j2 --target _core _json
.venv/bin/python bench/bench_import.py
