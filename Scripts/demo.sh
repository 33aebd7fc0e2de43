#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the product's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
Scripts/setup.sh
Scripts/build.sh build
build/bin/dvtool --help
