#!/usr/bin/env bash
# install_test.sh SOURCE_DIR BUILD_DIR SAMPLE.gif
# Runs `make install` from the source tree into a staging root in a
# temporary folder (PREFIX=/usr, DESTDIR), installing BUILD_DIR as it is
# (make -o build-default: no build, no set-up), and runs the checks of an
# installed tree on what it put there: every file, no debug information in
# the programs, and the installed tool opening the sample with the module
# beside it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$1 build=$2 sample=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }
source "$here/installed_tree.sh"

make -C "$source_dir" --no-print-directory -o build-default install \
  INSTALL_FROM="$build" PREFIX=/usr DESTDIR="$tmp/root" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; fail "make install failed"; }
check_installed_tree "$tmp/root" "$sample"
echo "install_test: zerov installed in $(stat -c %s "$tmp/root/usr/bin/zerov") bytes" \
     "(the build's: $(stat -c %s "$build/cli/zerov"))"
