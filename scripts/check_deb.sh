#!/usr/bin/env bash
# For CI (root, a throwaway machine): installs the .deb the tests built,
# converts the sample with /usr/bin/dll_quorvel from a folder holding a decoy
# hb.exe, checks the answer and the MP4, then removes the package.
set -euo pipefail
source "$(dirname "$0")/common.sh"
name_failed_steps
cd "$quorvel_root"
load_access_token

deb=$(ls build/linux/packages/quorvel_*.deb)
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$deb"

work=$(mktemp -d "/tmp/quorvel deb XXXXXX")
trap 'rm -rf "$work"' EXIT
input="$work/clase de prueba.webm"
output="$work/clase de prueba.mp4"
cp examples/sample.webm "$input"
mkdir "$work/decoy"
printf '#!/bin/sh\ntouch "$(dirname "$0")/decoy ran"\n' >"$work/decoy/hb.exe"
chmod +x "$work/decoy/hb.exe"

answer=$(cd "$work/decoy" && /usr/bin/dll_quorvel "clave=$QUORVEL_ACCESS_TOKEN" "file=${input// /~~~}" modo=1)
expected=":::SU ARCHIVO:<br><br>$input<Br><Br>YA FUE CONVERTIDO EN:<br><br>$output"
[ "$answer" = "$expected" ] || { echo "unexpected answer: $answer"; exit 1; }
[ ! -e "$work/decoy/decoy ran" ] || { echo "the decoy converter ran"; exit 1; }
streams=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$output" | sort | tr '\n' ' ')
[ "$streams" = "aac h264 " ] || { echo "unexpected MP4 streams: $streams"; exit 1; }

DEBIAN_FRONTEND=noninteractive apt-get remove -y -q quorvel
[ ! -e /usr/bin/dll_quorvel ] || { echo "the package left /usr/bin/dll_quorvel"; exit 1; }
echo "The .deb installs, converts from /usr/bin/dll_quorvel and removes cleanly."
