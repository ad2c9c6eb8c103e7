#!/usr/bin/env bash
# A test program's pipes close when it ends, even when wine has to start the
# prefix's background programs (services.exe and the like) for it: those
# inherit the starting program's standard error and outlive it, and a reader
# of that pipe (CTest) would wait for them.
#   background_programs_keep_no_pipe.sh EMULATOR... PROGRAM [ARGS...]
set -euo pipefail

prefix=${WINEPREFIX:-$HOME/.wine}
for word in "$@"; do
  case $word in WINEPREFIX=*) prefix=${word#WINEPREFIX=} ;; esac
done

# The background programs of this prefix, by the prefix in their environment.
background_programs() {
  local pid environment
  for pid in $(pgrep -f 'C:\\windows\\system32\\' || true); do
    environment=$(tr '\0' '\n' </proc/"$pid"/environ 2>/dev/null) || continue
    local theirs
    theirs=$(sed -n 's/^WINEPREFIX=//p' <<<"$environment")
    [ -n "$theirs" ] || theirs=$(sed -n 's/^HOME=//p' <<<"$environment")/.wine
    if [ "$theirs" = "$prefix" ]; then echo "$pid"; fi
  done
}

# As when they crash or were never started. On a busy machine they may
# take a while to go.
pids=$(background_programs)
[ -z "$pids" ] || kill $pids 2>/dev/null || true
for _ in $(seq 1 300); do
  [ -z "$(background_programs)" ] && break
  sleep 0.2
done
[ -z "$(background_programs)" ] || echo "waited 60 s for the prefix's background programs to end: some still run" >&2

ended=$(mktemp)
trap 'rm -f "$ended"' EXIT
start=$(date +%s)
{ "$@" >/dev/null; date +%s >"$ended"; } 2>&1 | cat >/dev/null
closed=$(date +%s)
restarted=$(background_programs | wc -l)
echo "program ended after $(( $(cat "$ended") - start )) s, pipe closed after $(( closed - start )) s;" \
  "$restarted background programs were started for it"
if [ "$restarted" -eq 0 ]; then
  echo "wine started no background program: nothing shown" >&2
  exit 1
fi
# Held by a background program, the pipe stays open for as long as the
# prefix's server lives: far longer than this, even on a busy machine.
if [ $(( closed - $(cat "$ended") )) -gt 30 ]; then
  echo "the pipe stayed open $(( closed - $(cat "$ended") )) s after the program ended" >&2
  exit 1
fi
