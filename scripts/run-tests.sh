#!/usr/bin/env bash
# Every test: the core's GoogleTest suite (warnings as errors, under
# AddressSanitizer and UndefinedBehaviorSanitizer, then under valgrind
# memcheck), the module's leak check, then the Python tests against the
# installed package; among them tests/test_packaging.py builds the release
# wheel and tries it in a new venv, and builds examples/cpp against the
# installed C++ package.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

cmake=.venv/bin/cmake
"$cmake" -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVELMORA_BUILD_TESTS=ON -DVELMORA_WERROR=ON -DVELMORA_SANITIZE=ON >/dev/null
"$cmake" --build build/tests -j2
.venv/bin/ctest --test-dir build/tests --output-on-failure -j2

# The core's tests once more under valgrind memcheck, from a build without the
# sanitizers (the two do not mix): a memory error or a definite leak fails, in
# the test programs and in the velmora_embed runs they start.
"$cmake" -S . -B build/valgrind -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVELMORA_BUILD_TESTS=ON -DVELMORA_WERROR=ON >/dev/null
"$cmake" --build build/valgrind -j2
memcheck() {
  local test=$1 log="build/valgrind/memcheck-${1##*/}.log"
  [ -f "$test" ] && [ -x "$test" ] || return 0
  valgrind -q --trace-children=yes --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
    --show-leak-kinds=definite "$test" --gtest_brief=1 >"$log" 2>&1 \
    || { cat "$log"; echo "valgrind memcheck failed: $test" >&2; return 1; }
}
export -f memcheck
# Two test programs at a time, one per core.
printf '%s\n' build/valgrind/core/tests/test_* | xargs -P 2 -I{} bash -c 'memcheck "$1"' _ {}
echo "valgrind memcheck: the core's tests are clean"

# Every public call and error path of the module, repeated: memory must not grow.
.venv/bin/python tools/leak_check.py --rounds 3000 --reports 10

# From outside the tree, so that only the installed package can be imported.
cd tests && ../.venv/bin/python -m pytest -q -p no:cacheprovider .

# ---------------------------------------------------------------- fuzzing
# Every libFuzzer target of fuzz/ (scripts/fuzz.sh, clang under ASan and
# UBSan), after its regression inputs: 30 s each in CI, a 5 s smoke run
# elsewhere.
cd ..  # back from tests/
if [ "${CI:-}" = true ]; then
  scripts/fuzz.sh 30
else
  scripts/fuzz.sh 5
fi
