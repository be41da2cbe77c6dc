#!/usr/bin/env bash
# Builds everything and runs every test. Editor tests need a display: they get a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
jobs="${QUORVEL_JOBS:-$(nproc)}"
cd build
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$jobs" --timeout 600
