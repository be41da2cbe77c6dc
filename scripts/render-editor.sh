#!/usr/bin/env bash
# Renders the editor at its initial 360 x 649 (effect on, effect off, footswitch held, settings
# open without and with an update) into build/editor-snapshots/, for a person to look at.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
./build/tests/quorvel_tests --gtest_filter='EditorTest.RendersSnapshotsForALook'
ls -1 build/editor-snapshots/*.png
