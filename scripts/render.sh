#!/usr/bin/env bash
# The plug-in's main job: build both plug-ins, then play a short built-in phrase through the
# built Quorvel.vst3, loaded by the project's own small VST3 host, into out/quorvel-render.wav.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
mkdir -p out
# Rendering needs no network: the plug-in's update check goes to a closed local port, as in
# the tests, instead of asking the maker's server.
https_proxy=http://127.0.0.1:1 http_proxy=http://127.0.0.1:1 all_proxy=http://127.0.0.1:1 \
    ./build/quorvel_render out/quorvel-render.wav
