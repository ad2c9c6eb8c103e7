# Picture quality of an MP4 against the input it was made from, on the luma
# plane, both sides in the same (limited) range and timed from zero to the
# millisecond, as a browser stamps them.
# The viewer sees each picture for as long as it is shown, so both sides are
# sampled at the same 30 instants a second: a picture held for 5 s counts 150
# times, as on screen. Counting each output picture once instead would weigh
# an output that repeats pictures at a constant rate (the command line's)
# against one that keeps the input's variable rate by different pictures.
# Source it; quality OUT IN prints "SSIM-Y PSNR-Y" sampled that way;
# quality_per_picture OUT IN counts each output picture once instead.
# Each side is read by its own labels, the file's where its decoder cannot
# tell (FFmpeg's VP8 decoder calls every picture limited range; browsers
# record full range and say so in the WebM).
labelled_range() {
  local range
  range=$(ffprobe -v error -select_streams v:0 -show_entries stream=color_range -of csv=p=0 "$1")
  case $range in pc | tv) echo ",setparams=range=$range" ;; esac
}
quality_sampled() {  # out in "filter after timing"
  ffmpeg -nostdin -hide_banner -i "$1" -i "$2" -lavfi \
    "[0:v]settb=1/1000,setpts=round(PTS-STARTPTS)$3$(labelled_range "$1"),scale=out_range=tv,format=yuv420p,split[a1][a2];[1:v]settb=1/1000,setpts=round(PTS-STARTPTS)$3$(labelled_range "$2"),scale=out_range=tv,format=yuv420p,split[b1][b2];[a1][b1]ssim;[a2][b2]psnr" \
    -f null - 2>&1 | awk '/SSIM Y:/ { for (i = 1; i <= NF; i++) if ($i ~ /^Y:/) { sub("Y:", "", $i); s = $i } }
                         /PSNR y:/ { for (i = 1; i <= NF; i++) if ($i ~ /^y:/) { sub("y:", "", $i); p = $i } }
                         END { printf "%.4f %.2f\n", s, p }'
}
quality() { quality_sampled "$1" "$2" ",fps=30"; }
quality_per_picture() { quality_sampled "$1" "$2" ""; }
# Bytes of one kind of track: stream_bytes FILE v|a
stream_bytes() {
  ffprobe -v error -select_streams "$2" -show_entries packet=size -of csv=p=0 "$1" | awk '{ s += $1 } END { print s + 0 }'
}
