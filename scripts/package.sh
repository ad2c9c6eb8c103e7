#!/usr/bin/env bash
# Sets up what a fresh machine lacks and writes every package into
# build/packages: the Linux .tar.gz and .deb, the shipped Windows 32-bit zip
# and the Windows 64-bit zip. The token comes as for the other scripts.
set -euo pipefail
source "$(dirname "$0")/common.sh"
name_failed_steps
cd "$quorvel_root"

ensure_packages
load_access_token
bash scripts/windows_deps.sh

mkdir -p build/packages
for preset in linux windows-x86 windows-x64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  rm -rf "build/$preset/packages"
  (cd "build/$preset" && cpack >/dev/null)
  find "build/$preset/packages" -maxdepth 1 -type f \( -name '*.tar.gz' -o -name '*.deb' -o -name '*.zip' \) \
    -exec cp {} build/packages/ \;
done
ls -l build/packages
