#!/usr/bin/env bash
# A script that keeps wine's server up for speed (scripts/common.sh) leaves
# nothing running once it has ended, however it ends: neither the server nor
# the prefix's programs, nor the stage it was running; and it fails when a
# program of the prefix outlives the server.
#   script_leaves_nothing_running.sh PREFIX
# PREFIX is made on the first run and kept: a new one costs seconds and
# hundreds of megabytes.
set -euo pipefail
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
source "$scripts/common.sh"
prefix=$1
work=$(mktemp -d)

# Should a case go wrong, nothing of it stays either.
cleanup() {
  end_processes_below $$
  [ ! -e "$work/left.pid" ] || kill -KILL "$(cat "$work/left.pid")" 2>/dev/null || true
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The script under test: its stage notes its pid, then waits to be told the
# status to end with, or to be interrupted.
cat >"$work/script.sh" <<'EOF'
set -euo pipefail
source "$1/common.sh"
name_failed_steps
end_with_script
export WINEPREFIX=$2
start_wine_server
run_stage wait bash -c 'echo $$ >"$1.pid"; until [ -s "$1.go" ]; do sleep 0.1; done; exit "$(cat "$1.go")"' _ "$3"
echo "All done."
EOF

# A program of the prefix that the server does not know, so it outlives it.
cp /bin/sleep "$work/wine-left-behind"

running() { [ -n "$(ps -o stat= -p "$1" 2>/dev/null | grep -v '^Z')" ]; }
failures=0
fail() {
  echo "$how: $*" >&2
  failures=$((failures + 1))
}

#       how it ends  its status
cases=("passes       0"
       "fails        3"
       "interrupted  130"
       "terminated   143"
       "leaves_one   1")
for row in "${cases[@]}"; do
  read -r how expected <<<"$row"
  failures_before=$failures
  stage=$work/$how
  # Its own process group, as a command typed at a terminal: there an
  # interrupt goes to the whole group.
  set -m
  QUORVEL_WINE_END_WAIT=2 bash "$work/script.sh" "$scripts" "$prefix" "$stage" >"$stage.log" 2>&1 </dev/null &
  script=$!
  set +m
  # Up to 5 min: the first run makes the prefix.
  for _ in $(seq 1 1500); do
    [ ! -s "$stage.pid" ] && running "$script" || break
    sleep 0.2
  done
  if [ ! -s "$stage.pid" ]; then
    fail "the script ended before its stage began:"
    cat "$stage.log" >&2
    wait "$script" || true
    continue
  fi
  if [ "$how" = leaves_one ]; then
    (WINEPREFIX=$prefix exec "$work/wine-left-behind" 600 >/dev/null 2>&1 </dev/null &
     echo $! >"$work/left.pid")
    for _ in $(seq 1 50); do
      [ "$(readlink "/proc/$(cat "$work/left.pid")/exe")" != "$work/wine-left-behind" ] || break
      sleep 0.1
    done
  fi
  wine_pids=$(wine_processes_of "$prefix")
  names=$(ps -o comm= -p "${wine_pids//$'\n'/,}" 2>/dev/null || true)
  grep -q '^wineserver' <<<"$names" && grep -q '\.exe$' <<<"$names" ||
    fail "not both the server and the prefix's programs were seen running: $(echo $names)"

  case $how in
    passes | leaves_one) echo 0 >"$stage.go" ;;
    fails) echo 3 >"$stage.go" ;;
    interrupted) kill -INT -- "-$script" ;;
    terminated) kill -TERM "$script" ;;
  esac
  status=0
  wait "$script" || status=$?

  [ "$status" -eq "$expected" ] || fail "the script ended with status $status, not $expected"
  # What it started stays in its process group unless it left it, as the
  # prefix's programs do.
  group=$(ps -eo pid=,pgid=,stat= | awk -v group="$script" '$2 == group && $3 !~ /^Z/ { print $1 }')
  left=""
  for pid in $group $wine_pids; do
    ! running "$pid" || left+=" $(ps -o pid=,args= -p "$pid")"
  done
  if [ -n "$left" ]; then
    fail "still running after the script ended:$left"
    kill -KILL $group $wine_pids 2>/dev/null || true
  fi
  [ -z "$(wine_processes_of "$prefix")" ] || fail "programs of the prefix still run: $(wine_processes_of "$prefix" | xargs)"
  if [ "$how" = leaves_one ]; then
    grep -q wine-left-behind "$stage.log" || fail "the script did not name the program it left behind"
  fi
  if [ "$failures" -gt "$failures_before" ]; then
    echo "--- its output:" >&2
    cat "$stage.log" >&2
  else
    echo "$how: ended with status $status; none of the $(wc -w <<<"$wine_pids") wine programs that ran is left"
  fi
done
[ "$failures" -eq 0 ]
