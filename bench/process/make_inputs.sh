#!/bin/sh
# Makes the small GIFs the process goals are stated on, in DIR, with
# ImageMagick 6 from ukui-wallpapers' flat-colour artwork (the anchor icon's
# picture): small.gif, 100 x 100 in 64 colours (4,683 bytes), and tiny.gif,
# 48 x 48 in 16 colours (877 bytes, about the median of the GIFs Debian and
# npm packages ship). The same commands give the same bytes.
# Usage: make_inputs.sh DIR
set -eu
out=${1:?usage: make_inputs.sh DIR}
F=/usr/share/backgrounds/firstgeneration.jpg
[ -f "$F" ] || { echo "make_inputs.sh: $F missing (apt-get install ukui-wallpapers)" >&2; exit 1; }
IM=convert; [ -x /usr/bin/convert ] && IM=/usr/bin/convert
mkdir -p "$out"; cd "$out"
gif() {  # NAME SIDE COLOURS
  [ -f "$1" ] && return 0
  $IM "$F" -strip -crop 1500x1500+1500+450 +repage -resize "$2x$2" +dither -colors "$3" -interlace none "$1.tmp.gif"
  mv "$1.tmp.gif" "$1"
}
gif small.gif 100 64
gif tiny.gif 48 16
