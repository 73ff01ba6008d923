#!/bin/sh
# Makes the RGB photo the quantizer's benchmark saves, in DIR: Debian's
# mate-backgrounds painting of elephants, 5640 x 3172, resized to
# 4000 x 3000 with ImageMagick as a 24-bit PNG (about 23.7 MB).
# Usage: make_photo.sh DIR
set -eu
out=${1:?usage: make_photo.sh DIR}
source=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
[ -f "$source" ] || { echo "make_photo.sh: $source missing (apt-get install mate-backgrounds)" >&2; exit 1; }
IM=convert; [ -x /usr/bin/convert ] && IM=/usr/bin/convert
mkdir -p "$out"
[ -f "$out/photo.png" ] && exit 0
$IM "$source" -resize '4000x3000!' -strip "PNG24:$out/photo.tmp.png"
mv "$out/photo.tmp.png" "$out/photo.png"
