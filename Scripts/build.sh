#!/usr/bin/env bash
# Configures and builds one build folder: Scripts/build.sh FOLDER [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths relative to the checkout, so a fresh clone elsewhere still finds its objects in ccache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
folder=$1
shift
cmake -S . -B "$folder" -G Ninja "$@" >/dev/null
cmake --build "$folder" -j "$(nproc)"
