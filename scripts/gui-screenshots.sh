#!/usr/bin/env bash
# Draws every window of qelvox-gui built so far, with an example input, into
# build/screenshots/ (one PNG per window, named after it), under Xvfb, so
# that the program can be looked at without a display.
#   scripts/gui-screenshots.sh [examples/NAME.qlvi]
set -euo pipefail
cd "$(dirname "$0")/.."
input=${1:-examples/brass-tube.qlvi}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j8 --target qelvox_gui_screenshots qelvox_gui_logo >/dev/null
# The controls page is pictured after a run on the test suite's database.
[ -f build/tests/qelvoxdata-test.h5 ] || ctest --test-dir build -R '^build_test_database$' >/dev/null
mkdir -p build/screenshots
G_DEBUG=fatal-warnings xvfb-run -a -s "-screen 0 1920x1080x24" \
  build/tests/bin/qelvox_gui_screenshots build/screenshots "$PWD/$input"
