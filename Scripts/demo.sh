#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the product's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
Scripts/setup.sh
Scripts/build.sh build

# The wizard, against the sandbox folder (the default platform).
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    build/bin/DraveloSetup
else
    echo "demo: no display (DISPLAY and WAYLAND_DISPLAY are empty): the wizard runs offscreen for 5 s"
    echo "demo: to see and click it here, run: QT_QPA_PLATFORM=vnc:size=709x325 build/bin/DraveloSetup"
    status=0
    QT_QPA_PLATFORM=offscreen timeout 5 build/bin/DraveloSetup || status=$?
    if [ "$status" -ne 124 ]; then
        exit "$status"
    fi
    QT_QPA_PLATFORM=offscreen build/bin/WizardTests --gtest_filter='*Screenshot*' | grep '^screenshot:'
    echo "demo: the wizard started and was stopped; pictures of its pages are listed above"
fi
