#!/usr/bin/env bash
# Small seed files for the converter fuzzer, into folder $1.
set -euo pipefail
mkdir -p "$1"
cd "$1"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
src="-f lavfi -i testsrc2=s=64x48:r=15:d=0.4 -f lavfi -i sine=d=0.4"
ff $src -c:v libvpx -deadline realtime -cpu-used 8 -c:a libopus vp8.webm
ff $src -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libvorbis vp9.webm
ff -f lavfi -i sine=d=0.4 -c:a libopus opus.webm
