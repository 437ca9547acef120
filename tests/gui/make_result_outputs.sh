#!/bin/sh
# Writes the output files of the results page's window tests: the gold-film
# example with few photons, run by qelvox on the test suite's database with
# 8 and with 4 interaction orders.
#   make_result_outputs.sh QELVOX DATABASE PRELOAD EXAMPLE OUTDIR
set -eu
qelvox=$1 database=$2 preload=$3 example=$4 out=$5
mkdir -p "$out"
for n in 8 4; do
  sed -e "s#<n_interactions_trajectory>[^<]*<#<n_interactions_trajectory>$n<#" \
      -e "s#<outputfile>[^<]*<#<outputfile>$out/gold-$n.qlvo<#" \
      -e "s#<n_photons_interval>[^<]*<#<n_photons_interval>200<#" \
      -e "s#<n_photons_line>[^<]*<#<n_photons_line>2000<#" "$example" > "$out/gold-$n.qlvi"
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0:detect_leaks=0" LD_PRELOAD="$preload" \
    "$qelvox" --with-hdf5-data="$database" --with-solid-angles-data="$out/solid-angles.h5" \
    --with-escape-ratios-data="$out/escape-ratios.h5" --disable-escape-peaks "$out/gold-$n.qlvi" > "$out/gold-$n.log" 2>&1
done
