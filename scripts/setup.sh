#!/usr/bin/env bash
# Installs every system package that building and testing Quorvel needs (Debian 12).
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache patch
    juce-modules-source nlohmann-json3-dev libeigen3-dev
    libgtest-dev
    xvfb xauth fonts-dejavu-core
    # gsettings and its desktop schemas: without an XSETTINGS manager (Xvfb) JUCE asks
    # gsettings for the theme and the display scale, and the tests exercise that path
    libglib2.0-bin gsettings-desktop-schemas
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ "${#missing[@]}" -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
