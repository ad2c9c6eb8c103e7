# Shared by the scripts: Debian packages and the access token. Source it.

quorvel_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Under `set -e` a failing command ends a script without a word: after this,
# the script names the command, its status and where it stands, on one line.
# Within functions too; a subshell leaves it to the command that ran it.
name_failed_steps() {
  set -E
  trap 'name_failed_step $? "$BASH_COMMAND" "${BASH_SOURCE[0]:-$0}" "$LINENO"' ERR
}
name_failed_step() {
  [ "$BASH_SUBSHELL" -eq 0 ] || return 0
  echo "${0##*/}: stopped: '$2' failed with status $1 ($3 line $4)" >&2
}

# What the Linux build and its demo need.
quorvel_linux_packages=(
  cmake ninja-build g++ pkg-config libgtest-dev perl dpkg-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
)
# What the tests (mkvmerge and GStreamer write some of their inputs; the MP4s
# are played in two browsers), the fuzzers and the Windows builds add.
quorvel_packages=(
  "${quorvel_linux_packages[@]}" mkvtoolnix gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  python3 chromium firefox-esr locales clang libclang-rt-14-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 nasm meson procps
)

# Installs what is missing of the named packages (default: all of
# quorvel_packages); does nothing (and needs no root) when all is there.
ensure_packages() {
  local wanted=("$@")
  [ ${#wanted[@]} -gt 0 ] || wanted=("${quorvel_packages[@]}")
  local missing=()
  for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
}

# The token comes from QUORVEL_ACCESS_TOKEN when set; otherwise one is made
# once, kept readable only by this user, and reused. It is never printed.
load_access_token() {
  if [ -n "${QUORVEL_ACCESS_TOKEN:-}" ]; then
    export QUORVEL_ACCESS_TOKEN
    return 0
  fi
  local file="$quorvel_root/build/.access-token"
  if [ ! -s "$file" ]; then
    mkdir -p "$quorvel_root/build"
    local random
    random=$(head -c 512 /dev/urandom | LC_ALL=C tr -dc 'A-Za-z0-9')
    (umask 077 && printf '%s' "${random:0:9}" >"$file")
  fi
  QUORVEL_ACCESS_TOKEN=$(cat "$file")
  export QUORVEL_ACCESS_TOKEN
}

# The Windows tests answer under other ANSI code pages too, which wine takes
# from these locales.
ensure_test_locales() {
  local wanted=(ru_RU.UTF-8 ja_JP.UTF-8) missing=0
  for locale in "${wanted[@]}"; do
    locale -a 2>/dev/null | grep -ix "${locale/UTF-8/utf8}" >/dev/null || missing=1
  done
  [ $missing -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  for locale in "${wanted[@]}"; do
    $sudo sed -i -E "s/^# *(${locale} UTF-8)/\1/" /etc/locale.gen
  done
  $sudo locale-gen >/dev/null
}

# 64-bit Windows programs run under wine64's own loader: with wine32 also
# installed, plain `wine` would start them through the 32-bit one.
wine64() { WINELOADER=/usr/lib/wine/wine64 /usr/lib/wine/wine64 "$@"; }

# Wine starts programs far faster with one server kept alive and the
# prefix's services up (under emulation a cold start takes tens of seconds).
# A server that a program started ends with it, and its services with it,
# so that one is replaced by a lasting one first; then the prefix is made or
# brought up to date, its services started. For the current WINEPREFIX, with
# the given loader. The prefix is noted first, so that end_wine_servers ends
# its server even when the script is interrupted while it starts.
keep_wine_up() {
  note_wine_server
  wineserver -k >/dev/null 2>&1 || true
  # The server works inside the prefix's folder and cannot start without it;
  # wineboot fills an empty one.
  mkdir -p "${WINEPREFIX:-$HOME/.wine}"
  wineserver -p </dev/null
  WINEDEBUG=-all "$@" wineboot -i >/dev/null 2>&1 </dev/null || true
}
start_wine_server() { keep_wine_up wine64; }

# The prefixes (and their WINEARCH) whose servers keep_wine_up started.
quorvel_wine_prefixes=()
quorvel_wine_arches=()
note_wine_server() {
  local prefix=${WINEPREFIX:-$HOME/.wine} known
  for known in "${quorvel_wine_prefixes[@]}"; do
    [ "$known" != "$prefix" ] || return 0
  done
  quorvel_wine_prefixes+=("$prefix")
  quorvel_wine_arches+=("${WINEARCH:-}")
}

# A lasting server outlives the script: ends each one keep_wine_up started
# (its prefix's programs go with it) and waits until nothing of that prefix
# runs. Fails, after naming them, when programs of it are still there
# QUORVEL_WINE_END_WAIT seconds (default 30) later; those are killed.
end_wine_servers() {
  local status=0 i prefix left wait=${QUORVEL_WINE_END_WAIT:-30}
  for i in "${!quorvel_wine_prefixes[@]}"; do
    prefix=${quorvel_wine_prefixes[i]}
    WINEPREFIX=$prefix WINEARCH=${quorvel_wine_arches[i]} wineserver -k >/dev/null 2>&1 </dev/null || true
    for _ in $(seq 1 $((wait * 5))); do
      left=$(wine_processes_of "$prefix")
      [ -n "$left" ] || break
      sleep 0.2
    done
    [ -n "$left" ] || continue
    echo "${0##*/}: still running $wait s after wine's server for $prefix was ended:" >&2
    ps -o pid=,args= -p "${left//$'\n'/,}" >&2 || true
    kill -KILL $left 2>/dev/null || true
    status=1
  done
  quorvel_wine_prefixes=()
  quorvel_wine_arches=()
  return $status
}

# The wine programs running for a prefix, one pid a line: the server, the
# loaders and, under emulation, qemu's 32-bit ones, whose environment names
# that prefix (WINEPREFIX, or HOME's .wine without it). Other users'
# processes do not show their environment and are left out.
wine_processes_of() {
  local wanted
  wanted=$(stat -Lc %d:%i "$1" 2>/dev/null) || return 0
  local process pid environment theirs
  for process in $(find /proc/[0-9]*/exe -maxdepth 0 \( -lname '*/wine*' -o -lname '*/qemu-i386*' \) -printf '%h\n' 2>/dev/null); do
    pid=${process#/proc/}
    environment=$(tr '\0' '\n' 2>/dev/null <"$process/environ") || continue
    theirs=$(sed -n 's/^WINEPREFIX=//p' <<<"$environment")
    [ -n "$theirs" ] || theirs=$(sed -n 's/^HOME=//p' <<<"$environment")/.wine
    [ "$(stat -Lc %d:%i "$theirs" 2>/dev/null)" != "$wanted" ] || echo "$pid"
  done
}

# Whatever ends the script (it passes, fails, or is interrupted), what it
# started ends with it. A stage runs in the background, and a script's
# background programs ignore the terminal's interrupt; ending ctest alone
# would leave its tests running: so everything still running below the
# script ends, then the wine servers. The signals exit with their usual
# status.
end_with_script() {
  trap 'end_what_the_script_started $?' EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
}
end_what_the_script_started() {
  local status=$1
  # A second interruption would cut the ending short.
  trap '' HUP INT TERM
  end_processes_below $$
  end_wine_servers || [ "$status" -ne 0 ] || status=1
  exit "$status"
}

# Ends every process below the given one: asked first, killed after 10 s.
# They are stopped before, so that none starts another one meanwhile, which
# would be left out.
end_processes_below() {
  local below stopped=""
  while below=$(processes_below "$1") && [ "$below" != "$stopped" ]; do
    kill -STOP $below 2>/dev/null || true
    stopped=$below
  done
  [ -n "$below" ] || return 0
  kill -TERM $below 2>/dev/null || true
  kill -CONT $below 2>/dev/null || true
  for _ in $(seq 1 50); do
    below=$(ps -o pid=,stat= -p "${below//$'\n'/,}" 2>/dev/null | awk '$2 !~ /^Z/ { print $1 }') || true
    [ -n "$below" ] || return 0
    sleep 0.2
  done
  kill -KILL $below 2>/dev/null || true
}
# Those below the given process, not counting the one that lists them.
processes_below() {
  local self=$BASHPID
  ps -eo pid=,ppid= | awk -v root="$1" -v self="$self" '{ parent[$1] = $2 } END {
    for (pid in parent) {
      p = pid
      while (p in parent && p != root && p != self && p > 1) p = parent[p]
      if (p == root && pid != root) print pid
    } }' | sort -n
}

# Runs one stage of a script (a label and a command). While it runs, every
# QUORVEL_STAGE_REPORT seconds (default 300) a line names what it waits on:
# its longest-running program, or, when none of its own runs any more, the
# programs outside it that still hold its output pipes (the reader waits
# for every writer to close them).
run_stage() {
  local label=$1
  shift
  "$@" &
  local stage=$!
  report_stage "$label" "$stage" "${QUORVEL_STAGE_REPORT:-300}" &
  local reporter=$!
  local status=0
  wait "$stage" || status=$?
  kill "$reporter" 2>/dev/null || true
  wait "$reporter" 2>/dev/null || true
  return $status
}

report_stage() {
  local label=$1 stage=$2 every=$3 started=$SECONDS
  # Ended, it ends its sleep, which would stay for up to $every seconds.
  trap 'kill $(jobs -p) 2>/dev/null; exit 0' HUP INT TERM
  while kill -0 "$stage" 2>/dev/null; do
    # Its own streams closed: it holds none of the script's pipes.
    sleep "$every" </dev/null >/dev/null 2>&1 &
    wait $! || return 0
    kill -0 "$stage" 2>/dev/null || return 0
    echo "${0##*/}: '$label' still running after $(( (SECONDS - started) / 60 )) min: $(stage_waits_on "$stage")" >&2
  done
}

# One line: the stage's innermost program that has run longest and, when
# programs outside the stage hold pipes it reads, those programs.
pipe_inodes() {
  local fd
  for fd in /proc/"$1"/fd/*; do readlink "$fd" 2>/dev/null; done | sed -n 's/^pipe:\[\([0-9]*\)\]$/\1/p' | sort -u
}
stage_waits_on() {
  local processes
  processes=$(ps -eo pid=,ppid=,etimes=,args= 2>/dev/null) || { echo "(no process list)"; return 0; }
  local members leaf
  members=$(awk -v root="$1" '{ parent[$1] = $2 } END {
      for (pid in parent) { p = pid; while (p in parent && p != root && p > 1) p = parent[p]; if (p == root) print pid } }' <<<"$processes")
  leaf=$(awk 'NR == FNR { member[$1] = 1; next } ($1 in member) { row[$1] = $0; has_child[$2] = 1 }
      END { for (pid in row) if (!(pid in has_child)) print row[pid] }' <(echo "$members") - <<<"$processes" |
    sort -k3,3nr | head -n 1)
  [ -n "$leaf" ] || { echo "(nothing left running)"; return 0; }
  local pid elapsed args
  read -r pid _ elapsed args <<<"$leaf"
  local line="${args:0:160} (pid $pid, for $(( elapsed / 60 )) min $(( elapsed % 60 )) s)"
  # The script's own output pipes are shared by design; any other pipe of
  # the leaf that a program outside the stage holds keeps it waiting.
  local inodes
  inodes=$(comm -23 <(pipe_inodes "$pid") <(pipe_inodes $$))
  if [ -n "$inodes" ]; then
    local holders="" inode fd other
    for inode in $inodes; do
      for fd in $(find /proc/[0-9]*/fd -lname "pipe:\[$inode\]" 2>/dev/null); do
        other=${fd#/proc/}
        other=${other%%/*}
        grep -qx "$other" <<<"$members" && continue
        [[ "$holders" == *"(pid $other)"* ]] && continue
        holders+="${holders:+; }$(tr '\0' ' ' </proc/"$other"/cmdline 2>/dev/null | cut -c1-100)(pid $other)"
      done
    done
    [ -z "$holders" ] || line+="; its pipes are held outside the stage by: $holders"
  fi
  echo "$line"
}
