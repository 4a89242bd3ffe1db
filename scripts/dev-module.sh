#!/usr/bin/env bash
# Builds velmora._core into a build directory of its own and lays out an
# importable package there, without installing anything:
#   scripts/dev-module.sh build/py  &&  PYTHONPATH=build/py/stage .venv/bin/python -m pytest tests
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/py}
cd "$root"
py=${PYTHON:-.venv/bin/python}
cmake=$(dirname "$py")/cmake
[ -x "$cmake" ] || cmake=cmake
"$cmake" -S . -B "$build" -G Ninja -DVELMORA_BUILD_PYTHON=ON -DVELMORA_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$(realpath "$py")" > "$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
"$cmake" --build "$build" -j2 --target _core _json
mkdir -p "$build/stage/velmora"
for f in python/velmora/*; do ln -sf "$root/$f" "$build/stage/velmora/"; done
ln -sf "$root/$build"/python/_*.so "$build/stage/velmora/"
