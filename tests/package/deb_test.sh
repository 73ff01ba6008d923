#!/usr/bin/env bash
# deb_test.sh BUILD_DIR SAMPLE.gif
# Packs the build with CPack into a temporary folder, extracts the package
# there with dpkg-deb -x (nothing is installed on the machine), runs the
# checks of an installed tree on it (installed_tree.sh), and checks the
# package itself: no maintainer script calls ldconfig (its libraries are
# private), the changelog's last entry is the package's version, it depends
# on the Debian package of every shared library its programs need (other
# than the one it ships), and lintian, when installed, finds no error.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 sample=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "deb_test: $*" >&2; exit 1; }
source "$here/installed_tree.sh"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pack" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
debs=("$tmp"/pack/*.deb)
[[ -f ${debs[0]} ]] || fail "cpack made no .deb"
deb=${debs[0]}
dpkg-deb -x "$deb" "$tmp/root"
check_installed_tree "$tmp/root" "$sample"

dpkg-deb -e "$deb" "$tmp/control"
for script in preinst postinst prerm postrm triggers; do
  [[ -f $tmp/control/$script ]] || continue
  ! grep -q ldconfig "$tmp/control/$script" || fail "the package's $script calls ldconfig"
done

version=$(dpkg-deb --field "$deb" Version)
entry=$(zcat "$tmp/root/usr/share/doc/zerov/changelog.gz" | head -n 1)
[[ $entry == "zerov ($version) "* ]] || fail "the changelog's last entry is not version $version: $entry"

# Every library the programs name (readelf NEEDED), found as the system
# finds it, must come from a package the control file depends on.
depends=$(dpkg-deb --field "$deb" Depends)
known=$(ldconfig -p)
[[ -n $depends ]] || fail "the package declares no dependencies"
for program in "${installed_programs[@]}"; do
  for library in $(readelf -d "$tmp/root/$program" | sed -n 's/.*Shared library: \[\(.*\)\].*/\1/p'); do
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

if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error "$deb" >"$tmp/lintian.log" 2>&1 ||
    { cat "$tmp/lintian.log" >&2; fail "lintian reports errors (or could not run)"; }
  # Warnings and notes may stay; they are shown.
  grep -E '^[WIP]: ' "$tmp/lintian.log" || true
  lintian_said="lintian: no error"
else
  lintian_said="lintian is not installed (scripts/setup installs it): not run"
fi
echo "deb_test: $(basename "$deb") extracted, opened the sample; Depends: $depends; $lintian_said"
