#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
Scripts/setup.sh
Scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
