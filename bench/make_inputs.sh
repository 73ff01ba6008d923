#!/bin/sh
# Makes the LZW benchmark's photo-like inputs in DIR from photographs that
# Debian's mate-backgrounds package ships, reduced to 256 and to 2 colours
# with ImageMagick. Usage: make_inputs.sh DIR
set -eu
out=${1:?usage: make_inputs.sh DIR}
pictures=/usr/share/backgrounds/mate/nature
mkdir -p "$out"
if ! command -v convert >/dev/null 2>&1 || [ ! -f "$pictures/Wood.jpg" ]; then
  echo "make_inputs.sh: needs imagemagick and mate-backgrounds; the benchmark will use generated pictures" >&2
  exit 0
fi
make() {  # name source geometry colour-options
  target="$out/$1"
  [ -f "$target" ] && return 0
  # shellcheck disable=SC2086
  convert "$pictures/$2" -resize "$3!" $4 "$target.tmp.gif"
  mv "$target.tmp.gif" "$target"
}
make photo8.gif Wood.jpg 4000x3000 "-dither FloydSteinberg -colors 256"
make photo1.gif Wood.jpg 4000x3000 "-colorspace Gray -dither FloydSteinberg -colors 2"
make frame8.gif Storm.jpg 640x480 "-dither FloydSteinberg -colors 256"
