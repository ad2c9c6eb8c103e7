#!/usr/bin/env bash
# How long a host waits: hb.exe against an earlier build of itself and
# against FFmpeg 7.1's command line (bench/ffmpeg71.sh), each on every core
# and on two (taskset -c 0,1), on the lesson hour (bench/lesson_hour.sh),
# the 60 s lesson with a webcam inset (bench/lesson_inputs.sh) and a 20 s
# 720p VP9 recording at equal settings: the command line given the x264
# options and sound that ours chose, read back from our output. Wall and
# CPU seconds and peak memory, medians of rounds that run every side once,
# in turn; and the sound's error against the input, before and after.
# Writes the table that opens docs/benchmarks.md. Needs root (the chroot).
#   BEFORE=path/to/an/earlier/hb.exe bash bench/pipeline.sh
# BENCH_RUNS=N rounds on the short inputs (3), BENCH_HOUR_RUNS=N on the hour (1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/common.sh"
name_failed_steps
ensure_packages ffmpeg mkvtoolnix espeak-ng time python3 python3-numpy util-linux
source "$root/bench/ffmpeg71.sh"
load_access_token

inputs="$root/build/bench/inputs"
work="$root/build/bench/work/pipeline"
runs=${BENCH_RUNS:-3}
hour_runs=${BENCH_HOUR_RUNS:-1}
mkdir -p "$inputs" "$work"
: "${BEFORE:?BEFORE names the earlier hb.exe to compare with}"
cmake --preset linux >/dev/null
cmake --build --preset linux >/dev/null
after="$root/build/linux/bin/hb.exe"
ensure_ffmpeg71 "$root/build/bench"

bash "$root/bench/lesson_hour.sh" inputs
source "$root/bench/lesson_inputs.sh"
make_lesson_inputs
source "$root/bench/inputs.sh"
make_input vp9_720p 1280x720 20 $vp9

source "$root/bench/equal_settings.sh"

# One timed run: "wall cpu peak-MiB" appended to $1.
timed() {  # record command...
  local record=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>&1
  awk '{ printf "%.2f %.2f %.1f\n", $1, $2 + $3, $4 / 1024 }' "$work/time.txt" >>"$record"
}

# Median of each column of a record.
medians() { python3 -c 'import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1])]
print(" ".join("%.2f" % statistics.median(c) for c in zip(*rows)))' "$1"; }

table="$work/table.md"
{
  echo "| input | cores | before: wall s / CPU s / MiB | after | FFmpeg 7.1 | after/before wall | after/FFmpeg wall | after/FFmpeg CPU | bytes after/before |"
  echo "|---|---|---|---|---|---|---|---|---|"
} >"$table"

row() {  # name input rounds theirs-kind(plain|equal)
  local name=$1 in=$2 rounds=$3 kind=$4
  for cores in all 2; do
    local pin=() key="$work/$name.$cores"
    [ "$cores" = 2 ] && pin=(taskset -c 0,1)
    rm -f "$key".*.rec
    "$BEFORE" -i "$in" -o "$work/before_$name.mp4" 2>/dev/null
    "$after" -i "$in" -o "$work/after_$name.mp4" 2>/dev/null
    local theirs=(-nostdin -loglevel error -y -i "$in" "$work/theirs.mp4")
    # shellcheck disable=SC2207
    [ "$kind" = equal ] && theirs=($(equal_settings "$work/after_$name.mp4" "$in" "$work/theirs.mp4"))
    for round in $(seq 1 "$rounds"); do
      # Each round in another order, so no side always runs first.
      local sides=(before after theirs)
      for turn in 0 1 2; do
        case ${sides[$(( (turn + round) % 3 ))]} in
          before) timed "$key.before.rec" "${pin[@]}" "$BEFORE" -i "$in" -o "$work/before.mp4" ;;
          after) timed "$key.after.rec" "${pin[@]}" "$after" -i "$in" -o "$work/after.mp4" ;;
          theirs) timed "$key.theirs.rec" "${pin[@]}" chroot "$ffmpeg71_root" ffmpeg "${theirs[@]}" ;;
        esac
      done
    done
    read -r bw bc bm < <(medians "$key.before.rec")
    read -r aw ac am < <(medians "$key.after.rec")
    read -r tw tc tm < <(medians "$key.theirs.rec")
    echo "| $name | $cores | $bw / $bc / $bm | $aw / $ac / $am | $tw / $tc / $tm |" \
      "$(python3 -c "import sys; a, b, t, ac, tc, ab, bb = map(float, sys.argv[1:]); print(f'{a / b:.2f} | {a / t:.2f} | {ac / tc:.2f} | {ab / bb:.4f} |')" \
        "$aw" "$bw" "$tw" "$ac" "$tc" "$(stat -c %s "$work/after_$name.mp4")" "$(stat -c %s "$work/before_$name.mp4")")" >>"$table"
    echo "measured $name on $cores cores" >&2
  done
}

row inset "$inputs/inset.webm" "$runs" plain
row vp9_720p_equal "$inputs/vp9_720p.webm" "$runs" equal
row lesson_hour "$inputs/lesson_hour.mkv" "$hour_runs" plain

{
  echo
  echo "Machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1); $(date -u +%Y-%m-%d)."
  echo
  echo "The inset lesson's sound against its input (bench/sound_error.py), before (one encoder) and after (in pieces):"
  echo
  echo '```'
  /usr/bin/python3 "$root/bench/sound_error.py" "$inputs/inset.webm" "$work/before_inset.mp4" "$work/after_inset.mp4"
  echo '```'
} >>"$table"

# The table between its markers at the top of docs/benchmarks.md.
python3 - "$root/docs/benchmarks.md" "$table" <<'EOF'
import sys
doc_path, table_path = sys.argv[1:]
doc, table = open(doc_path).read(), open(table_path).read()
begin, end = "<!-- current figures: bench/pipeline.sh -->\n", "<!-- end of current figures -->\n"
head, rest = doc.split(begin, 1) if begin in doc else (doc.split("\n", 1)[0] + "\n\n", doc.split("\n", 1)[1])
rest = rest.split(end, 1)[1] if end in rest else rest
open(doc_path, "w").write(head + begin + table + end + rest)
EOF
cat "$table"
