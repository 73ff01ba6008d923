#!/bin/sh
# Makes the PNG pictures the end-to-end benchmark turns into GIFs, in DIR,
# from photographs in Debian's mate-backgrounds package, with ImageMagick:
# photo8 (4000x3000, 256 colours), photo1 (4000x3000, 2 grey levels),
# icon (256x256, 256 colours) and frame00..frame49 (640x480 windows that pan
# across a photograph, each with its own 256 colours).
# Usage: make_pictures.sh DIR
set -eu
out=${1:?usage: make_pictures.sh DIR}
pictures=/usr/share/backgrounds/mate/nature
mkdir -p "$out"
if ! command -v convert >/dev/null 2>&1 || [ ! -f "$pictures/Wood.jpg" ]; then
  echo "make_pictures.sh: needs imagemagick and mate-backgrounds (apt-get install imagemagick mate-backgrounds)" >&2
  exit 1
fi
picture() {  # name source options...
  name=$1 source=$2
  shift 2
  [ -f "$out/$name.png" ] && return 0
  convert "$pictures/$source" "$@" "PNG8:$out/$name.tmp.png"
  mv "$out/$name.tmp.png" "$out/$name.png"
}
picture photo8 Wood.jpg -resize '4000x3000!' -dither FloydSteinberg -colors 256
picture photo1 Wood.jpg -resize '4000x3000!' -colorspace Gray -dither FloydSteinberg -colors 2 -type bilevel
picture icon LadyBird.jpg -resize '256x256!' -dither FloydSteinberg -colors 256
i=0
while [ $i -lt 50 ]; do
  name=$(printf 'frame%02d' $i)
  picture "$name" Storm.jpg -resize '1280x960!' -crop "640x480+$((i * 12))+$((i * 9))" +repage \
    -dither FloydSteinberg -colors 256
  i=$((i + 1))
done
