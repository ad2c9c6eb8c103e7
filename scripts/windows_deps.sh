#!/usr/bin/env bash
# Cross-builds the static libraries hb.exe needs on Windows (FFmpeg, x264,
# dav1d) from Debian's own source packages, for each mingw-w64 triplet given
# (default: both). Results are cached outside the clone, keyed by the source
# versions, the toolchain and this script, so a second run takes seconds.
#
#   bash scripts/windows_deps.sh [i686|x86_64 ...]
#
# Each build ends as $QUORVEL_WINDOWS_DEPS/<triplet> (a link to the keyed
# folder), where cmake/mingw-common.cmake looks for it.
set -euo pipefail
source "$(dirname "$0")/common.sh"
name_failed_steps

cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/quorvel
deps_root=${QUORVEL_WINDOWS_DEPS:-$cache_root/windows}
jobs=$(nproc)
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(i686 x86_64)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Debian's source lines are off on a fresh machine: add a second file that
# mirrors the existing Debian entries as deb-src, leaving the machine's own
# files as they are.
ensure_source_lines() {
  # grep reads to the end: an early exit would fail the pipe under pipefail.
  if apt-cache showsrc ffmpeg 2>/dev/null | grep '^Package: ffmpeg' >/dev/null; then
    return 0
  fi
  local list=/etc/apt/sources.list.d/quorvel-deb-src.sources
  local stanzas=""
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -e "$file" ] && [ "$file" != "$list" ] || continue
    # One stanza a paragraph; keep those that serve Debian's binary packages.
    stanzas+=$(awk -v RS= -v ORS='\n\n' \
      '/(^|\n)Types:[^\n]*deb([ \n]|$)/ && /debian/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file")$'\n\n'
  done
  if [ -f /etc/apt/sources.list ]; then
    local line
    while read -r line; do
      stanzas+=$'\n'"$(awk '{ uri = $2; suite = $3; comps = ""; for (i = 4; i <= NF; i++) comps = comps " " $i;
        print "Types: deb-src\nURIs: " uri "\nSuites: " suite "\nComponents:" comps "\n" }' <<<"$line")"
    done < <(grep -E '^deb[[:space:]]+[^[]*debian' /etc/apt/sources.list || true)
  fi
  if [ -z "${stanzas//[[:space:]]/}" ]; then
    echo "windows_deps: no Debian package source found to mirror as deb-src" >&2
    exit 1
  fi
  echo "windows_deps: enabling Debian source packages in $list"
  printf '%s\n' "$stanzas" | as_root tee "$list" >/dev/null
  as_root apt-get update -q
}

source_version() {
  apt-cache showsrc "$1" | awk '/^Version:/ { print $2 }' | sort -V | tail -n 1
}

