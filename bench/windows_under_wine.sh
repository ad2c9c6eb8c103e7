#!/usr/bin/env bash
# Measures the Windows 64-bit hb.exe under wine against the Linux hb.exe on
# the same 20-second 720p VP9 input and settings, at the default thread
# count, two threads and one. Run by hand after the test command's set-up
# (it needs the Windows libraries): bash bench/windows_under_wine.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/common.sh"
# Its lasting wine server ends with it.
end_with_script
quorvel_packages+=(hyperfine python3)
ensure_packages
load_access_token
for preset in linux windows-x64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" >/dev/null
done

inputs="$root/build/bench/inputs"
work="$root/build/bench/work"
runs=${BENCH_RUNS:-5}
mkdir -p "$inputs" "$work"
source "$root/bench/inputs.sh"
make_input vp9_720p 1280x720 20 $vp9
in="$inputs/vp9_720p.webm"

# Windows keeps its services running; a wine prefix starts them with its
# first program and stops them with its server. Keep one server, services up,
# so that each run measures the conversion and not wine's start-up.
export WINEDEBUG=-all
start_wine_server
wine64 cmd /c exit >/dev/null 2>&1 || true

linux="$root/build/linux/bin/hb.exe"
windows="env WINEDEBUG=-all WINELOADER=/usr/lib/wine/wine64 /usr/lib/wine/wine64 $root/build/windows-x64/bin/hb.exe"

echo "| threads | Linux (s, median) | wine64 (s, median) | wine/Linux wall | wine/Linux CPU |"
echo "|---|---|---|---|---|"
for threads in 0 2 1; do
  json="$work/wine-threads-$threads"
  # Each round times both once, so a burst of load falls on both sides.
  for round in $(seq 0 "$runs"); do
    hyperfine --runs 1 -N --export-json "$json.$round.json" \
      "$linux -i $in -o $work/linux.mp4 --threads $threads" \
      "$windows -i $in -o $work/windows.mp4 --threads $threads" >/dev/null 2>&1
  done
  read -r linux_s windows_s _ linux_cpu windows_cpu _ <<<"$(python3 "$root/bench/round_medians.py" "$json" "$runs")"
  label=$([ "$threads" = 0 ] && echo "default (automatic)" || echo "$threads (\`--threads $threads\`)")
  python3 -c 'import sys; l, w, lc, wc = map(float, sys.argv[2:]); print(f"| {sys.argv[1]} | {l:.2f} | {w:.2f} | {w / l:.2f} | {wc / lc:.2f} |")' \
    "$label" "$linux_s" "$windows_s" "$linux_cpu" "$windows_cpu"
done
