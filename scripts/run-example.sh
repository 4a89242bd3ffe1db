#!/usr/bin/env bash
# Assesses the example inventory (examples/activated_steel.json).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
.venv/bin/python examples/assess.py examples/activated_steel.json
