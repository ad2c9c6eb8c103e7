# FFmpeg's command line at the settings ours chose for an input: x264's own
# record of its options in our output (the CRF and references, which ours
# picks by what the pictures show) and our sound's bitrate and channels.
# Source it; `equal_settings OUR-OUTPUT INPUT OUTPUT` prints the arguments
# after `ffmpeg`; `x264_crf_and_refs OUR-OUTPUT` prints the two x264 chose.
x264_crf_and_refs() {
  local options
  options=$(grep -a -o -m 1 'options: [^"]*' "$1" | tr -d '\0' | head -c 4000)
  echo "$(sed -n 's/.* crf=\([0-9.]*\).*/\1/p' <<<"$options") $(sed -n 's/.* ref=\([0-9]*\).*/\1/p' <<<"$options")"
}

equal_settings() {
  local crf refs rate channels
  read -r crf refs < <(x264_crf_and_refs "$1")
  read -r rate channels < <(ffprobe -v error -select_streams a -show_entries stream=bit_rate,channels -of csv=p=0 "$1" |
    tr ',' ' ' | awk '{ print $2, $1 }')
  echo "-nostdin -loglevel error -y -i $2 -c:v libx264 -preset veryfast -crf $crf -refs $refs -profile:v high" \
    "-pix_fmt yuv420p -c:a aac -b:a $rate -ac $channels -movflags +faststart $3"
}
