#!/usr/bin/env bash
# An hour-long lesson-like recording (flash and beep every second, sound from
# a device that runs 300 ppm fast, stamped at the true times) and its first
# 5 minutes, converted by hb.exe and by FFmpeg's command line: time, peak
# memory, and the flash-to-beep offsets over the whole hour.
# Run by hand: bash bench/lesson_hour.sh [inputs]   ("inputs": make them only)
# HB=path picks the converter (default: the Linux build's, built first);
# BENCH_RUNS=N rounds on the cut (3), BENCH_HOUR_RUNS=N on the hour (2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/common.sh"
ensure_packages ffmpeg mkvtoolnix hyperfine time python3 python3-numpy

inputs="$root/build/bench/inputs"
work="$root/build/bench/work/lesson"
runs=${BENCH_RUNS:-3}
hour_runs=${BENCH_HOUR_RUNS:-2}
mkdir -p "$inputs" "$work"
ff() { nice ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# As the test fixtures make their drifting lesson (tests/media/make_inputs.sh),
# an hour long: the device counts 48014 samples a true second, labelled 48000,
# and each sound packet is restamped to its true time, as a recorder stamping
# by the system clock does. By sample count the beeps would drift 1.05 s.
rate=48014
hour="$inputs/lesson_hour.mkv"
cut="$inputs/lesson_5min.mkv"
flash="drawbox=c=white:t=fill:enable='eq(mod(n\,25)\,0)*gt(n\,0)'"
lesson_audio="aevalsrc=0.5*sin(2*PI*1000*t)*lt(mod(t\,1)\,0.05)*gte(t\,0.5)+0.05*sin(2*PI*330*t):s=$rate:d=3600"
if [ ! -s "$hour" ]; then
  echo "making lesson_hour.mkv" >&2
  ff -f lavfi -i "testsrc2=s=160x120:r=25:d=3600" -f lavfi -i "$lesson_audio" \
     -filter_complex "[0:v]$flash[v];[1:a]asetrate=48000[a]" -map "[v]" -map "[a]" \
     -c:v libvpx -deadline realtime -cpu-used 8 -b:v 300k -c:a libopus -b:a 96k "$work/drifting.webm"
  {
    echo "# timestamp format v4"
    ffprobe -v error -select_streams a -show_entries packet=pts -of csv=p=0 "$work/drifting.webm" |
      awk -v rate=$rate '{ printf "%.3f\n", $1 * 48000 / rate }'
  } >"$work/times.txt"
  nice mkvmerge -q -o "$hour.tmp" --disable-lacing --timestamps 1:"$work/times.txt" "$work/drifting.webm"
  mv "$hour.tmp" "$hour"
  rm -f "$work/drifting.webm" "$work/times.txt"
fi
if [ ! -s "$cut" ]; then
  echo "making lesson_5min.mkv" >&2
  # mkvmerge keeps the pictures' stamps as they are (ffmpeg -c copy moved
  # them 7 ms) and the sound's within 1 ms; it cuts at a keyframe from 5:00.
  nice mkvmerge -q -o "$work/split.mkv" --split timestamps:00:05:00 "$hour"
  mv "$work/split-001.mkv" "$cut"
  rm -f "$work"/split-*.mkv
fi
# The cut must keep the hour's stamps (the restamped sound), not new ones.
stamps() { ffprobe -v error -select_streams "$1" -show_entries packet=pts -of csv=p=0 "$2"; }
for stream in v a; do
  n=$(stamps $stream "$cut" | wc -l)
  paste -d ' ' <(stamps $stream "$cut") <(stamps $stream "$hour" | head -n "$n") |
    awk '{ d = $1 - $2; if (d > 1 || d < -1) bad++ } END { exit bad > 0 }' ||
    { echo "the cut's stamps ($stream) differ from the hour's" >&2; exit 1; }
done
[ "${1:-}" = inputs ] && exit 0

if [ -z "${HB:-}" ]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux >/dev/null
  HB="$root/build/linux/bin/hb.exe"
fi
ours() { echo "nice $HB -i $1 -o $2"; }
theirs() { echo "nice ffmpeg -nostdin -loglevel error -y -i $1 -c:v libx264 -preset veryfast -crf 23 -c:a aac -b:a 160k -movflags +faststart $2"; }
# Peak memory is taken in the timed runs themselves (an hour's run is long).
peak() { echo "/usr/bin/time -f %M -o $1"; }

# Each round times both once (hyperfine, alternating), so that a burst of
# load on this shared machine does not fall on one side; medians over rounds.
measure() {  # name input rounds warm-up(0/1)
  local name=$1 in=$2 rounds=$3 warm=$4 json="$work/$1"
  for round in $(seq $((1 - warm)) "$rounds"); do
    hyperfine --runs 1 -N --export-json "$json.$round.json" \
      "$(peak "$json.$round.ours.kb") $(ours "$in" "$work/ours_$name.mp4")" \
      "$(peak "$json.$round.theirs.kb") $(theirs "$in" "$work/theirs_$name.mp4")" >/dev/null 2>&1
  done
  read -r "${name}_ours" "${name}_theirs" "${name}_ratio" _ < <(python3 "$root/bench/round_medians.py" "$json" "$rounds")
  for side in ours theirs; do
    eval "${name}_${side}_mem=$(for r in $(seq 1 "$rounds"); do tail -1 "$json.$r.$side.kb"; done |
      python3 -c 'import statistics, sys; print("%.1f" % (statistics.median(map(int, sys.stdin)) / 1024))')"
  done
  echo "measured $name" >&2
}
measure cut "$cut" "$runs" 1
measure hour "$hour" "$hour_runs" 0

echo
echo "Machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1); $(date -u +%Y-%m-%d)"
echo "| input | ours (s) | theirs (s) | ours/theirs | peak MiB ours | peak MiB theirs |"
echo "|---|---|---|---|---|---|"
echo "| lesson_5min | $cut_ours | $cut_theirs | $cut_ratio | $cut_ours_mem | $cut_theirs_mem |"
echo "| lesson_hour | $hour_ours | $hour_theirs | $hour_ratio | $hour_ours_mem | $hour_theirs_mem |"
minutes() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" | awk '{ print $1 / 60 }'; }
python3 - "$(minutes "$cut")" "$(minutes "$hour")" "$cut_ours" "$hour_ours" "$cut_theirs" "$hour_theirs" \
  "$cut_ours_mem" "$hour_ours_mem" "$cut_theirs_mem" "$hour_theirs_mem" <<'EOF'
import sys
cm, hm, co, ho, ct, ht, cmo, hmo, cmt, hmt = map(float, sys.argv[1:])
print(f"inputs: cut {cm:.2f} min, hour {hm:.2f} min; hour/cut {hm / cm:.2f}")
print(f"hour/cut time: ours {ho / co:.2f}, theirs {ht / ct:.2f}")
print(f"memory growth, MiB per input minute: ours {(hmo - cmo) / (hm - cm):.3f}, theirs {(hmt - cmt) / (hm - cm):.3f}")
EOF
echo
echo "Flash-to-beep over the hour:"
for side in ours theirs; do
  # Debian's python3, where python3-numpy is installed.
  echo "$side:"; nice /usr/bin/python3 "$root/bench/av_offsets.py" "$work/${side}_hour.mp4" --minutes
done
