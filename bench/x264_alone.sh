#!/usr/bin/env bash
# How far the rest of the conversion can still shrink: x264 alone, fed the
# decoded pictures of an input from memory at the options ours chose (read
# back from our output, bench/equal_settings.sh), beside our whole
# conversion and FFmpeg 7.1's whole command line at the same settings.
# Bookworm's FFmpeg drives x264 here: the same libx264 ours links. Medians
# of hyperfine rounds, all three alternating; on every core, or on two with
# CORES=2. Needs root (the chroot) and bench/pipeline.sh's inputs.
#   bash bench/x264_alone.sh [INPUT...]   (default: the inset lesson and the 20 s 720p VP9)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/common.sh"
name_failed_steps
ensure_packages ffmpeg hyperfine util-linux
source "$root/bench/ffmpeg71.sh"
source "$root/bench/equal_settings.sh"
inputs="$root/build/bench/inputs"
work="$root/build/bench/work/x264_alone"
mkdir -p "$work"
ensure_ffmpeg71 "$root/build/bench"
hb="$root/build/linux/bin/hb.exe"
runs=${BENCH_RUNS:-5}
pin=()
[ "${CORES:-all}" = 2 ] && pin=(taskset -c 0,1)
[ $# -gt 0 ] || set -- "$inputs/inset.webm" "$inputs/vp9_720p.webm"

echo "| input | cores | ours s | FFmpeg 7.1 s | x264 alone s | x264 alone / FFmpeg 7.1 | ours / x264 alone |"
echo "|---|---|---|---|---|---|---|"
for input in "$@"; do
  name=$(basename "${input%.*}")
  ours="$work/$name.mp4"
  "$hb" -i "$input" -o "$ours" 2>/dev/null
  size=$(ffprobe -v error -select_streams v -show_entries stream=width,height,avg_frame_rate -of csv=p=0 "$ours")
  IFS=, read -r width height rate <<<"$size"
  raw="$work/$name.yuv"
  # Our own output decoded: the same count of pictures at the size x264 was given.
  ffmpeg -nostdin -loglevel error -y -i "$ours" -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$raw"
  read -r -a theirs <<<"$(equal_settings "$ours" "$input" "$work/theirs.mp4")"
  read -r crf refs < <(x264_crf_and_refs "$ours")
  alone=(ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt yuv420p -s "${width}x$height" -r "$rate" -i "$raw"
         -c:v libx264 -preset veryfast -crf "$crf" -refs "$refs" -profile:v high -an -f mp4 "$work/alone.mp4")
  cat "$raw" >/dev/null  # in memory before the first round
  hyperfine -N -w 1 -r "$runs" --export-json "$work/$name.json" \
    "${pin[*]} $hb -i $input -o $work/ours_again.mp4" \
    "${pin[*]} chroot $ffmpeg71_root ffmpeg ${theirs[*]}" \
    "${pin[*]} ${alone[*]}" >/dev/null
  python3 - "$work/$name.json" "$name" "${CORES:-all}" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
ours, theirs, alone = (r["median"] for r in results)
print(f"| {sys.argv[2]} | {sys.argv[3]} | {ours:.2f} | {theirs:.2f} | {alone:.2f} | {alone / theirs:.2f} | {ours / alone:.2f} |")
PY
  rm -f "$raw"
done
