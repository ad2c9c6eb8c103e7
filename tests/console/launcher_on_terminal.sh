#!/usr/bin/env bash
# The launcher answering on a terminal, as a console program does: under wine
# a pseudo-terminal is a console, so the line goes out as Unicode and a path
# with characters no ANSI code page holds arrives intact.
#   launcher_on_terminal.sh CMakeCache.txt LAUNCHER EMULATOR...
set -euo pipefail
cache=$1 launcher=$2
shift 2
token=$(sed -n 's/^QUORVEL_ACCESS_TOKEN:STRING=//p' "$cache")
input='C:\pruebas\Ω 中文 ñ.webm'
output='C:\pruebas\Ω 中文 ñ.mp4'
expected=":::SU ARCHIVO:<br><br>$input<Br><Br>YA FUE CONVERTIDO EN:<br><br>$output"

command=$(printf '%q ' "$@" "$launcher" "clave=$token" "file=${input// /~~~}" "modo=0")
answer=$(LANG=C.UTF-8 LC_ALL= script -qec "$command" /dev/null </dev/null)
# The console draws with escape sequences and wraps long lines: keep the text.
text=$(printf '%s' "$answer" | sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r\n')
if [ "$text" != "$expected" ]; then
  echo "expected: $expected" >&2
  echo "got:      $text" >&2
  exit 1
fi
echo "the console shows: $text"
