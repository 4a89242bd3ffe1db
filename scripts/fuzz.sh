#!/usr/bin/env bash
# Fuzzes the core's readers of outside input with libFuzzer:
#
#   scripts/fuzz.sh SECONDS [TARGET...]     (targets: fuzz_nuclide fuzz_limits_json fuzz_chain_xml)
#
# Builds the targets with clang 19 under ASan and UBSan in build/fuzz (the
# VELMORA_FUZZ option), then for each target, one after another: replays every
# input under fuzz/regressions/<target>/, and fuzzes for SECONDS (0: replay
# only) on a copy of fuzz/corpus/<target>, so the committed corpus never
# grows. Fails when any target crashes, leaks, hangs, breaks one of its
# properties or draws a sanitizer report; the input that did it is left in
# build/fuzz-findings/<target>/ with the log beside it. See fuzz/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(fuzz_nuclide fuzz_limits_json fuzz_chain_xml)
if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh SECONDS [TARGET...]  (targets: ${all_targets[*]})" >&2
  exit 2
fi
seconds=$1
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for target in "${targets[@]}"; do
  [ -d "fuzz/corpus/$target" ] || { echo "no fuzz target $target (targets: ${all_targets[*]})" >&2; exit 2; }
done

# ---------------------------------------------------------------- set-up
# The project's own set-up provides CMake, Ninja and the libraries; clang 19
# and its runtimes (libFuzzer and the sanitizers) come from Debian.
[ -x .venv/bin/cmake ] || scripts/setup.sh
missing=()
for pkg in clang-19 libclang-rt-19-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
export PATH="$PWD/.venv/bin:$PATH"

# ---------------------------------------------------------------- build
build=build/fuzz
mkdir -p build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-19 \
  -DVELMORA_FUZZ=ON > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
echo "Building the fuzz targets in $build (log: $build.build.log)"
cmake --build "$build" -j2 --target "${targets[@]}" > "$build.build.log" 2>&1 || { tail -n 60 "$build.build.log"; exit 1; }

# ---------------------------------------------------------------- run
# A sanitizer report ends the run (the build does not recover from one);
# libFuzzer looks for leaks after inputs that allocated, and takes an input
# slower than 10 s for a hang.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1"
findings=build/fuzz-findings
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

max_len() {
  case "$1" in
    fuzz_nuclide) echo 128 ;;      # a name, or a table's cell
    *) echo 16384 ;;               # documents
  esac
}

failed=()
for target in "${targets[@]}"; do
  exe="$build/fuzz/$target"
  mkdir -p "$findings/$target"
  log="$findings/$target.log"
  options=(-timeout=10 -rss_limit_mb=2048 -artifact_prefix="$findings/$target/")

  regressions=()
  if [ -d "fuzz/regressions/$target" ]; then
    while IFS= read -r -d '' f; do regressions+=("$f"); done \
      < <(find "fuzz/regressions/$target" -type f ! -name '.*' -print0 | sort -z)
  fi
  if [ ${#regressions[@]} -gt 0 ]; then
    if ! "$exe" "${options[@]}" "${regressions[@]}" > "$log" 2>&1; then
      echo "$target: a regression input fails again:"
      grep -E '^Running: ' "$log" | tail -n 1 || true
      tail -n 40 "$log"
      failed+=("$target")
      continue
    fi
  fi

  if [ "$seconds" -eq 0 ]; then
    echo "$target: ${#regressions[@]} regression inputs pass"
    continue
  fi
  corpus="$work/$target"
  cp -r "fuzz/corpus/$target" "$corpus"
  touch "$work/$target.start"
  status=0
  "$exe" "${options[@]}" -max_total_time="$seconds" -max_len="$(max_len "$target")" \
    -dict="fuzz/$target.dict" -print_final_stats=1 "$corpus" > "$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true)
  if [ "$status" -ne 0 ]; then
    echo "$target: FOUND A FAULT after ${runs:-?} runs (exit $status); the report:"
    grep -E '==fuzz==|ERROR: |SUMMARY: |runtime error|Test unit written' "$log" | head -n 20 || true
    echo "  full log: $log"
    echo "  input(s): $(find "$findings/$target" -type f -newer "$work/$target.start" | tr '\n' ' ')"
    echo "  Keep the input as fuzz/regressions/$target/<what-it-is> once the fault is mended,"
    echo "  in fuzz/pending/$target/ until then."
    failed+=("$target")
  else
    echo "$target: ${seconds} s, ${runs:-?} runs, ${coverage:-no coverage reported}, ${#regressions[@]} regression inputs: nothing found"
  fi
done

echo "fuzzing: $((${#targets[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
