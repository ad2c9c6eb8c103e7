#!/usr/bin/env bash
# Bytes against picture quality on lesson-like inputs (bench/lesson_inputs.sh,
# and where Chromium can record them, bench/browser_recordings.sh):
# hb.exe at its defaults against the first command a user types,
# `ffmpeg -i IN OUT.mp4` (x264 medium CRF 23, FFmpeg's AAC at its default
# rate). Run by hand after the README's set-up:
#   bash bench/quality_per_byte.sh [HB [BEFORE]]
# HB: the hb.exe to measure (default: this tree's, built); BEFORE: an earlier
# hb.exe, measured too.
# Each side runs once per input, one after the other (the inputs are a minute
# long and the machine is shared: CPU seconds are the steadier figure).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/common.sh"
quorvel_packages+=(time espeak-ng)
ensure_packages
hb=${1:-}
before=${2:-}
if [ -z "$hb" ]; then
  load_access_token
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target hb >/dev/null
  hb="$root/build/linux/bin/hb.exe"
fi
inputs="$root/build/bench/inputs"
work="$root/build/bench/work"
mkdir -p "$inputs" "$work"
source "$root/bench/lesson_inputs.sh"
source "$root/bench/browser_recordings.sh"
source "$root/bench/picture_quality.sh"
make_lesson_inputs
make_browser_recordings || echo "measuring without the browser recordings that could not be made" >&2
names=(slides inset screen camera)
for name in browser_slides browser_slides_vp8 browser_inset; do
  if [ -s "$inputs/$name.webm" ]; then names+=("$name"); fi
done

mb() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1e6 }'; }
# Runs a command, prints "wall-s cpu-s peak-MiB".
timed() {
  /usr/bin/time -f "%e %U %S %M" "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.1f %.1f %.0f", $1, $2 + $3, $4 / 1024 }'
}
describe() {  # mp4 input: "total video audio ssim psnr ssim-per-picture psnr-per-picture channels audio-kbps"
  local total video audio
  total=$(stat -c %s "$1")
  video=$(stream_bytes "$1" v)
  audio=$(stream_bytes "$1" a)
  echo "$(mb "$total") $(mb "$video") $(mb "$audio") $(quality "$1" "$2") $(quality_per_picture "$1" "$2") $(ffprobe -v error -select_streams a \
    -show_entries stream=channels,bit_rate -of csv=p=0 "$1" | awk -F, '{ printf "%s %.0f", $1, $2 / 1000 }')"
}

table="$work/quality_per_byte.md"
{
  echo "| input | side | total MB | video MB | audio MB (ch, kb/s) | SSIM Y | PSNR Y | per picture: SSIM Y / PSNR Y | CPU s | wall s | peak MiB | total / theirs |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
} >"$table"
for name in "${names[@]}"; do
  in="$inputs/$name.webm"
  theirs_bytes=0
  for side in theirs ours before; do
    out="$work/$side.mp4"
    case $side in
      theirs) label="ffmpeg -i IN OUT.mp4"; command=(ffmpeg -nostdin -loglevel error -y -i "$in" "$out") ;;
      ours) label="ours"; command=("$hb" -i "$in" -o "$out") ;;
      before) [ -n "$before" ] || continue; label="ours before"; command=("$before" -i "$in" -o "$out") ;;
    esac
    read -r wall cpu mem <<<"$(timed "${command[@]}")"
    read -r total video audio ssim psnr ssim_each psnr_each channels kbps <<<"$(describe "$out" "$in")"
    bytes=$(stat -c %s "$out")
    if [ "$side" = theirs ]; then theirs_bytes=$bytes; fi
    ratio=$(awk -v a="$bytes" -v b="$theirs_bytes" 'BEGIN { printf "%.2f", a / b }')
    echo "| $name | $label | $total | $video | $audio ($channels, $kbps) | $ssim | $psnr | $ssim_each / $psnr_each | $cpu | $wall | $mem | $ratio |" >>"$table"
  done
  echo "measured $name" >&2
done
cat "$table"
