#!/usr/bin/env bash
# Sets up everything and runs every test: Linux (also under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer), each fuzz target for a
# bounded time, Windows 64-bit under wine, and the shipped Windows 32-bit
# build under wine32 (inside qemu's user-mode emulation where the kernel
# cannot run 32-bit code). Nothing it starts outlives it, the wine servers
# it keeps up for speed included.
set -euo pipefail
source "$(dirname "$0")/common.sh"
name_failed_steps
end_with_script
source "$(dirname "$0")/wine32.sh"
cd "$quorvel_root"

ensure_packages
ensure_test_locales
load_access_token
bash scripts/windows_deps.sh
start_wine_server

run_stage linux cmake --workflow --preset linux
run_stage linux-asan cmake --workflow --preset linux-asan
run_stage fuzz cmake --workflow --preset fuzz
run_stage windows-x64 cmake --workflow --preset windows-x64
if setup_wine32; then
  run_stage windows-x86 cmake --workflow --preset windows-x86
else
  # Built and packaged all the same; only running it needs the emulation.
  cmake --preset windows-x86
  cmake --build --preset windows-x86
  (cd build/windows-x86 && cpack)
fi
echo "All tests passed."
