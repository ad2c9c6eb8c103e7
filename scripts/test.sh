#!/usr/bin/env bash
# Sets up everything and runs every test: Linux (also under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer), each fuzz target for a
# bounded time, Windows 64-bit (under wine),
# and builds and packages the shipped Windows 32-bit program.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$quorvel_root"

ensure_packages
load_access_token
start_wine_server

cmake --workflow --preset linux
cmake --workflow --preset linux-asan
cmake --workflow --preset fuzz
cmake --workflow --preset windows-x64
cmake --workflow --preset windows-x86
echo "All tests passed."
