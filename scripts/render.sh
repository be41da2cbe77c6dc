#!/usr/bin/env bash
# The plug-in's main job: build both plug-ins, then play a short built-in phrase through the
# built Quorvel.vst3, loaded by the project's own small VST3 host, into out/quorvel-render.wav.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
mkdir -p out
./build/quorvel_render out/quorvel-render.wav
