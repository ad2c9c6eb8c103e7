#!/usr/bin/env bash
# What x264 can do on a lesson with a grainy webcam inset, whatever the CPU:
# the first 20 s of bench/lesson_inputs.sh's inset lesson (and of Chromium's
# recording of one, where bench/browser_recordings.sh made it), video only,
# through FFmpeg's command line at veryfast (one reference and four), medium
# and veryslow, each along its own CRF line. Each line gives its bytes at the
# SSIM (as seen) of veryfast with four references at CRF 23, interpolated
# between its two nearest CRFs, and the fine texture kept in the inset
# (bench/fine_texture.py). Run by hand after the README's set-up:
#   bash bench/inset_encoders.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/common.sh"
quorvel_packages+=(time espeak-ng python3-numpy)
ensure_packages
inputs="$root/build/bench/inputs"
work="$root/build/bench/work/inset_encoders"
mkdir -p "$inputs" "$work"
source "$root/bench/lesson_inputs.sh"
source "$root/bench/picture_quality.sh"
make_lesson_inputs

# preset references crf
encodings=("veryfast 4 22" "veryfast 4 23" "veryfast 4 24" "veryfast 4 25" "veryfast 1 23" "veryfast 1 24"
  "medium 3 23" "medium 3 24" "medium 3 25" "veryslow 16 23" "veryslow 16 24" "veryslow 16 25")

for name in inset browser_inset; do
  [ -s "$inputs/$name.webm" ] || continue
  clip="$work/$name.webm"
  ffmpeg -nostdin -v error -y -i "$inputs/$name.webm" -t 20 -an -c copy "$clip"
  rows="$work/$name.rows"
  : >"$rows"
  for encoding in "${encodings[@]}"; do
    read -r preset references crf <<<"$encoding"
    out="$work/$name.$preset.$references.$crf.mp4"
    # Both ends in limited range, as the converter writes a full-range recording.
    cpu=$({ /usr/bin/time -f "%U %S" ffmpeg -nostdin -v error -y -i "$clip" -vf scale=out_range=tv,format=yuv420p \
      -color_range tv -c:v libx264 -preset "$preset" -crf "$crf" -x264-params "ref=$references" \
      -fps_mode passthrough "$out"; } 2>&1 | tail -1 | awk '{ printf "%.1f", $1 + $2 }')
    read -r ssim psnr <<<"$(quality "$out" "$clip")"
    read -r _ kept _ match _ _ region <<<"$(/usr/bin/python3 "$root/bench/fine_texture.py" "$out" "$clip")"
    echo "$preset $references $crf $(stream_bytes "$out" v) $ssim $psnr $cpu $kept $match $region" >>"$rows"
  done
  echo "## $name, first 20 s"
  echo "| x264 | CRF | video MB | SSIM Y | PSNR Y | CPU s | texture kept / match | inset PSNR | video MB at the SSIM of veryfast, 4 refs, CRF 23 |"
  echo "|---|---|---|---|---|---|---|---|---|"
  awk '
    { preset[NR] = $1 " " $2; crf[NR] = $3; bytes[NR] = $4 / 1e6; ssim[NR] = $5; line[NR] = $0
      if ($1 == "veryfast" && $2 == 4 && $3 == 23) target = $5 }
    END {
      for (i = 1; i <= NR; i++) {
        # The same encoder one CRF step on, to interpolate between.
        at = ""
        for (j = 1; j <= NR; j++)
          if (preset[j] == preset[i] && crf[j] == crf[i] + 1 && ssim[i] >= target && target > ssim[j])
            at = sprintf("%.3f", bytes[i] + (bytes[j] - bytes[i]) * (ssim[i] - target) / (ssim[i] - ssim[j]))
        split(line[i], f, " ")
        printf "| %s, %s refs | %s | %.3f | %s | %s | %s | %s / %s | %s | %s |\n", f[1], f[2], f[3], bytes[i], f[5], f[6], f[7], f[8], f[9], f[10], at
      }
    }' "$rows"
done
