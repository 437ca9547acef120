#!/usr/bin/env bash
# Installs the build into a fresh prefix, moves the whole tree elsewhere
# and uses it from there: the programs must find their document type
# definition, stylesheets and library relative to themselves, and a
# Fortran program must build against the installed module.
#   check_install.sh BUILD_DIR WORK_DIR DATABASE INPUT [FORTRAN_COMPILER [FORTRAN_FLAGS
#                    [C_COMPILER C_FLAGS C_PROGRAM]]]
set -euo pipefail
build=$1 work=$2 database=$3 input=$4 fortran=${5:-} fortran_flags=${6:-}
c_compiler=${7:-} c_flags=${8:-} record_names=${9:-}

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/installed" > "$work/install.log"
mv "$work/installed" "$work/moved"
prefix=$work/moved
for dir in bin lib include share/qelvox; do
  [ -d "$prefix/$dir" ] || { echo "missing $dir in the installed tree"; exit 1; }
done

export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$XDG_DATA_HOME"
"$prefix/bin/qelvox" --version

# A short run on the installed programs, then the output converted by the
# installed stylesheets.
cd "$work"
sed -e 's|<n_photons_line>[0-9]*<|<n_photons_line>2000<|' \
    -e 's|<outputfile>[^<]*<|<outputfile>run.qlvo<|' "$input" > run.qlvi
"$prefix/bin/qelvox" --with-hdf5-data="$database" --disable-variance-reduction --disable-escape-peaks \
  --set-threads 2 --csv-file run.csv run.qlvi > run.log
[ -s run.qlvo ] && [ -s run.csv ]
"$prefix/bin/qlvo2qlvi" run.qlvo again.qlvi
"$prefix/bin/qlvo2svg" run.qlvo run.svg
"$prefix/bin/qlvo2csv" run.qlvo converted.csv
grep -q "<svg" run.svg
cmp -s run.csv converted.csv || { echo "the installed converter's CSV differs from the driver's"; exit 1; }
XML_CATALOG_FILES="$prefix/share/qelvox/qelvox-catalog.xml" xmllint --noout --nonet --valid again.qlvi

# A C11 program written from the record names alone builds against the
# installed headers without a warning.
if [ -n "$c_compiler" ]; then
  # shellcheck disable=SC2046,SC2086 # pkg-config and the flags give words
  "$c_compiler" -std=c11 -Wall -Wextra -Werror $c_flags -I"$prefix/include/qelvox" \
    $(pkg-config --cflags glib-2.0 libxml-2.0 hdf5) "$record_names" -L"$prefix/lib" -lqelvox \
    -Wl,-rpath,"$prefix/lib" -o record_names
  ./record_names
fi

if [ -n "$fortran" ]; then
  cat > consumer.f90 <<'F90'
program consumer
  use photabs
  implicit none
  if (abs(LineEnergy(29, KL3_LINE) - 8.0478) > 1e-3) stop 1
  print '(a)', 'photabs from the installed tree'
end program consumer
F90
  # shellcheck disable=SC2086 # the flags are words
  "$fortran" $fortran_flags -I"$prefix/include/qelvox" consumer.f90 -L"$prefix/lib" -lphtf03 -Wl,-rpath,"$prefix/lib" -o consumer
  ./consumer
fi
echo "installed tree works"
