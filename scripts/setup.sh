#!/usr/bin/env bash
# Prepares this machine for velmora: the Debian packages it builds with (only
# those missing), a virtual environment .venv with the Python tools, and the
# velmora package itself built and installed into .venv from this tree.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for pkg in g++ libsimdjson-dev libexpat1-dev libgtest-dev libbenchmark-dev clang-19 libclang-rt-19-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
dpkg -s valgrind >/dev/null 2>&1 || missing+=(valgrind)  # the memcheck run of scripts/run-tests.sh
dpkg -s chromium >/dev/null 2>&1 || missing+=(chromium)  # opens the HTML report as a reader would, in the tests
python3 -c 'import venv, ensurepip' >/dev/null 2>&1 || missing+=(python3-venv)
python3 -c 'import os, sysconfig; raise SystemExit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' \
  || missing+=(python3-dev)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

python3 -c 'import sys; raise SystemExit(sys.version_info < (3, 11))' \
  || { echo "velmora needs Python 3.11 or later as python3" >&2; exit 1; }
[ -x .venv/bin/python ] || python3 -m venv .venv
.venv/bin/python -m pip install -q --disable-pip-version-check -r requirements-dev.txt

# Build the wheel (abi3) and install it; build/wheel keeps the build for the next run.
.venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation --force-reinstall --no-deps \
  -Cbuild-dir=build/wheel -Ccmake.define.VELMORA_WERROR=ON .
