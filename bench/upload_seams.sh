#!/usr/bin/env bash
# Every seam of a real upload: 3-minute recordings of the flash and beep page
# (a white picture and a beep every second over a quiet tone) by Chromium
# (VP9) and Firefox ESR (VP8), 640x360 asking 200 kb/s, handed over in 1 s
# blobs. For each blob k three faulty uploads are put together as a host
# receives them (blob k lost; sent twice; blobs k and k+1 swapped), each is
# converted by hb.exe and read back: each beep against its flash, less the
# browser's own lag, and the MP4's length against the whole recording's
# conversion. Prints the table for docs/benchmarks.md and the hardest seams.
# Run by hand, minutes: bash bench/upload_seams.sh
# HB=path picks the converter (default: the Linux build's, built first);
# UPLOADS=dir keeps the recordings (~/.cache/quorvel/uploads; missing ones
# are recorded, 3 minutes each); JOBS=N conversions at once (8);
# RECORDINGS="NAME..." sweeps only those (the table is of those alone).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/common.sh"
ensure_packages ffmpeg python3 python3-numpy chromium firefox-esr pulseaudio

uploads=${UPLOADS:-$HOME/.cache/quorvel/uploads}
jobs=${JOBS:-8}
read -r -a recordings <<<"${RECORDINGS:-chromium_vp9_180s firefox_vp8_180s}"
mkdir -p "$uploads"
for name in "${recordings[@]}"; do
  [ -s "$uploads/$name.webm" ] && [ -s "$uploads/$name.blobs" ] && continue
  browser=${name%%_*} codec=${name#*_}
  codec=${codec%%_*}
  echo "recording $name.webm in $browser (3 minutes)" >&2
  python3 "$root/bench/recorder/record.py" --browser "$browser" --page sync --codec "$codec" --size 640x360 \
    --video-bitrate 200 --seconds 180 --blobs "$uploads/$name.blobs" "$uploads/$name.webm"
done

if [ -z "${HB:-}" ]; then
  load_access_token
  cmake --preset linux >/dev/null
  cmake --build --preset linux >/dev/null
  HB="$root/build/linux/bin/hb.exe"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-upload-seams.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/results"

# One faulty upload (or the whole recording, seam 0): put together,
# converted, read back into one JSON line. On one thread and x264's
# ultrafast, a third of the CPU of the defaults: the timeline's plan is the
# same whatever the preset and threads (no B-pictures shortens each MP4 by
# 46 ms, the whole recording's as much).
seam_job() {  # recording fault seam
  local name=$1 fault=$2 k=$3 file="$work/$1.$2.$3"
  source "$root/tests/media/upload_pieces.sh"
  upload_from "$uploads/$name.webm" "$uploads/$name.blobs"
  faulty_upload "$file.webm" "$fault" "$k"
  local error
  if error=$(nice "$HB" -i "$file.webm" -o "$file.mp4" --threads 1 --preset ultrafast 2>&1 >/dev/null); then
    nice /usr/bin/python3 "$root/bench/upload_seams.py" measure "$file.mp4" "$name" "$fault" "$k" >"$work/results/$name.$fault.$k"
  else
    printf '{"recording": "%s", "fault": "%s", "seam": %d, "error": %s}\n' "$name" "$fault" "$k" \
      "$(python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$(tail -n 1 <<<"$error")")" \
      >"$work/results/$name.$fault.$k"
  fi
  rm -f "$file.webm" "$file.mp4"
}
export -f seam_job
export root uploads work HB

for name in "${recordings[@]}"; do
  last=$(($(wc -l <"$uploads/$name.blobs") - 1))
  echo "$name whole 0"
  # Blob 0 holds the header: its seams are not swept.
  for ((k = 1; k <= last; ++k)); do echo "$name lost $k"; echo "$name twice $k"; done
  for ((k = 1; k < last; ++k)); do echo "$name swapped $k"; done
done | xargs -P "$jobs" -L 1 bash -c 'seam_job "$@"' _
results=()
for name in "${recordings[@]}"; do
  cat "$work/results/$name".* >"$uploads/$name.seams.jsonl"
  results+=("$uploads/$name.seams.jsonl")
done
echo "results: ${results[*]}" >&2
/usr/bin/python3 "$root/bench/upload_seams.py" table "${results[@]}"
