# Lesson recordings made by a real browser, as a teaching page records one:
# headless Chromium draws slides on a 1280x720 canvas and its MediaRecorder
# records the canvas's captureStream with the narration played through
# WebAudio (bench/recorder/). Made once into $inputs (set by the caller),
# each taking a minute of real time. Source it after lesson_inputs.sh, then
# call make_browser_recordings; it fails, keeping no partial file, where
# Chromium cannot record.
# - browser_slides: four slides changing every 14-18 s, a webcam inset (15
#   pictures a second, grain) for the first 36 s, a cursor gliding 2 s out of
#   every 7; the canvas is redrawn only when something changed, so pictures
#   come only then (variable rate, none while still). VP9 in full range,
#   as Chromium writes it: no duration, no cues; the narration as mono Opus.
# - browser_slides_vp8: the same recorded again in VP8; Chromium's VP8
#   encoder drops pictures when behind, so it has fewer.
# - browser_inset: the slides with the webcam inset drawn every picture, 30
#   a second, the whole minute (VP9).
browser_recorder="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/recorder/record.py"

make_browser_recordings() {
  command -v chromium >/dev/null || { echo "no chromium to record the browser lessons" >&2; return 1; }
  make_narration 60 "$inputs/narration.wav" || return 1
  local codec name
  for codec in vp9 vp8; do
    name=browser_slides$([ $codec = vp9 ] || echo _$codec).webm
    [ -s "$inputs/$name" ] && continue
    echo "recording $name in Chromium (a minute)" >&2
    python3 "$browser_recorder" --narration "$inputs/narration.wav" --codec $codec --seconds 60 "$inputs/$name" || return 1
  done
  if [ ! -s "$inputs/browser_inset.webm" ]; then
    echo "recording browser_inset.webm in Chromium (a minute)" >&2
    python3 "$browser_recorder" --narration "$inputs/narration.wav" --codec vp9 --seconds 60 --inset \
      "$inputs/browser_inset.webm" || return 1
  fi
}
