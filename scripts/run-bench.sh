#!/usr/bin/env bash
# Benchmarks: the C++ core (Google Benchmark, Release build) and the Python
# module against the floor and radioactivedecay.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
.venv/bin/python -m pip install -q --disable-pip-version-check radioactivedecay
.venv/bin/cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_BENCH=ON >/dev/null
.venv/bin/cmake --build build/bench -j2
for b in build/bench/bench/bench_*; do "$b"; done
.venv/bin/python bench/bench_module.py
