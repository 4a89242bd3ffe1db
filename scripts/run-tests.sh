#!/usr/bin/env bash
# Every test: the core's GoogleTest suite (warnings as errors, under
# AddressSanitizer and UndefinedBehaviorSanitizer), then the Python tests
# against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

cmake=.venv/bin/cmake
"$cmake" -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVELMORA_BUILD_TESTS=ON -DVELMORA_WERROR=ON -DVELMORA_SANITIZE=ON >/dev/null
"$cmake" --build build/tests -j2
.venv/bin/ctest --test-dir build/tests --output-on-failure -j2

# From outside the tree, so that only the installed package can be imported.
cd tests && ../.venv/bin/python -m pytest -q -p no:cacheprovider .

# ---------------------------------------------------------------- fuzzing
# Every libFuzzer target of fuzz/ (scripts/fuzz.sh, clang under ASan and
# UBSan), after its regression inputs: 60 s each in CI, a 5 s smoke run
# elsewhere.
cd ..  # back from tests/
if [ "${CI:-}" = true ]; then
  scripts/fuzz.sh 60
else
  scripts/fuzz.sh 5
fi
