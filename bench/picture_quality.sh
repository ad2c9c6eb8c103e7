# Picture quality of an MP4 against the input it was made from, on the luma
# plane: each side's pictures from time zero (to the millisecond, as a
# browser stamps them), in the same (limited) range,
# each output picture against the input picture shown at its time.
# Source it; quality OUT IN prints "SSIM-Y PSNR-Y".
quality() {
  ffmpeg -nostdin -hide_banner -i "$1" -i "$2" -lavfi \
    "[0:v]settb=1/1000,setpts=round(PTS-STARTPTS),scale=out_range=tv,format=yuv420p,split[a1][a2];[1:v]settb=1/1000,setpts=round(PTS-STARTPTS),scale=out_range=tv,format=yuv420p,split[b1][b2];[a1][b1]ssim;[a2][b2]psnr" \
    -f null - 2>&1 | awk '/SSIM Y:/ { for (i = 1; i <= NF; i++) if ($i ~ /^Y:/) { sub("Y:", "", $i); s = $i } }
                         /PSNR y:/ { for (i = 1; i <= NF; i++) if ($i ~ /^y:/) { sub("y:", "", $i); p = $i } }
                         END { printf "%.4f %.2f\n", s, p }'
}
# Bytes of one kind of track: stream_bytes FILE v|a
stream_bytes() {
  ffprobe -v error -select_streams "$2" -show_entries packet=size -of csv=p=0 "$1" | awk '{ s += $1 } END { print s + 0 }'
}