# Unpacks a Debian source package once (apt checks its checksums and
# signature, dpkg-source applies Debian's patches) and prints its folder.
fetch_source() {
  local package=$1 version=$2
  # No colon from the epoch: make cannot build in such a folder.
  local folder=$cache_root/sources/$package-${version//:/_}
  if [ ! -f "$folder/.unpacked" ]; then
    rm -rf "$folder.download"
    mkdir -p "$folder.download"
    (cd "$folder.download" && apt-get source -q "$package=$version" >&2)
    rm -rf "$folder"
    mv "$(find "$folder.download" -mindepth 1 -maxdepth 1 -type d | head -n 1)" "$folder"
    rm -rf "$folder.download"
    touch "$folder/.unpacked"
  fi
  echo "$folder"
}

# Changing any of these, or the recipe revision, rebuilds; comments do not.
recipe_revision=1
x264_configuration=(
  --enable-static --disable-cli --bit-depth=8
  # Native Windows threads: winpthreads' emulation costs x264 real speed.
  --enable-win32thread
  --disable-opencl --disable-avs --disable-swscale --disable-lavf --disable-ffms
  --disable-gpac --disable-lsmash --enable-strip
)
dav1d_configuration=(
  --buildtype=release --default-library=static
  -Denable_tools=false -Denable_tests=false -Denable_examples=false -Denable_asm=true
)

# Each runs its steps in a subshell whose log is shown on failure; as the
# left side of ||, that subshell runs without set -e, so the steps are chained.
build_x264() {
  local source=$1 prefix=$2 triplet=$3 work=$4
  rm -rf "$work/x264" && cp -a "$source" "$work/x264" || return 1
  (
    cd "$work/x264" &&
      CC=$triplet-gcc-posix AR=$triplet-ar RANLIB=$triplet-ranlib STRIP=$triplet-strip \
        ./configure --host="$triplet" --cross-prefix="$triplet-" --prefix="$prefix" "${x264_configuration[@]}" &&
      make -j"$jobs" &&
      make install-lib-static
  ) >"$work/x264.log" 2>&1 || { tail -n 40 "$work/x264.log" >&2; return 1; }
}

build_dav1d() {
  local source=$1 prefix=$2 triplet=$3 arch=$4 work=$5
  local family=$arch
  [ "$arch" = i686 ] && family=x86
  cat >"$work/meson-cross.txt" <<EOF || return 1
[binaries]
c = '$triplet-gcc-posix'
ar = '$triplet-ar'
strip = '$triplet-strip'
windres = '$triplet-windres'
nasm = 'nasm'

[host_machine]
system = 'windows'
cpu_family = '$family'
cpu = '$arch'
endian = 'little'
EOF
  (
    meson setup "$work/dav1d" "$source" --cross-file "$work/meson-cross.txt" \
      --prefix="$prefix" --libdir=lib "${dav1d_configuration[@]}" &&
      ninja -C "$work/dav1d" -j"$jobs" &&
      ninja -C "$work/dav1d" install
  ) >"$work/dav1d.log" 2>&1 || { tail -n 40 "$work/dav1d.log" >&2; return 1; }
}

ffmpeg_configuration=(
  --enable-gpl --enable-static --disable-shared
  --disable-programs --disable-doc --disable-network --disable-autodetect
  --disable-everything --disable-avdevice --disable-avfilter --disable-postproc
  --enable-w32threads --disable-pthreads
  --enable-libx264 --enable-libdav1d
  --enable-protocol=file
  --enable-demuxer=matroska,mov
  --enable-muxer=mp4
  --enable-decoder=vp8,vp9,h264,libdav1d,opus,vorbis,aac,aac_fixed,mp3,mp3float,flac,pcm_s16le,pcm_s24le,pcm_s32le,pcm_f32le,pcm_f64le,pcm_u8,pcm_s16be,pcm_s24be,pcm_s32be,pcm_f32be,pcm_alaw,pcm_mulaw
  --enable-encoder=libx264,aac
  --enable-parser=h264,vp8,vp9,av1,opus,vorbis,aac,mpegaudio,flac
  --enable-bsf=aac_adtstoasc,h264_mp4toannexb,h264_metadata,extract_extradata,vp9_superframe_split,null
  --enable-swscale --enable-swresample
)

build_ffmpeg() {
  local source=$1 prefix=$2 triplet=$3 arch=$4 work=$5
  local ffarch=$arch
  [ "$arch" = i686 ] && ffarch=x86
  (
    mkdir -p "$work/ffmpeg" && cd "$work/ffmpeg" &&
      PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH="" \
        "$source/configure" --prefix="$prefix" --target-os=mingw32 --arch="$ffarch" \
        --cross-prefix="$triplet-" --cc="$triplet-gcc-posix" --cxx="$triplet-g++-posix" \
        --pkg-config=pkg-config --pkg-config-flags=--static \
        "${ffmpeg_configuration[@]}" &&
      make -j"$jobs" &&
      make install
  ) >"$work/ffmpeg.log" 2>&1 || { tail -n 40 "$work/ffmpeg.log" >&2; return 1; }
}

ensure_packages g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix nasm meson ninja-build pkg-config dpkg-dev make
ensure_source_lines

ffmpeg_version=$(source_version ffmpeg)
x264_version=$(source_version x264)
dav1d_version=$(source_version dav1d)

# The keyed folder of a triplet's build.
cache_prefix() {
  local triplet=$1 key
  key=$( {
    echo "$ffmpeg_version $x264_version $dav1d_version"
    "$triplet-gcc-posix" --version | head -n 1
    nasm -v
    echo "$recipe_revision ${x264_configuration[*]} ${dav1d_configuration[*]} ${ffmpeg_configuration[*]}"
  } | sha256sum | cut -c1-16)
  echo "$deps_root/$triplet-$key"
}

# Minutes and seconds since $1 (a value of SECONDS).
elapsed_since() {
  local seconds=$((SECONDS - $1))
  printf '%dm%02ds' $((seconds / 60)) $((seconds % 60))
}

# One line a library and target, with what it took: a first run is long.
build_step() {
  local library=$1 triplet=$2 started=$SECONDS
  shift 2
  if ! "$@"; then
    echo "windows_deps: $library for $triplet failed after $(elapsed_since "$started") (the end of its log is above)" >&2
    exit 1
  fi
  echo "windows_deps: $library for $triplet done in $(elapsed_since "$started")"
}

to_build=()
for arch in "${arches[@]}"; do
  case $arch in i686 | x86_64) ;; *) echo "windows_deps: unknown target $arch (i686 or x86_64)" >&2; exit 2 ;; esac
  [ -f "$(cache_prefix "$arch-w64-mingw32")/.complete" ] || to_build+=("$arch")
