# The benchmark inputs: made once into $inputs (set by the caller) and kept.
# Source it, then call make_input NAME SIZE SECONDS VIDEO-OPTIONS...
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# Moving, detailed pictures (a test pattern under fine moving grain) and a tone.
source_of() { echo -f lavfi -i "testsrc2=s=$1:r=30:d=$2,noise=alls=10:allf=t" -f lavfi -i "sine=f=440:d=$2"; }
make_input() {  # name size seconds video-options...
  local name=$1 size=$2 seconds=$3
  shift 3
  [ -s "$inputs/$name.webm" ] && return 0
  echo "making $name.webm" >&2
  ff $(source_of "$size" "$seconds") "$@" -c:a libopus -b:a 96k -f matroska "$inputs/$name.webm.tmp"
  mv "$inputs/$name.webm.tmp" "$inputs/$name.webm"
}
vp8="-c:v libvpx -deadline realtime -cpu-used 8 -b:v 3M"
vp9="-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -b:v 3M"
