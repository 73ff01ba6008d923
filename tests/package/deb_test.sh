#!/usr/bin/env bash
# deb_test.sh BUILD_DIR SAMPLE.gif
# Packs the build with CPack into a temporary folder, extracts the package
# there with dpkg-deb -x (nothing is installed on the machine), opens the
# sample with the extracted tool, which must find its module relative to
# itself, and checks that the package depends on the Debian package of every
# shared library its programs need (other than the one it ships).
set -euo pipefail
build=$1 sample=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "deb_test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pack" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
debs=("$tmp"/pack/*.deb)
[[ -f ${debs[0]} ]] || fail "cpack made no .deb"
deb=${debs[0]}
dpkg-deb -x "$deb" "$tmp/root"

for file in usr/bin/zerov usr/lib/zerov/ZEROV.ZKI usr/lib/zerov/libPLUGIN.so \
            usr/share/man/man1/zerov.1 usr/share/bash-completion/completions/zerov; do
  [[ -f $tmp/root/$file ]] || fail "the package lacks /$file"
done

# The extracted tool alone: no module or library path from the environment.
tool=$tmp/root/usr/bin/zerov
env -u ZEROV_MODULE -u LD_LIBRARY_PATH "$tool" open "$sample" "$tmp/sample.png" ||
  fail "the extracted tool did not open the sample"
[[ -s $tmp/sample.png ]] || fail "no PNG written"
modules=$(env -u ZEROV_MODULE -u LD_LIBRARY_PATH "$tool" modules)
[[ $modules == *"$tmp/root/usr/bin/../lib/zerov/ZEROV.ZKI"* ]] ||
  fail "the tool loaded another module: $modules"

# Every library the programs name (readelf NEEDED), found as the system
# finds it, must come from a package the control file depends on.
depends=$(dpkg-deb --field "$deb" Depends)
known=$(ldconfig -p)
[[ -n $depends ]] || fail "the package declares no dependencies"
for program in "$tool" "$tmp/root/usr/lib/zerov/ZEROV.ZKI" "$tmp/root/usr/lib/zerov/libPLUGIN.so"; do
  for library in $(readelf -d "$program" | sed -n 's/.*Shared library: \[\(.*\)\].*/\1/p'); do
    [[ $library == libPLUGIN.so || $library == ld-linux* ]] && continue
    path=$(awk -v l="$library" '$1 == l && /x86-64/ && !found {print $NF; found = 1}' <<<"$known")
    [[ -n $path ]] || fail "$library: not found on this system"
    # Either spelling of the path, as the package may own it (/lib or /usr/lib).
    owners=$(dpkg -S "$path" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null || true)
    package=$(sed -n '1s/:.*//p' <<<"$owners")
    [[ -n $package ]] || fail "$library: no package owns $path"
    # libm is part of libc6, named once for both.
    [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] ||
      fail "$library comes from $package, which Depends ($depends) does not list"
  done
done
echo "deb_test: $(basename "$deb") extracted, opened the sample; Depends: $depends"
