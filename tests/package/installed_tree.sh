# Sourced by deb_test.sh and install_test.sh: the checks of an installed
# tree (a package extracted, or make install into a staging root) that hold
# for both. check_installed_tree ROOT SAMPLE.gif, with fail() defined.

installed_files=(usr/bin/zerov usr/lib/zerov/ZEROV.ZKI usr/lib/zerov/libPLUGIN.so usr/lib/zerov/libzerov-codecs.so
                 usr/share/man/man1/zerov.1.gz usr/share/bash-completion/completions/zerov
                 usr/share/doc/zerov/copyright usr/share/doc/zerov/changelog.gz)
installed_programs=(usr/bin/zerov usr/lib/zerov/ZEROV.ZKI usr/lib/zerov/libPLUGIN.so
                    usr/lib/zerov/libzerov-codecs.so)

check_installed_tree() {
  local root=$1 sample=$2 file program
  for file in "${installed_files[@]}"; do
    [[ -f $root/$file ]] || fail "/$file is not installed"
  done
  # What a user runs carries no debug information.
  for program in "${installed_programs[@]}"; do
    if readelf -S --wide "$root/$program" | grep -q ' \.debug_'; then
      fail "/$program keeps its debug information ($(stat -c %s "$root/$program") bytes)"
    fi
  done
  zcat "$root/usr/share/man/man1/zerov.1.gz" | grep -q '^\.TH ZEROV 1' ||
    fail "zerov.1.gz is not the gzipped manual page"

  # The installed tool alone: no module or library path from the environment.
  local tool=$root/usr/bin/zerov out=$root/../sample.png modules
  env -u ZEROV_MODULE -u LD_LIBRARY_PATH "$tool" open "$sample" "$out" ||
    fail "the installed tool did not open the sample"
  [[ -s $out ]] || fail "no PNG written"
  # A save reads its PNG through libzerov-codecs.so, found in lib/zerov by its run path.
  env -u ZEROV_MODULE -u LD_LIBRARY_PATH "$tool" save "$out" "$root/../sample-saved.gif" ||
    fail "the installed tool did not save the PNG (libzerov-codecs.so)"
  modules=$(env -u ZEROV_MODULE -u LD_LIBRARY_PATH "$tool" modules)
  [[ $modules == *"$root/usr/bin/../lib/zerov/ZEROV.ZKI"* ]] ||
    fail "the tool loaded another module: $modules"

  # The copyright file names the licence the tool says it is under.
  local header
  header=$(sed -n 's/^License: //p;/^$/q' "$root/usr/share/doc/zerov/copyright")
  if env -u ZEROV_MODULE "$tool" --version | grep -q 'GPL-3.0'; then
    [[ $header == GPL-3.0+* ]] || fail "the tool is GPL-3.0, the copyright file says: $header"
    grep -q '^License: GPL-3.0+$' "$root/usr/share/doc/zerov/copyright" ||
      fail "the copyright file has no GPL-3.0+ licence paragraph"
  else
    [[ $header != *GPL* ]] || fail "the tool is MIT alone, the copyright file says: $header"
  fi
}
