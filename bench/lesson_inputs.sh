# Lesson-like inputs, as a browser records them: made once into $inputs (set
# by the caller). Source it, then call make_lesson_inputs.
# - slides: 720p slides whose text changes every 20 s, a webcam inset (15
#   pictures a second, camera grain) for the first 40 s, a cursor that moves
#   now and then; a picture only when something changed; VP8, mono speech.
# - screen: a page of text scrolled a screen every 6 s, a moving cursor, a
#   picture only when something changed; VP9, speech as two equal channels.
# - inset: the slides with the webcam inset (30 pictures a second, grain)
#   for the whole minute, and the cursor: the inset changes every picture,
#   so every picture is kept; VP8, mono speech.
# - camera: a full-frame scene panning under camera grain, 30 pictures a
#   second; VP8, stereo (the speech, another noise in each channel).
# The speech is espeak-ng over a -60 dBFS noise floor; Opus at 128 kb/s.
lesson_ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
lesson_font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
lesson_text="Welcome to this lesson on the water cycle. Water evaporates from oceans, lakes and rivers when the sun \
warms it. The vapour rises, cools, and condenses into tiny droplets that form clouds. When the droplets grow heavy \
enough, they fall back to the ground as rain, snow or hail. Some of that water soaks into the soil and becomes \
groundwater, and some runs off into streams that carry it back to the sea. Plants also return water to the air \
through their leaves, a process called transpiration. Together, these steps move water around the planet again and \
again. In the next slide we will look at how much water each step moves in a year, and why the cycle matters for \
farming, for cities, and for the weather we see every day."
# A cursor: a small dark box that glides for 2 s out of every 7, laid over
# the pictures labelled [$1] as [$2].
lesson_cursor() {
  local path="floor(t/7)+min(mod(t\,7)\,2)"
  echo "color=c=0x202020:s=12x18:r=30[cursor];[$1][cursor]overlay=x='200+300*sin($path)':y='300+150*cos($path)':shortest=1[$2]"
}

make_narration() {  # seconds output.wav
  [ -s "$2" ] && return 0
  espeak-ng -s 140 -w "$inputs/speech.wav" "$lesson_text"
  lesson_ff -i "$inputs/speech.wav" -f lavfi -i "anoisesrc=c=white:r=48000:a=0.001:d=$1" \
    -filter_complex "[0]aresample=48000,apad[s];[s][1]amix=inputs=2:normalize=0:duration=shortest" -c:a pcm_f32le "$2"
}

slide_text() {  # number: its title and five points, shown for 20 s
  local titles=("The water cycle" "Where water goes in a year" "Why the cycle matters")
  local points=("evaporation" "condensation into clouds" "rain, snow and hail" "groundwater and run-off" "transpiration")
  local shown="enable='gte(t\,$(($1 * 20)))*lt(t\,$(($1 * 20 + 20)))'" i
  printf "drawtext=fontfile=%s:fontsize=56:x=80:y=80:text='%s':%s" "$lesson_font" "${titles[$1]}" "$shown"
  for i in 0 1 2 3 4; do
    printf ",drawtext=fontfile=%s:fontsize=32:x=100:y=%d:text='- %s (%d)':%s" "$lesson_font" $((200 + 56 * i)) \
      "${points[$i]}" $(($1 + 1)) "$shown"
  done
}

make_lesson_inputs() {
  local seconds=60 narration="$inputs/narration.wav"
  make_narration "$seconds" "$narration"
  if [ ! -s "$inputs/slides.webm" ]; then
    echo "making slides.webm" >&2
    # Timestamps of the kept pictures are their own: mpdecimate drops repeats
    # and the pictures keep their times (variable frame rate).
    lesson_ff -f lavfi -i "color=c=0xf4f4f0:s=1280x720:r=30:d=$seconds" \
      -f lavfi -i "testsrc2=s=320x180:r=15:d=$seconds,noise=alls=14:allf=t" -i "$narration" \
      -filter_complex "[0]$(slide_text 0),$(slide_text 1),$(slide_text 2)[bg];[bg][1]overlay=x=920:y=500:enable='lt(t\,40)'[cam];$(lesson_cursor cam c);[c]mpdecimate=max=0[v]" \
      -map "[v]" -map 2:a -fps_mode vfr -c:v libvpx -deadline realtime -cpu-used 8 -b:v 2500k \
      -c:a libopus -b:a 128k -ac 1 -t "$seconds" "$inputs/slides.webm"
  fi
  if [ ! -s "$inputs/inset.webm" ]; then
    echo "making inset.webm" >&2
    lesson_ff -f lavfi -i "color=c=0xf4f4f0:s=1280x720:r=30:d=$seconds" \
      -f lavfi -i "testsrc2=s=320x180:r=30:d=$seconds,noise=alls=14:allf=t" -i "$narration" \
      -filter_complex "[0]$(slide_text 0),$(slide_text 1),$(slide_text 2)[bg];[bg][1]overlay=x=920:y=500[cam];$(lesson_cursor cam v)" \
      -map "[v]" -map 2:a -c:v libvpx -deadline realtime -cpu-used 8 -b:v 2500k \
      -c:a libopus -b:a 128k -ac 1 -t "$seconds" "$inputs/inset.webm"
  fi
  if [ ! -s "$inputs/screen.webm" ]; then
    echo "making screen.webm" >&2
    local page="$inputs/page.txt"
    for i in $(seq 1 60); do echo "$i  $lesson_text" | cut -c1-100; done >"$page"
    lesson_ff -f lavfi -i "color=c=white:s=1280x4000:r=30:d=$seconds" -i "$narration" \
      -filter_complex "[0]drawtext=fontfile=$lesson_font:fontsize=22:x=40:y=20:line_spacing=20:textfile=$page,crop=1280:720:0:'min(3280\,320*(floor(t/6)+min(1\,mod(t\,6))))'[page];$(lesson_cursor page c);[c]mpdecimate=max=0[v];[1]pan=stereo|c0=c0|c1=c0[a]" \
      -map "[v]" -map "[a]" -fps_mode vfr -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -b:v 2500k \
      -c:a libopus -b:a 128k -t "$seconds" "$inputs/screen.webm"
  fi
  if [ ! -s "$inputs/camera.webm" ]; then
    echo "making camera.webm" >&2
    lesson_ff -f lavfi -i "testsrc2=s=1600x900:r=30:d=30" -i "$narration" \
      -f lavfi -i "anoisesrc=c=pink:r=48000:a=0.01:d=30:seed=1" -f lavfi -i "anoisesrc=c=pink:r=48000:a=0.01:d=30:seed=2" \
      -filter_complex "[0]crop=1280:720:'160+160*sin(t/3)':'90+90*cos(t/4)',noise=alls=12:allf=t[v];[1]atrim=0:30[n];[n]asplit[l][r];[l][2]amix=normalize=0[lm];[r][3]amix=normalize=0[rm];[lm][rm]join=inputs=2:channel_layout=stereo[a]" \
      -map "[v]" -map "[a]" -c:v libvpx -deadline realtime -cpu-used 8 -b:v 2500k \
      -c:a libopus -b:a 128k "$inputs/camera.webm"
  fi
}