done
if [ ${#to_build[@]} -gt 0 ]; then
  # Measured: 10 to 22 minutes a target on 2 cores, less with more.
  echo "windows_deps: first build for ${to_build[*]}: about $((10 * ${#to_build[@]} * 2 / jobs))-$(((45 * ${#to_build[@]} + jobs - 1) / jobs)) minutes on $jobs cores; later runs take seconds"
fi

for arch in "${arches[@]}"; do
  triplet=$arch-w64-mingw32
  prefix=$(cache_prefix "$triplet")
  link=$deps_root/$triplet
  if [ -f "$prefix/.complete" ]; then
    ln -sfn "$(basename "$prefix")" "$link"
    echo "windows_deps: $triplet ready (cached) in $prefix"
    continue
  fi
  started=$SECONDS
  echo "windows_deps: building FFmpeg $ffmpeg_version, x264 $x264_version and dav1d $dav1d_version for $triplet"
  ffmpeg_source=$(fetch_source ffmpeg "$ffmpeg_version")
  x264_source=$(fetch_source x264 "$x264_version")
  dav1d_source=$(fetch_source dav1d "$dav1d_version")
  work=$deps_root/work-$triplet
  rm -rf "$work" "$prefix"
  mkdir -p "$work" "$prefix"
  build_step x264 "$triplet" build_x264 "$x264_source" "$prefix" "$triplet" "$work"
  build_step dav1d "$triplet" build_dav1d "$dav1d_source" "$prefix" "$triplet" "$arch" "$work"
  build_step FFmpeg "$triplet" build_ffmpeg "$ffmpeg_source" "$prefix" "$triplet" "$arch" "$work"
  printf 'ffmpeg %s\nx264 %s\ndav1d %s\n' "$ffmpeg_version" "$x264_version" "$dav1d_version" >"$prefix/source-versions.txt"
  # The licences travel with the binaries made from these sources.
  mkdir -p "$prefix/share/licenses"
  cp "$ffmpeg_source/COPYING.GPLv2" "$prefix/share/licenses/FFmpeg-COPYING.GPLv2.txt"
  cp "$ffmpeg_source/LICENSE.md" "$prefix/share/licenses/FFmpeg-LICENSE.md"
  cp "$x264_source/COPYING" "$prefix/share/licenses/x264-COPYING.txt"
  cp "$dav1d_source/COPYING" "$prefix/share/licenses/dav1d-COPYING.txt"
  touch "$prefix/.complete"
  ln -sfn "$(basename "$prefix")" "$link"
  rm -rf "$work"
  echo "windows_deps: $triplet built in $(elapsed_since "$started") into $prefix"
done
