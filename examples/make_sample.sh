#!/usr/bin/env bash
# Remakes sample.webm: four seconds of a moving test pattern and a tone,
# VP9 and Opus, as a browser would record them.
set -euo pipefail
cd "$(dirname "$0")"
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=s=640x360:r=30:d=4" -f lavfi -i "sine=f=330:beep_factor=4:d=4" \
  -c:v libvpx-vp9 -deadline good -cpu-used 4 -b:v 350k -c:a libopus -b:a 64k sample.webm
