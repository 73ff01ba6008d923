#!/usr/bin/env bash
# dist_test.sh NATIVE_BUILD WINDOWS_BUILD WINE_RUN
# Packs the two builds with scripts/dist into a temporary folder and checks
# what a user unpacks: each archive holds one folder and nothing beside it,
# with the programs, the install note and the licence texts (the GPL's
# where the native tool links libimagequant); the Windows note says that
# PLUGIN.dll must sit beside zerov.exe; and each unpacked tool, run where it
# lies, loads the module beside it (zerov.exe under wine). Skipped (77)
# without the mingw build.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
native=$1 windows=$2 wine_run=$3
[[ -f $windows/bin/zerov.exe ]] || { echo "dist_test: no $windows/bin/zerov.exe (build the mingw preset)"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "dist_test: $*" >&2; exit 1; }

ZEROV_DIST_NATIVE_BUILD=$native ZEROV_DIST_WINDOWS_BUILD=$windows \
  "$here/../../scripts/dist" "$tmp/out" >"$tmp/dist.log" 2>&1 || { cat "$tmp/dist.log" >&2; fail "scripts/dist failed"; }

# The entries of an archive, sorted, against the folder and names expected.
check_entries() {
  local archive=$1 folder=$2 expected listed
  shift 2
  expected=$(printf "$folder/%s\n" "$@" | sort)
  listed=$(cmake -E tar tf "$archive" | sed 's|/$||' | grep -vx "$folder" | sort)
  [[ $listed == "$expected" ]] || fail "$(basename "$archive") holds:"$'\n'"$listed"$'\n'"expected:"$'\n'"$expected"
}
linux_files=(zerov ZEROV.ZKI libPLUGIN.so libzerov-codecs.so INSTALL.txt LICENSE LICENSE.CLI11)
env -u ZEROV_MODULE "$native/cli/zerov" --version | grep -q 'GPL-3.0' && linux_files+=(LICENSE.GPL-3)
check_entries "$tmp/out/zerov-windows.zip" zerov-windows ZEROV.ZKI PLUGIN.dll zerov.exe INSTALL.txt LICENSE LICENSE.CLI11
check_entries "$tmp/out/zerov-linux.tar.gz" zerov-linux "${linux_files[@]}"

mkdir "$tmp/unpacked"
(cd "$tmp/unpacked" && cmake -E tar xf "$tmp/out/zerov-windows.zip" && cmake -E tar xf "$tmp/out/zerov-linux.tar.gz")
win=$tmp/unpacked/zerov-windows linux=$tmp/unpacked/zerov-linux
grep -q 'PLUGIN.dll must sit beside zerov.exe' "$win/INSTALL.txt" || fail "the Windows note does not say where PLUGIN.dll goes"
for dir in "$win" "$linux"; do
  grep -q '^MIT License' "$dir/LICENSE" || fail "$dir/LICENSE is not the MIT License"
  grep -q 'Redistributions in binary form must reproduce' "$dir/LICENSE.CLI11" || fail "$dir/LICENSE.CLI11 lacks CLI11's notice"
done
if [[ -f $linux/LICENSE.GPL-3 ]]; then
  grep -q 'GNU GENERAL PUBLIC LICENSE' "$linux/LICENSE.GPL-3" && grep -q 'Version 3, 29 June 2007' "$linux/LICENSE.GPL-3" ||
    fail "LICENSE.GPL-3 is not the GPL version 3"
fi

modules=$(env -u ZEROV_MODULE -u LD_LIBRARY_PATH "$linux/zerov" modules) || fail "the unpacked zerov failed: $modules"
[[ $modules == *"module: $linux/ZEROV.ZKI"* && $modules == *"CompuServe GIF"* ]] ||
  fail "the unpacked zerov did not load the module beside it: $modules"
modules=$(ZEROV_WINEPREFIX=$windows/wineprefix "$wine_run" "$win/zerov.exe" modules 2>&1) ||
  fail "the unpacked zerov.exe failed: $modules"
[[ $modules == *"ZEROV.ZKI"* && $modules == *"CompuServe GIF"* ]] ||
  fail "the unpacked zerov.exe did not load the module beside it: $modules"
echo "dist_test: $(cmake -E tar tf "$tmp/out/zerov-windows.zip" | wc -l) entries in the zip," \
     "$(cmake -E tar tf "$tmp/out/zerov-linux.tar.gz" | wc -l) in the tarball; both tools load their module"
