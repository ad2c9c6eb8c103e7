#!/usr/bin/env bash
# Runs a Windows program under wine for CTest: wine_run.sh [VAR=VALUE...] LOADER PROGRAM [ARGS...]
#
# The programs wine starts for the prefix when they are not running
# (services.exe, svchost.exe and the like, under emulation for minutes)
# inherit the standard output and error of the wine process that started
# them, and outlive it. Given CTest's pipes, they keep it waiting for the
# pipes to close long after the test program ended. So the program writes
# to files, passed on once it has ended; a terminal is handed over as it is.
set -u
if [ -t 1 ]; then
  exec /usr/bin/env "$@"
fi
out=$(mktemp) || exit 125
err=$(mktemp) || { rm -f "$out"; exit 125; }
trap 'rm -f "$out" "$err"' EXIT
trap 'exit 130' INT TERM HUP
status=0
/usr/bin/env "$@" >"$out" 2>"$err" || status=$?
cat "$out"
cat "$err" >&2
exit "$status"
