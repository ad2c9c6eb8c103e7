# FFmpeg 7.1's command line (Debian 13's package, whose stages run on
# threads of their own), to compare with on this Debian 12 machine: a
# minimal Debian 13 tree made once with debootstrap, run through chroot.
# Needs root. Source it, call ensure_ffmpeg71, then run `ffmpeg71 ARGS`:
# paths under $ffmpeg71_shared are the same inside and out.

ffmpeg71_root=${QUORVEL_FFMPEG71_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel/trixie}

ensure_ffmpeg71() {  # shared folder
  ffmpeg71_shared=$1
  if [ ! -x "$ffmpeg71_root/usr/bin/ffmpeg" ]; then
    ensure_packages debootstrap
    echo "making a Debian 13 tree with FFmpeg 7.1 in $ffmpeg71_root" >&2
    debootstrap --variant=minbase trixie "$ffmpeg71_root" http://deb.debian.org/debian >/dev/null
    chroot "$ffmpeg71_root" apt-get install -y -q ffmpeg >/dev/null
  fi
  mkdir -p "$ffmpeg71_root$ffmpeg71_shared"
  mountpoint -q "$ffmpeg71_root$ffmpeg71_shared" || mount --bind "$ffmpeg71_shared" "$ffmpeg71_root$ffmpeg71_shared"
  # The mount goes when the script ends, however it ends.
  trap 'umount "$ffmpeg71_root$ffmpeg71_shared" 2>/dev/null || true' EXIT
}

ffmpeg71() { chroot "$ffmpeg71_root" ffmpeg "$@"; }
