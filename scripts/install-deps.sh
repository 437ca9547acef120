#!/usr/bin/env bash
# Installs every Debian package needed to build, run and test QEL-VOX.
# Does nothing when everything is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

packages=(
  build-essential g++ gfortran cmake make pkg-config git
  libglib2.0-dev libxml2-dev libxml2-utils libxslt1-dev xsltproc zlib1g-dev
  libhdf5-dev hdf5-tools libgsl-dev libxrl-dev
  libgtest-dev libgmock-dev googletest
  ocl-icd-opencl-dev opencl-headers pocl-opencl-icd librandom123-dev clinfo
  python3 python3-xraylib python3-numpy python3-lxml python3-pymca5
  librsvg2-bin valgrind locales
  clang-format-14 linux-perf
  python3-fisx
  libgtk2.0-dev libgtkextra-dev xvfb xauth
  xclip
  libcurl4-openssl-dev libjson-glib-dev openssl
  gzip
)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Tests check that files are read and written with a decimal point
# whatever the user's locale: they need a locale with a decimal comma.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$'; then
  $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen
fi
