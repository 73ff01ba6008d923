#!/bin/sh
# Makes the five GIF inputs the read and save goals are stated on, in DIR,
# from pictures that Debian's mate-backgrounds and ukui-wallpapers ship, with
# ImageMagick 6. The same commands give the same bytes: big.gif 11,325,734,
# big-interlaced.gif 11,344,292, big-1bit.gif 988,583, anim.gif 12,034,890,
# icon.gif 27,644 (the program prints the sizes it finds).
# Usage: make_anchor_inputs.sh DIR
set -eu
out=${1:?usage: make_anchor_inputs.sh DIR}
E=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg   # a detailed painting, 5640x3172
L=/usr/share/backgrounds/mate/nature/LadyBird.jpg                # a photograph, 2560x1600
F=/usr/share/backgrounds/firstgeneration.jpg                     # flat-colour artwork, 3640x2400
for p in "$E" "$L" "$F"; do
  [ -f "$p" ] || { echo "make_anchor_inputs.sh: $p missing (apt-get install mate-backgrounds ukui-wallpapers)" >&2; exit 1; }
done
IM=convert; [ -x /usr/bin/convert ] && IM=/usr/bin/convert
mkdir -p "$out"; cd "$out"
# Each file is made under a temporary name first, so that an interrupted
# build leaves no half-written input behind.
made() { mv "$1.tmp.gif" "$1"; }
# 4000x3000, 256 colours, Floyd-Steinberg
[ -f big.gif ] || { $IM "$E" -strip -resize x3000 -gravity center -crop 4000x3000+0+0 +repage -dither FloydSteinberg -colors 256 -interlace none big.gif.tmp.gif && made big.gif; }
# the same indices and palette, interlaced
[ -f big-interlaced.gif ] || { $IM big.gif -interlace GIF big-interlaced.gif.tmp.gif && made big-interlaced.gif; }
# 1-bit: 2-colour table, Floyd-Steinberg
[ -f big-1bit.gif ] || { $IM "$E" -strip -resize x3000 -gravity center -crop 4000x3000+0+0 +repage -colorspace Gray -dither FloydSteinberg -monochrome -interlace none big-1bit.gif.tmp.gif && made big-1bit.gif; }
# 61 frames 640x480: a diagonal pan over the photo, each frame quantized on its own (local colour tables)
if [ ! -f anim.gif ]; then
  args=""; x=0
  while [ $x -le 1920 ]; do y=$((400 + x*300/1920)); args="$args ( mpr:src -crop 640x480+$x+$y +repage )"; x=$((x+32)); done
  # shellcheck disable=SC2086
  $IM "$L" -strip -write mpr:src +delete $args -dither FloydSteinberg -colors 256 -set delay 4 -set dispose none -loop 0 -interlace none anim.gif.tmp.gif
  made anim.gif
fi
# 256x256 icon-like, no dither
[ -f icon.gif ] || { $IM "$F" -strip -crop 1500x1500+1500+450 +repage -resize 256x256 +dither -colors 256 -interlace none icon.gif.tmp.gif && made icon.gif; }
