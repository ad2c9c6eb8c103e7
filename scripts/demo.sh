#!/usr/bin/env bash
# Sets up everything, builds and installs the programs, then converts the
# bundled sample exactly as a host calls the launcher.
set -euo pipefail
source "$(dirname "$0")/common.sh"
name_failed_steps
cd "$quorvel_root"

ensure_packages "${quorvel_linux_packages[@]}"
load_access_token

cmake --preset linux >/dev/null
cmake --build --preset linux --target dll_quorvel hb
prefix="$quorvel_root/build/demo/installed tree"
cmake --install build/linux --prefix "$prefix" >/dev/null

# The host writes every space of the path as ~~~.
folder="$quorvel_root/build/demo/mis videos"
mkdir -p "$folder"
cp examples/sample.webm "$folder/clase de prueba.webm"
rm -f "$folder/clase de prueba.mp4"
input="$folder/clase de prueba.webm"

echo
echo "Host call: dll_quorvel clave=********* \"file=${input// /~~~}\" modo=1"
echo "Answer:"
"$prefix/bin/dll_quorvel" "clave=$QUORVEL_ACCESS_TOKEN" "file=${input// /~~~}" "modo=1"
echo
output="$folder/clase de prueba.mp4"
echo "The MP4 ($(stat -c %s "$output") bytes):"
ffprobe -v error -show_entries stream=codec_type,codec_name,profile,width,height,pix_fmt,sample_rate,channels \
  -show_entries format=duration,format_name -of compact=p=0:nk=0 "$output"
