#!/usr/bin/env bash
# Measures hb.exe against FFmpeg's command line on the same inputs, in the
# same run: time (hyperfine medians), peak memory, and SSIM against the
# source. Run by hand after the README's set-up: bash bench/run.sh
# Inputs are made once and kept in build/bench/inputs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/common.sh"
quorvel_packages+=(hyperfine time python3)
ensure_packages
load_access_token
cmake --preset linux >/dev/null
cmake --build --preset linux >/dev/null

hb="$root/build/linux/bin/hb.exe"
launcher="$root/build/linux/bin/dll_quorvel"
inputs="$root/build/bench/inputs"
work="$root/build/bench/work"
runs=${BENCH_RUNS:-5}
mkdir -p "$inputs" "$work"

source "$root/bench/inputs.sh"
make_input vp8_720p 1280x720 20 $vp8
make_input vp9_720p 1280x720 20 $vp9
make_input vp8_1080p 1920x1080 20 $vp8
make_input vp9_1080p 1920x1080 20 $vp9
make_input h264_720p 1280x720 20 -c:v libx264 -preset veryfast -profile:v high -pix_fmt yuv420p
make_input vp9_720p_5min 1280x720 300 $vp9

source "$root/bench/equal_settings.sh"
# At ours' own settings, read back from what ours made of the input.
same_settings() {
  "$hb" -i "$1" -o "$work/ours.mp4" 2>/dev/null
  echo "ffmpeg $(equal_settings "$work/ours.mp4" "$1" "$2")"
}
peak_mib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.0f", $1/1024}'; }
ssim() { ffmpeg -nostdin -hide_banner -i "$1" -i "$2" -lavfi "[0:v][1:v]ssim" -f null - 2>&1 | sed -n 's/.*All:\([0-9.]*\).*/\1/p' | tail -1; }

table="$work/table.md"
{
  echo "| input | ours (s) | theirs (s) | ours/theirs | peak MiB ours | peak MiB theirs | SSIM ours | SSIM theirs | compared with |"
  echo "|---|---|---|---|---|---|---|---|---|"
} >"$table"

# hyperfine runs one command's runs back to back; on a shared machine that
# lets a burst of load fall on one side. So each round times both once, and
# the medians are taken over the rounds (round 0 is the warm-up).
row() {  # input label their-command their-output
  local name=$1 label=$2 theirs=$3 their_out=$4
  local in="$inputs/$name.webm" ours_out="$work/ours.mp4" json="$work/$name-$label"
  for round in $(seq 0 "$runs"); do
    hyperfine --runs 1 -N --export-json "$json.$round.json" "$hb -i $in -o $ours_out" "$theirs" >/dev/null 2>&1
  done
  local times
  times=$(python3 "$root/bench/round_medians.py" "$json" "$runs")
  read -r ours_s theirs_s ratio _ <<<"$times"
  local ours_mem theirs_mem
  ours_mem=$(peak_mib "$hb" -i "$in" -o "$ours_out")
  theirs_mem=$(peak_mib $theirs)
  echo "| $name | $ours_s | $theirs_s | $ratio | $ours_mem | $theirs_mem | $(ssim "$ours_out" "$in") | $(ssim "$their_out" "$in") | $label |" >>"$table"
  echo "measured $name ($label)" >&2
}

for name in vp8_720p vp9_720p vp8_1080p vp9_1080p h264_720p; do
  row "$name" "same settings" "$(same_settings "$inputs/$name.webm" "$work/theirs.mp4")" "$work/theirs.mp4"
done
row h264_720p "ffmpeg -i IN OUT" "ffmpeg -nostdin -loglevel error -y -i $inputs/h264_720p.webm $work/theirs.mp4" "$work/theirs.mp4"
row h264_720p "hand-tuned copy" \
  "ffmpeg -nostdin -loglevel error -y -i $inputs/h264_720p.webm -c:v copy -c:a aac -b:a 160k -movflags +faststart $work/theirs.mp4" \
  "$work/theirs.mp4"

long_mem=$(peak_mib "$hb" -i "$inputs/vp9_720p_5min.webm" -o "$work/long.mp4")
short_mem=$(peak_mib "$hb" -i "$inputs/vp9_720p.webm" -o "$work/short.mp4")

# The launcher's own cost: mode 1 with a converter that ends at once.
launch="$work/launch"
mkdir -p "$launch"
cp "$launcher" "$launch/dll_quorvel"
cp /bin/true "$launch/hb.exe"
# A development run: the launcher takes the working directory's hb.exe.
(cd "$launch" && hyperfine --warmup 5 --runs 200 -N --export-json "$work/launcher.json" \
  -n "dll_quorvel (mode 1)" "$launch/dll_quorvel clave=$QUORVEL_ACCESS_TOKEN file=a.webm modo=1" \
  -n "hb.exe directly" "$launch/hb.exe -i a.webm -o a.mp4" \
  >/dev/null 2>&1)
launcher_ratio=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print("%.2f (%.2f ms against %.2f ms)" % (r[0]["median"]/r[1]["median"], r[0]["median"]*1e3, r[1]["median"]*1e3))' "$work/launcher.json")

echo
echo "Machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1); $(date -u +%Y-%m-%d)"
cat "$table"
echo
echo "Peak memory, VP9 720p: 20 s clip ${short_mem} MiB, 5 min clip ${long_mem} MiB"
echo "Launcher in mode 1 against its converter run directly: $launcher_ratio"
