#!/usr/bin/env bash
# Builds QEL-VOX, builds the physics database once when it is absent or
# older than the build's atomic data, and
# runs an example simulation from examples/ (default: the first one).
# Usage: scripts/run-example.sh [examples/NAME.qlvi]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"

stage=build/stage
database=$stage/share/qelvox/qelvoxdata.h5
# A database made from older atomic data than this build's (see README,
# "Atomic data") is refused by the programs: it is rebuilt too.
revision=2
stored_revision() {
  h5dump -a /qelvox_atomic_data_revision "$database" 2>/dev/null | sed -n 's/^ *(0): *\([0-9]*\).*/\1/p'
}
if [ -f "$database" ] && [ "$(stored_revision)" != "$revision" ]; then
  echo "The physics database was made from older atomic data: rebuilding it."
  rm -f "$database"
fi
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
