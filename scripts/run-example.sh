#!/usr/bin/env bash
# Builds QEL-VOX, builds the physics database once when it is absent, and
# runs an example simulation from examples/ (default: the first one).
# Usage: scripts/run-example.sh [examples/NAME.qlvi]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"

stage=build/stage
database=$stage/share/qelvox/qelvoxdata.h5
if [ ! -f "$database" ]; then
  echo "Building the physics database (once; a few minutes)..."
  "$stage/bin/qelvox-db" "$database"
fi

example=${1:-$(ls examples/*.qlvi | head -n 1)}
name=$(basename "$example" .qlvi)
mkdir -p build/examples
cp "$example" build/examples/
cd build/examples
# The output file is the one the input names; the side files carry the
# example's name: NAME_<order>.spe, NAME.csv, NAME.svg and NAME.html.
../stage/bin/qelvox --verbose \
  --spe-file="$name" --csv-file="$name.csv" --svg-file="$name.svg" --htm-file="$name.html" \
  "$name.qlvi"
echo "Results are in build/examples/."
