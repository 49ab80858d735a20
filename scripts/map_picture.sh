#!/usr/bin/env bash
# Draws docs/pictures/map-layout.png: how a painted map's pixels lie on the
# unrolled cylinder (docs/worlds.md). Needs ImageMagick and DejaVu fonts,
# which scripts/deps.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
# Map area: 640 x 320 pixels at (90, 50); x = -18..18 km across, angle 0..2 pi down.
L=90; T=50; W=640; H=320
px() { echo $(( L + ($1 + 18) * W / 36 )); }   # x in km (whole) to a column
py() { echo $(( T + $1 * H / 4 )); }           # quarter turns to a row
font=DejaVu-Sans
args=(-size 820x470 xc:white -font "$font" -pointsize 13)
# Land, sea band (default half-width 4.5 km), the end mountains' rise.
args+=(-fill '#b9cf9a' -draw "rectangle $L,$T $((L + W)),$((T + H))")
args+=(-fill '#e7d9b5' -draw "rectangle $L,$T $(px -12),$((T + H))" -draw "rectangle $(px 12),$T $((L + W)),$((T + H))")
args+=(-fill '#7fa9c9' -draw "rectangle $(( L + 135 * W / 360 )),$T $(( L + 225 * W / 360 )),$((T + H))")
# Grid and labels along the axis.
for x in -18 -14 -7 0 7 14 18; do
  c=$(px $x)
  args+=(-stroke '#555555' -draw "line $c,$T $c,$((T + H))" -stroke none -fill black
         -draw "text $((c - 10)),$((T + H + 18)) '$x'")
done
args+=(-fill black -draw "text $((L + W / 2 - 150)),$((T + H + 40)) 'x along the axis (km): column i at x = -18 + 36 (i + 0.5) / width'")
# Angles around the axis.
labels=("0" "pi/2" "pi" "3pi/2" "2pi")
for q in 0 1 2 3 4; do
  r=$(py $q)
  args+=(-stroke '#555555' -draw "line $L,$r $((L + W)),$r" -stroke none -fill black
         -draw "text $((L - 48)),$((r + 5)) '${labels[$q]}'")
done
args+=(-fill black -draw "translate 22,$((T + H / 2 + 110)) rotate -90 text 0,0 'angle: row j at 2 pi (j + 0.5) / height'")
# The first pixel, the sources, the viewer's start.
args+=(-fill '#c03030' -draw "rectangle $L,$T $((L + 9)),$((T + 9))"
       -draw "text $((L + 14)),$((T + 14)) 'first pixel of the file: x = -18 km, angle 0'")
for x in -14 -7 0 7 14; do
  args+=(-fill '#f0c020' -stroke black -draw "circle $(px $x),$((T + H + 58)) $(( $(px $x) + 5 )),$((T + H + 58))" -stroke none)
done
args+=(-fill black -draw "text $L,$((T + H + 82)) 'dots: the five default sources on the axis, at their x'")
sx=$(px 8); sy=$(py 3)
args+=(-fill black -draw "circle $sx,$sy $((sx + 5)),$sy" -draw "text $((sx + 9)),$((sy - 6)) 'viewer start (x = 8, 3pi/2)'")
args+=(-fill '#20406a' -draw "text $(( L + 135 * W / 360 + 8 )),$((T + 30)) 'sea band'")
args+=(-fill black -pointsize 15 -draw "text $L,$((T - 18)) 'A map of width x height pixels laid on the unrolled cylinder (default world shown)'")
args+=(-pointsize 12 -fill '#555555' -draw "text $(( L + 12 )),$((T + H - 12)) 'mountains rise'" -draw "text $(( $(px 12) + 12 )),$((T + H - 12)) 'mountains rise'")
args+=(-draw "text $(( $(px -10) )),$((T + H - 12)) 'land'" -draw "text $(( $(px 8) )),$((T + H - 12)) 'land'")
convert "${args[@]}" docs/pictures/map-layout.png
