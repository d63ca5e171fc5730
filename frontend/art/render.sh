#!/bin/sh
# Renders the artwork into the lossless WebP files the page uses (needs rsvg-convert,
# ImageMagick and cwebp). The page icon is served as the SVG itself.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rsvg-convert -w 2134 -h 2134 logo.svg -o "$tmp/logo.png"
cwebp -quiet -lossless -z 9 "$tmp/logo.png" -o ../src/assets/icon.webp
rsvg-convert -w 2134 -h 1000 pattern.svg -o "$tmp/pattern_alpha.png"
convert "$tmp/pattern_alpha.png" -alpha off "PNG24:$tmp/pattern.png"
cwebp -quiet -lossless -z 9 "$tmp/pattern.png" -o ../src/assets/icon_pattern.webp
cp favicon.svg ../public/keldrin.svg
