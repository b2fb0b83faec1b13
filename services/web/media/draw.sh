#!/bin/sh
# Draws the pictures of this folder from ImageMagick's drawing primitives:
# the avatar users without a picture of their own get, and the pictures of
# the top arenas of the shipped arena tree. Run it from anywhere; it writes
# beside itself. Each picture is 50 by 50, as qevUI draws them.
set -eu
cd "$(dirname "$0")"

# A picture on a coloured ground, then the drawing commands given.
picture() {
  out=$1 ground=$2
  shift 2
  convert -size 50x50 "xc:$ground" "$@" -strip -quality 88 "$out"
}

# A neutral head and shoulders.
picture avatars/default.jpg '#d8dce2' \
  -fill '#8a93a0' -stroke none \
  -draw 'circle 25,19 25,9' \
  -draw 'ellipse 25,50 19,15 180,360'

# The console families' arenas: plain console shapes of our own, told apart
# by colour and form.
picture 'avatars_50/arena_xbox.jpg' '#1f5e20' \
  -fill '#e8efe4' -stroke none -draw 'roundrectangle 7,17 43,35 4,4' \
  -fill '#1f5e20' -draw 'rectangle 12,23 30,25' -fill '#9be36a' -draw 'circle 37,29 37,27'

picture 'avatars_50/arena_xbox 360.jpg' '#2f7d2f' \
  -fill '#f2f2f2' -stroke none -draw 'roundrectangle 8,16 42,34 9,9' \
  -fill '#2f7d2f' -draw 'circle 17,25 17,21' -draw 'circle 33,25 33,21'

picture 'avatars_50/arena_playstation.jpg' '#1d3f8f' \
  -fill '#e6ebf5' -stroke none -draw 'rectangle 15,8 35,42' \
  -fill '#1d3f8f' -draw 'rectangle 18,14 32,16' -draw 'rectangle 18,20 32,22' \
  -fill '#7fb0ff' -draw 'circle 25,35 25,33'

picture 'avatars_50/arena_nintendo.jpg' '#b3262a' \
  -fill '#f4f4f4' -stroke none -draw 'roundrectangle 6,15 44,35 8,8' \
  -fill '#b3262a' -draw 'rectangle 11,23 21,27' -draw 'rectangle 14,20 18,30' \
  -draw 'circle 32,25 32,22' -draw 'circle 39,25 39,22'

picture 'avatars_50/arena_psp.jpg' '#3a3d44' \
  -fill '#15161a' -stroke '#9aa0aa' -strokewidth 2 -draw 'roundrectangle 4,15 46,35 9,9' \
  -fill '#6fb3e0' -stroke none -draw 'rectangle 15,19 35,31'

picture 'avatars_50/arena_special interest arena.jpg' '#d9822b' \
  -fill '#fff1c9' -stroke '#7a3f0a' -strokewidth 1 \
  -draw 'polygon 25,7 30,19 43,19 33,27 37,40 25,32 13,40 17,27 7,19 20,19'
