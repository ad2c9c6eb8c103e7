# Shared by the scripts: Debian packages and the access token. Source it.

quorvel_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

quorvel_packages=(
  cmake ninja-build g++ pkg-config libgtest-dev perl dpkg-dev clang libclang-rt-14-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg mkvtoolnix
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64
)

# Installs what is missing; does nothing (and needs no root) when all is there.
ensure_packages() {
  local missing=()
  for package in "${quorvel_packages[@]}"; do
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

# Wine starts far faster with its server kept alive between programs.
start_wine_server() {
  WINEDEBUG=-all wineboot -i >/dev/null 2>&1 || true
  wineserver -p >/dev/null 2>&1 </dev/null &
}
