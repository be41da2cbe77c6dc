#!/usr/bin/env bash
# Builds everything and runs every test. Editor tests need a display: they get a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
jobs="${QUORVEL_JOBS:-$(nproc)}"
cd build

# Every test runs in a process of its own, and each one that touches a component opens a
# connection to the display. By default Xvfb resets itself whenever its last client leaves,
# and the reset closes every connection it accepted meanwhile: a test that connects just
# then loses its display (or, writing to the closed socket, dies of SIGPIPE), depending on
# which other tests happened to finish at that moment. -noreset keeps the server as it is
# for the whole run.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure -j "$jobs" --timeout 600
