#!/usr/bin/env bash
# Makes the small WebM inputs the converter tests read, into folder $1.
# Each is about a second long; FFmpeg's command line makes them.
set -euo pipefail
out=$1
annexb_matroska=$(realpath "$2")
late_bframes=$(realpath "$3")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$out"
cd "$out"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
video() { echo -f lavfi -i "testsrc2=s=$1:r=${2:-30}:d=${3:-1}"; }
tone() { echo -f lavfi -i "sine=f=440:r=48000:d=${1:-1}"; }
vp8="-c:v libvpx -deadline realtime -cpu-used 8 -b:v 300k"
vp9="-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 300k"

ff $(video 160x120) $(tone) $vp8 -c:a libopus vp8_opus.webm
ff $(video 160x120) $(tone) $vp9 -c:a libopus vp9_opus.webm
ff $(video 160x120) $(tone) $vp9 -pix_fmt yuv420p10le -c:a libopus vp9_10bit.webm
ff $(video 160x120) $(tone) -c:v libaom-av1 -cpu-used 8 -usage realtime -b:v 200k -c:a libopus av1_opus.webm
ff $(video 160x120) $(tone) $vp8 -c:a libvorbis vp8_vorbis.webm
ff $(tone) -c:a libopus audio_only.webm
ff $(video 160x120) $vp9 video_only.webm
ff $(video 160x120) $(tone) -vf scale=161:121 $vp9 -c:a libopus odd_size.webm
ff $(video 160x120) $(tone) $vp9 -pix_fmt yuv420p -color_range pc -c:a libopus full_range.webm
ff $(video 160x120) -vf format=yuva420p,colorchannelmixer=aa=0.5 $vp8 -auto-alt-ref 0 alpha.webm

# Colour bands, each 40 pixels wide: black, near-black, mid-grey,
# near-white, white and an orange whose reading shows the matrix. Full range
# as browsers record it (samples 0-255, BT.709, said so in the WebM's Colour;
# VP8's own stream cannot say it), limited range BT.601, and full-range H.264
# to be copied (Chromium records H.264 full range too). A white block moves
# along the bottom rows, so that every picture differs.
band() {
  echo "if(gt(Y\,104)*lt(abs(X-8*N)\,4)\,255\,if(lt(X\,40)\,0\,if(lt(X\,80)\,24\,if(lt(X\,120)\,128\,if(lt(X\,160)\,232\,if(lt(X\,200)\,255\,$1))))))"
}
bands="nullsrc=s=240x120:r=30:d=1,format=gbrp,geq=r='$(band 220)':g='$(band 60)':b='$(band 40)'"
full_709="-vf scale=out_range=full:out_color_matrix=bt709,format=yuv420p -color_range pc -colorspace bt709
  -color_primaries bt709 -color_trc bt709"
ff -f lavfi -i "$bands" $full_709 $vp9 colour_vp9_full.webm
ff -f lavfi -i "$bands" $full_709 $vp8 colour_vp8_full.webm
ff -f lavfi -i "$bands" -vf scale=out_range=tv:out_color_matrix=bt601,format=yuv420p -color_range tv \
   -colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m $vp9 colour_vp9_limited.webm
ff -f lavfi -i "$bands" $full_709 -c:v libx264 -preset ultrafast -f matroska colour_h264_full.mkv

# A browser's H.264 recording: Matroska named .webm, the parameter sets only
# inside the stream, no codec private data. $2 is the program that writes it.
ff $(video 160x120) -c:v libx264 -preset ultrafast -bf 0 -f h264 h264.raw
ff $(tone) -c:a libopus h264_audio.webm
"$annexb_matroska" h264.raw 30 h264_audio.webm h264_in_webm.webm
# Hostile: picture times that go backwards midway; a header claiming a
# 65535-pixel width; a video track with no frames at all.
"$annexb_matroska" h264.raw 30 h264_audio.webm hostile_backwards.webm backwards
"$annexb_matroska" h264.raw 30 h264_audio.webm hostile_wide.webm wide
: >empty.h264
"$annexb_matroska" empty.h264 30 h264_audio.webm hostile_no_frames.webm
rm -f h264.raw h264_audio.webm empty.h264

# H.264 with B-frames (x264's defaults hold pictures back two deep with
# B-pyramid, one without), which Matroska stores without decode times.
ff $(video 160x120 25) $(tone) -c:v libx264 -c:a libopus -f matroska h264_bframes.mkv
ff $(video 160x120 25) $(tone) -c:v libx264 -x264-params b-pyramid=none -c:a libopus -f matroska h264_bframes.webm
# The same picture data as another muxer writes it.
mkvmerge -q -o h264_bframes_mkvmerge.mkv h264_bframes.mkv

# Pixels that are not square: stored 160x120, shown 16:9. Re-encoded, and
# copied with the shape only in the container.
ff $(video 160x120) $(tone) -aspect 16:9 $vp9 -c:a libopus anamorphic.webm
ff $(video 160x120) -c:v libx264 -preset ultrafast -bf 0 -f h264 anamorphic.h264
mkvmerge -q -o h264_anamorphic.mkv --aspect-ratio 0:16/9 --default-duration 0:30fps anamorphic.h264
rm -f anamorphic.h264

# 5.1 sound, every channel peaking at -5.7 dBFS and in phase: added up
# without care, the stereo mix clips.
ff $(video 160x120) -f lavfi -i "aevalsrc=0.52*sin(2*PI*440*t):c=5.1:s=48000:d=1" $vp8 -c:a libopus surround.webm

# Starts on a picture that is not a keyframe: the first five of a clip with
# a keyframe every ten are cut away.
ff $(video 160x120) $(tone) $vp8 -g 10 -c:a libopus keyframes.webm
ff -i keyframes.webm -c copy -bsf:v "noise=drop=lt(n\,5)" no_keyframe_first.webm
rm -f keyframes.webm

# A/V timing: a one-frame white flash and a 50 ms 1 kHz beep (at half full
# scale) at every whole second (no flash at 0, where it would make x264
# start without B-frames), with a quirk each: a second-long hole in the
# sound, sound that overlaps itself, sound starting a second late, pictures
# starting half a second late, H.264 with B-frames (from FFmpeg's muxer and
# from mkvmerge).
flash="drawbox=c=white:t=fill:enable='eq(mod(n\,25)\,0)*gt(n\,0)'"
beep="volume=4,volume=0:enable='gte(mod(t\,1)\,0.05)'"
synced() {  # output video-filter audio-filter options...
  local name=$1 vf=$2 af=$3
  shift 3
  ff -f lavfi -i "testsrc2=s=160x120:r=25:d=4" -f lavfi -i "sine=f=1000:r=48000:d=4" \
     -filter_complex "[0:v]$flash$vf[v];[1:a]$beep$af[a]" -map "[v]" -map "[a]" "$@" "$name"
}
synced av_plain.webm "" "" $vp8 -c:a libopus
ff -i av_plain.webm -c copy -bsf:a "noise=drop=between(pts*tb\,1.5\,2.499)" av_audio_hole.webm
# Sound from 2.5 s on stamped 0.2 s early, overlapping what came before
# (mkvmerge takes such times from a file; FFmpeg's muxer would correct them):
# its clock stepped back alone, as its stamps end 0.2 s before the pictures'.
{
  echo "# timestamp format v4"
  ffprobe -v error -select_streams a -show_entries packet=pts_time -of csv=p=0 av_plain.webm |
    awk '{ t = $1 * 1000; if (t >= 2500) t -= 200; printf "%d\n", t }'
} >overlap_times.txt
mkvmerge -q -o av_audio_overlap.mkv --timestamps 1:overlap_times.txt av_plain.webm
rm -f av_plain.webm overlap_times.txt
synced av_late_audio.webm "" ",atrim=start=1" $vp8 -c:a libopus
synced av_late_video.webm ",trim=start=0.5" "" $vp8 -c:a libopus
synced av_bframes.mkv "" "" -c:v libx264 -c:a libopus -f matroska
mkvmerge -q -o av_bframes_mkvmerge.mkv av_bframes.mkv

# Lesson-like timing: the flash and beep at every whole second from 1 s on,
# over a quiet continuous tone that makes any silence put in detectable.
# Each with one quirk of long real recordings, exaggerated to show in a
# short file.
lesson_audio() {  # seconds rate [time]: the sound as a device at `rate` records it
  local t=${3:-t}
  echo "aevalsrc=0.5*sin(2*PI*1000*$t)*lt(mod($t\,1)\,0.05)*gte($t\,0.5)+0.05*sin(2*PI*330*$t):s=$2:d=$1"
}
# Rewrites the sound's packet times (milliseconds, one a line) with awk.
restamp_sound() {  # input output awk-program [awk-options...]
  local input=$1 output=$2 program=$3
  shift 3
  {
    echo "# timestamp format v4"
    ffprobe -v error -select_streams a -show_entries packet=pts -of csv=p=0 "$input" | awk "$@" "$program"
  } >times.txt
  mkvmerge -q -o "$output" --disable-lacing --timestamps 1:times.txt "$input"
}
lesson() {  # output seconds rate video-filter audio-filter options...
  local name=$1 seconds=$2 rate=$3 vf=$4 af=$5
  shift 5
  ff -f lavfi -i "testsrc2=s=160x120:r=25:d=$seconds" -f lavfi -i "$(lesson_audio "$seconds" "$rate")" \
     -filter_complex "[0:v]$flash$vf[v];[1:a]asetrate=48000$af[a]" -map "[v]" -map "[a]" "$@" "$name"
}
# Sound stamped by the system clock while a device that runs 0.3 % fast or
# slow counts the samples: by sample count, the beeps drift 0.18 s from
# their flashes in a minute. The same far beyond any stretching: 1.5 % fast
# and slow, and a device that records 44.1 kHz and labels it 48 kHz.
for drift in fast:48144 slow:47856 fast_1_5:48720 slow_1_5:47280 mislabelled:44100; do
  rate=${drift#*:}
  lesson drifting.webm 60 "$rate" "" "" $vp8 -c:a libopus
  restamp_sound drifting.webm "av_drift_${drift%%:*}.mkv" '{ printf "%.3f\n", $1 * 48000 / rate }' -v rate="$rate"
done
# Sound stamped up to 20 ms early or late at random, around its true times.
lesson steady.webm 60 48000 "" "" $vp8 -c:a libopus
restamp_sound steady.webm av_jitter.mkv 'BEGIN { srand(7) } { t = $1 + (rand() * 40 - 20); printf "%.3f\n", t < 0 ? 0 : t }'
# A busy machine that drops 40 ms of sound every 2 s (half a second before
# the beeps); the stamps are right.
ff -i steady.webm -c copy -bsf:a "noise=drop=between(mod(pts*tb\,2)\,1.5\,1.539)" av_dropouts.webm
# Sound the decoder cannot read: from 10.2 s to 10.9 s every byte of the
# FLAC frames garbled (their headers fail), the stamps right.
lesson steady_flac.mkv 20 48000 "" "" $vp8 -c:a flac
ff -i steady_flac.mkv -c copy -bsf:a "noise=amount=if(between(pts*tb\,10.2\,10.9)\,1\,0)" av_sound_undecodable.mkv
rm -f steady_flac.mkv
# Sound in 60 ms packets (as a browser writes), one stamped 55 ms late.
lesson steady.webm 60 48000 "" "" $vp8 -c:a libopus -frame_duration 60
restamp_sound steady.webm av_one_late_packet.mkv '{ t = $1; if (t >= 10000 && !late) { t += 55; late = 1 } printf "%d\n", t }'
# A sound device that sends the last 0.3 s (or 3 s) again at 10.5 s, stamped
# where they were first: the stamps step back over sound already played.
for step in 300ms:0.3:300:20.3 3s:3:3000:23; do
  IFS=: read -r name seconds ms length <<<"$step"
  again="(t-$seconds*gte(t\,10.5))"
  ff -f lavfi -i "testsrc2=s=160x120:r=25:d=20" -f lavfi -i "$(lesson_audio "$length" 48000 "$again")" \
     -filter_complex "[0:v]$flash[v]" -map "[v]" -map 1:a $vp8 -c:a libopus again.webm
  restamp_sound again.webm "av_step_back_$name.mkv" '{ t = $1; if (t >= 10500) t -= ms; printf "%d\n", t }' -v ms="$ms"
done
rm -f again.webm
# Single stamps off, the rest right (30 s, sound in 60 ms packets as a
# browser writes it): one picture stamped 2.5 s late, one sound packet
# stamped 5.5 s late, one sound packet lost in the first second.
lesson steady.webm 30 48000 "" "" $vp8 -c:a libopus -frame_duration 60
{
  echo "# timestamp format v4"
  ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 steady.webm |
    awk '{ printf "%d\n", NR == 263 ? $1 + 2500 : $1 }'
} >times.txt
mkvmerge -q -o av_picture_late.mkv --disable-lacing --timestamps 0:times.txt steady.webm
restamp_sound steady.webm av_sound_packet_late.mkv '{ t = $1; if (t >= 10000 && !late) { t += 5500; late = 1 } printf "%d\n", t }'
ff -i steady.webm -c copy -bsf:a "noise=drop=between(pts*tb\,0.5\,0.559)" av_sound_lost_first_second.webm
rm -f drifting.webm steady.webm times.txt
# A microphone that joins 61 s after the camera.
lesson av_late_audio_61s.webm 65 48000 "" ",atrim=start=61" $vp8 -c:a libopus
# A captured screen with no microphone that stands still from 4 s to 70 s:
# the recorder writes no picture meanwhile (VP8, and H.264 that is copied).
still="$flash,setpts='PTS+gte(T\\,4)*66/TB'"
ff -f lavfi -i "testsrc2=s=160x120:r=25:d=8" -vf "$still" -fps_mode passthrough $vp8 still_screen.webm
ff -f lavfi -i "testsrc2=s=160x120:r=25:d=8" -vf "$still" -fps_mode passthrough -c:v libx264 -preset ultrafast \
   -bf 0 -f matroska h264_still_screen.mkv
# A change-driven screen under narration: the cursor until 4 s, still, one
# new slide at 6 s, still again, the cursor from 8 s.
lesson av_lone_slide.webm 12 48000 ",select='lt(n\,100)+eq(n\,150)+gte(n\,200)'" "" -fps_mode passthrough \
       $vp8 -c:a libopus
# A recorder that starts over: 70 s, then the clock goes back 71 s (browser
# H.264 and Opus, as they are written).
ff -f lavfi -i "testsrc2=s=160x120:r=25:d=80" -vf "$flash" -c:v libx264 -preset ultrafast -bf 0 -f h264 reset.h264
ff -f lavfi -i "$(lesson_audio 80 48000)" -c:a libopus reset_audio.webm
"$annexb_matroska" reset.h264 25 reset_audio.webm av_clock_reset.webm reset
# The same with the sound written 5 s ahead of the pictures in the file
# from 60 s on, so that the sound's clock goes back first.
"$annexb_matroska" reset.h264 25 reset_audio.webm av_clock_reset_sound_ahead.webm reset_sound_ahead
rm -f reset.h264 reset_audio.webm
# The sound written 6 s ahead of the pictures from the start, further than
# FFmpeg's probe reads: the first picture's time is known only from reading.
ff -f lavfi -i "testsrc2=s=160x120:r=25:d=12" -vf "$flash" -c:v libx264 -preset ultrafast -bf 0 -f h264 ahead.h264
ff -f lavfi -i "$(lesson_audio 12 48000)" -c:a libopus ahead_audio.webm
"$annexb_matroska" ahead.h264 25 ahead_audio.webm av_sound_ahead.webm sound_ahead
rm -f ahead.h264 ahead_audio.webm
# One picture of a 2 s clip stamped three hours on (VP8, and H.264 that is
# copied): mkvmerge stores the three hours as the duration of the one before.
ff $(video 160x120 25 2) $(tone 2) $vp8 -c:a libopus clip.webm
ff $(video 160x120 25 2) $(tone 2) -c:v libx264 -preset ultrafast -bf 0 -c:a libopus -f matroska clip.mkv
for clip in clip.webm:hours_long_duration.mkv clip.mkv:h264_hours_long_duration.mkv; do
  {
    echo "# timestamp format v4"
    ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 "${clip%%:*}" |
      awk '{ printf "%d\n", NR == 26 ? 10800000 : $1 }'
  } >times.txt
  mkvmerge -q -o "${clip#*:}" --timestamps 0:times.txt "${clip%%:*}"
done
rm -f clip.webm clip.mkv times.txt
# Copied H.264 whose later pictures are B-pictures, the depth undeclared.
"$late_bframes" h264_late_bframes.mkv
# Copied H.264 that starts on a picture that is not a keyframe.
ff $(video 160x120) $(tone) -c:v libx264 -preset ultrafast -g 10 -c:a libopus -f matroska keyframes.mkv
ff -i keyframes.mkv -c copy -bsf:v "noise=drop=lt(n\,5)" h264_no_keyframe_first.mkv
rm -f keyframes.mkv

# Hostile: a picture and a song, each named .webm.
ff $(video 160x120) -frames:v 1 -c:v png -f image2 hostile_png.webm
ff $(tone) -c:a libmp3lame -f mp3 hostile_mp3.webm

# The size changes in mid-stream: the track header tells the first size only.
ff $(video 160x120) $vp8 part1.webm
ff $(video 240x180) $vp8 part2.webm
printf "file '%s'\n" part1.webm part2.webm >parts.txt
ff -f concat -safe 0 -i parts.txt -c copy resolution_change.webm
rm -f part1.webm part2.webm parts.txt

# A shared window resized twice, as browsers record it: the same track goes
# on at 4:3, then at 8:3, from a 16:9 start. Each picture has a white square
# at its middle and a grey block in each corner on a dark grey ground.
shape_part() {  # size, codec options..., output
  local size=$1 out=${*: -1}
  ff -f lavfi -i "color=c=0x505050:s=$size:r=30:d=1,format=yuv420p,$(shape_marks)" $(tone) "${@:2:$#-2}" \
     -c:a libopus "$out"
}
shape_marks() {
  local corner="w=24:h=24:color=0xA0A0A0:t=fill"
  echo "drawbox=x=(iw-ih/2)/2:y=ih/4:w=ih/2:h=ih/2:color=white:t=fill,drawbox=x=0:y=0:$corner,\
drawbox=x=iw-24:y=0:$corner,drawbox=x=0:y=ih-24:$corner,drawbox=x=iw-24:y=ih-24:$corner"
}
for codec in vp8 vp9; do
  shape_part 640x360 ${!codec} shape1.webm
  shape_part 480x360 ${!codec} shape2.webm
  shape_part 640x240 ${!codec} shape3.webm
  printf "file '%s'\n" shape1.webm shape2.webm shape3.webm >parts.txt
  ff -f concat -safe 0 -i parts.txt -c copy "aspect_change_$codec.webm"
done
# The same as copied H.264, its later parameter sets naming the other sizes.
for size in 640x360 480x360 640x240; do
  ff -f lavfi -i "color=c=0x505050:s=$size:r=30:d=1,format=yuv420p,$(shape_marks)" \
     -c:v libx264 -preset ultrafast -bf 0 -f h264 - >>shapes.h264
done
ff $(tone 3) -c:a libopus shapes_audio.webm
"$annexb_matroska" shapes.h264 30 shapes_audio.webm h264_aspect_change.webm
rm -f shape1.webm shape2.webm shape3.webm parts.txt shapes.h264 shapes_audio.webm

# As MediaRecorder writes: 1 ms time base, variable frame rate, no duration,
# no cues. The frame rate goes from 30 to 10 to 24 frames a second.
ff $(video 160x120 30 2) $(tone 2) \
   -vf "select='lt(n,20)+not(mod(n,3))',setpts='if(lt(N,20),N/30,20/30+(N-20)/10)/TB'" \
   -fps_mode vfr $vp8 -c:a libopus -live 1 -cluster_time_limit 200 -f webm recorder_vfr.webm

# Long enough to be stopped halfway.
ff $(video 640x360 30 6) $(tone 6) $vp8 -c:a libopus long.webm

# The tab closed mid-recording: the file stops inside a cluster.
size=$(stat -c %s vp9_opus.webm)
head -c $((size * 6 / 10)) vp9_opus.webm >cut_short.webm

# ---------------------------------------------------------------------------
# A recording paused for a second and resumed: two 2 s flash+beep clips, the
# second stamped from 3 s on, so no new picture or sound comes from 2 s to
# 3 s (flashes at 1 and 4 s). The second clip shows the negative picture, a
# scene change, so an encoder starts it with a keyframe.
pause_clip() {  # video-filter output
  ff -f lavfi -i "testsrc2=s=160x120:r=25:d=2" -f lavfi -i "sine=f=1000:r=48000:d=2" \
     -filter_complex "[0:v]$1$flash[v];[1:a]$beep[a]" -map "[v]" -map "[a]" $vp8 -c:a libopus "$2"
}
pause_clip "" pause_before.webm
pause_clip "negate," pause_after.webm
printf "file '%s'\nduration 3\nfile '%s'\n" pause_before.webm pause_after.webm >pause_clips.txt
ff -f concat -safe 0 -i pause_clips.txt -c copy av_pause.webm
rm -f pause_before.webm pause_after.webm pause_clips.txt

# ---------------------------------------------------------------------------
# Sound as a browser records a microphone: speech-like noise (pink, shaped by
# a slow syllable rhythm) in mono, in two equal channels, in two channels
# that differ, and in two channels that start with two seconds of digital
# silence and then differ.
speechlike() {  # seed
  echo "anoisesrc=c=pink:r=48000:a=0.3:d=4:seed=$1,lowpass=6000,volume='0.2+0.8*abs(sin(5*t))':eval=frame"
}
ff -f lavfi -i "$(speechlike 1)" -c:a libopus -b:a 128k sound_mono.webm
ff -f lavfi -i "$(speechlike 1)" -af "pan=stereo|c0=c0|c1=c0" -c:a libopus -b:a 128k sound_same_stereo.webm
ff -f lavfi -i "$(speechlike 1)" -f lavfi -i "$(speechlike 2)" -filter_complex "[0][1]join=inputs=2:channel_layout=stereo" \
   -c:a libopus -b:a 128k sound_real_stereo.webm
ff -f lavfi -i "$(speechlike 1)" -f lavfi -i "$(speechlike 2)" \
   -filter_complex "[0][1]join=inputs=2:channel_layout=stereo,volume=0:enable='lt(t\,2)'" \
   -c:a libopus -b:a 128k sound_quiet_then_stereo.webm

# A still lesson: a burst of ten pictures, then one every 3 s for 40 s (a
# grey page, a small box that moves a little each time), as a tab recording
# makes pictures only when something changes.
ff -f lavfi -i "color=c=gray:s=160x120:r=30:d=40" -f lavfi -i "color=c=black:s=8x8:r=30:d=40" \
   -filter_complex "[0][1]overlay=x='20+n/9':y=50,select='lt(n\,10)+not(mod(n\,90))'" \
   -fps_mode vfr $vp8 sparse_pictures.webm

# ---------------------------------------------------------------------------
# Clocks that jump, on 30 s lessons with sound in 60 ms packets as a browser
# writes it. Both tracks' times rewritten (milliseconds, one a line, awk).
restamp_both() {  # input output awk-program-for-pictures awk-program-for-sound
  local input=$1 output=$2
  { echo "# timestamp format v4"; ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 "$input" | awk "$3"; } >video_times.txt
  { echo "# timestamp format v4"; ffprobe -v error -select_streams a -show_entries packet=pts -of csv=p=0 "$input" | awk "$4"; } >sound_times.txt
  mkvmerge -q -o "$output" --disable-lacing --timestamps 0:video_times.txt --timestamps 1:sound_times.txt "$input"
  rm -f video_times.txt sound_times.txt
}
# No picture from 8 s to 10 s (a still screen), then at 10 s both clocks
# jump 90 s on (a laptop asleep) or 2.5 s back (a recorder restarted).
lesson still_gap.webm 30 48000 ",select='not(between(t\,8\,9.999))'" "" -fps_mode passthrough $vp8 -c:a libopus -frame_duration 60
restamp_both still_gap.webm av_pause_over_still.mkv '{ printf "%d\n", ($1 >= 10000 ? $1 + 90000 : $1) }' \
  '{ printf "%d\n", ($1 >= 9990 ? $1 + 90000 : $1) }'
restamp_both still_gap.webm av_reset_over_still.mkv '{ printf "%d\n", ($1 >= 10000 ? $1 - 2500 : $1) }' \
  '{ printf "%d\n", ($1 >= 9990 ? $1 - 2500 : $1) }'
rm -f still_gap.webm
# The sound's clock alone steps back 2.5 s at 10 s while its sound goes on
# (a headset reconnecting).
lesson steady.webm 30 48000 "" "" $vp8 -c:a libopus -frame_duration 60
restamp_sound steady.webm av_sound_clock_step.mkv '{ printf "%d\n", ($1 >= 10000 ? $1 - 2500 : $1) }'
# A damaged sound track: from 6 s, 30 packets each stamped 59 s after the
# one before, then the rest where they belong.
restamp_sound steady.webm av_sound_runaway.mkv '{ n = NR - 101; printf "%d\n", (n >= 0 && n < 30 ? $1 + (n + 1) * 59000 : $1) }'
rm -f steady.webm
# A busy machine: Chromium skipping pictures, one every quarter second,
# the sound to 6 s.
lesson busy.webm 6 48000 ",select='not(mod(n\,6))'" "" -fps_mode passthrough $vp8 -c:a libopus -frame_duration 60
mkvmerge -q -o av_busy_machine.mkv busy.webm
rm -f busy.webm
# Busier still, as Chromium records VP9 there: the pictures come at uneven
# steps of 40 to 280 ms (the same steps on every run), each flash kept.
lesson av_ragged_pictures.webm 6 48000 \
  ",select='eq(mod(n\,25)\,0)+if(gte(n\,ld(0))\,st(0\,n+1+floor(7*random(1))))'" "" -fps_mode passthrough $vp9 \
  -c:a libopus
# A recorder that starts over at 70 s with its sound in 60 ms packets: the
# one before the reset runs past the last picture.
ff -f lavfi -i "testsrc2=s=160x120:r=25:d=80" -vf "$flash" -c:v libx264 -preset ultrafast -bf 0 -f h264 reset.h264
ff -f lavfi -i "$(lesson_audio 80 48000)" -c:a libopus -frame_duration 60 reset_audio.webm
"$annexb_matroska" reset.h264 25 reset_audio.webm av_clock_reset_60ms.webm reset
rm -f reset.h264 reset_audio.webm

# Two recordings appended (mkvmerge's `+`): VP9 and Opus, beeps peaking at
# -1.5 dBFS, the pictures of the first ending at 2 s and its sound at 3 s, so
# the second's pictures leave a second's gap. A louder tone (-9.4 dBFS) over
# the last 0.4 s of the first and the first 0.4 s of the second: a decoder
# that carries the first's state into the second clicks beyond full scale.
appended_part() {  # pictures-seconds loud-while video-filter output
  ff -f lavfi -i "testsrc2=s=160x120:r=25:d=$1" \
     -f lavfi -i "aevalsrc=0.79*sin(2*PI*1000*t)*lt(mod(t\,1)\,0.05)*gte(t\,0.5)+(0.05+0.29*$2)*sin(2*PI*330*t):s=48000:d=3" \
     -filter_complex "[0:v]$3$flash[v]" -map "[v]" -map 1:a $vp9 -c:a libopus "$4"
}
appended_part 2.04 "gte(t\,2.6)" "" appended_first.webm
appended_part 3 "lt(t\,0.4)" "negate," appended_second.webm
mkvmerge -q -o av_appended.mkv appended_first.webm + appended_second.webm
rm -f appended_first.webm appended_second.webm

# ---------------------------------------------------------------------------
# An upload as a host receives it: Chromium's MediaRecorder recorded a white
# picture and a beep every second over a quiet tone (320x180 VP8, Opus, 20 s;
# bench/recorder/record.py --page sync), handing over a piece each second;
# the .blobs file keeps each piece's size. The host appends pieces as they
# come: one lost, three lost, one sent twice, two swapped.
source "$here/upload_pieces.sh"
upload_from "$here/chromium_flash_beep.webm" "$here/chromium_flash_beep.blobs"
last=$upload_last_piece
cp "$upload_recording" upload_whole.webm
upload upload_one_lost.webm $(seq 0 7) $(seq 9 $last)
upload upload_three_lost.webm $(seq 0 7) $(seq 11 $last)
upload upload_one_twice.webm $(seq 0 8) $(seq 8 $last)
upload upload_two_swapped.webm $(seq 0 7) 9 8 $(seq 10 $last)
# The first piece after the header sent twice: the first copy's end is read
# against the wrong cluster, its pictures garbled at the splice.
upload upload_first_twice.webm 0 1 $(seq 1 $last)
# Pieces sent twice where they hardest are (bench/upload_seams.sh): the same
# page recorded for 3 minutes at 640x360 by Firefox ESR (VP8, a cluster
# about every second, so a piece sent twice is mostly read against the
# cluster its first copy ended in, every stamp a second later; two pieces
# swapped likewise read the head of each against the wrong cluster), named
# by the fault and the piece k.
hardest_seams() {  # recording name faults...
  local recording=$1 name=$2 fault_at
  shift 2
  upload_from "$here/$recording.webm" "$here/$recording.blobs"
  cp "$upload_recording" "upload_${name}_whole.webm"
  for fault_at in "$@"; do
    faulty_upload "upload_${name}_$fault_at.webm" "${fault_at%_*}" "${fault_at#*_}"
  done
}
hardest_seams firefox_flash_beep firefox twice_2 twice_6 twice_31 twice_129 swapped_46
# Chromium's VP9 at 640x360 over 3 minutes (a cluster about every 0.45 s, so
# most seams fall inside one): where two pieces swapped meet, the bytes are
# garbled and the demuxer drops them, 0.24 s of both tracks here.
hardest_seams chromium_vp9_flash_beep chromium_vp9 swapped_140
# A still page with a small webcam inset under grain, at a camera's steady
# 30 pictures a second: most of each picture stays as it was.
ff -f lavfi -i "color=c=0xf4f4f0:s=320x180:r=30:d=3" -f lavfi -i "testsrc2=s=48x32:r=30:d=3,noise=alls=14:allf=t" \
   -filter_complex "[0]drawbox=x=20:y=20:w=200:h=8:c=black:t=fill[page];[page][1]overlay=x=260:y=136" \
   $vp8 inset_page.webm

# ---------------------------------------------------------------------------
# Clean files from FFmpeg's own muxers (10 s, the lesson's flash and beep
# every second, no fault at all) whose sound packets do not last a whole
# number of milliseconds on the 1 ms clock: AAC's 1024 samples, PCM in
# 1024-sample packets, Vorbis's two block lengths, MP3's 1152, FLAC's 4608.
# The pictures or the sound start 0.7 s late. The same Vorbis as mkvmerge
# writes it beside copied H.264.
clean() {  # output rate video-filter audio-filter options...
  local name=$1 rate=$2 vf=$3 af=$4
  shift 4
  ff -f lavfi -i "testsrc2=s=160x120:r=25:d=10" -f lavfi -i "$(lesson_audio 10 "$rate")" \
     -filter_complex "[0:v]$flash$vf[v];[1:a]anull$af[a]" -map "[v]" -map "[a]" "$@" "$name"
}
pictures_late=",trim=start=0.7"
sound_late=",atrim=start=0.7"
clean clean_aac_44k.mkv 44100 "$pictures_late" "" $vp8 -c:a aac
clean clean_aac_48k.mkv 48000 "" "$sound_late" $vp8 -c:a aac
clean clean_pcm_48k.mkv 48000 "$pictures_late" ",asetnsamples=1024" $vp8 -c:a pcm_s16le
clean clean_pcm_44k.mkv 44100 "" ",asetnsamples=1024$sound_late" $vp8 -c:a pcm_s16le
clean clean_vorbis_44k.webm 44100 "" "$sound_late" $vp8 -c:a libvorbis
clean clean_vorbis_48k.webm 48000 "$pictures_late" "" $vp8 -c:a libvorbis
clean clean_vorbis_22k.webm 22050 "" "" $vp8 -c:a libvorbis
clean clean_vorbis_44k.mkv 44100 "$pictures_late" "" $vp8 -c:a libvorbis
clean clean_mp3_44k.mkv 44100 "" "$sound_late" $vp8 -c:a libmp3lame
clean clean_flac_44k.mkv 44100 "$pictures_late" "" $vp8 -c:a flac
clean h264_vorbis.mkv 44100 "" "" -c:v libx264 -preset ultrafast -bf 0 -c:a libvorbis
mkvmerge -q -o clean_h264_vorbis_mkvmerge.mkv h264_vorbis.mkv
rm -f h264_vorbis.mkv

# ---------------------------------------------------------------------------
# The same clean lesson as GStreamer writes it: its own encoders and its
# WebM and Matroska muxers, fed the flash and beep uncompressed. Its stamps
# are its own: Opus's first packet before zero by the codec delay, but when
# the sound starts late, at its first sample heard (the pre-skip later than
# the packets after it say); Vorbis's first two packets on one stamp; PCM in
# 1024-sample blocks. (Its MP3 encoder's delay, 25 ms, is in the sound and
# stated nowhere: every player hears the beep late, so it is no clean file.)
command -v gst-launch-1.0 >/dev/null && command -v gst-inspect-1.0 >/dev/null || {
  echo "make_inputs.sh: gst-launch-1.0 is missing (Debian: gstreamer1.0-tools)" >&2
  exit 1
}
for element in matroskademux matroskamux webmmux vp8enc vp9enc opusenc vorbisenc flacenc; do
  gst-inspect-1.0 --exists "$element" 2>/dev/null || {
    echo "make_inputs.sh: GStreamer's $element is missing (Debian: gstreamer1.0-tools, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good)" >&2
    exit 1
  }
done
gst_clean() {  # output muxer rate video-filter audio-filter video-encoder audio-encoder
  local name=$1 muxer=$2 rate=$3 vf=$4 af=$5 video_encoder=$6 audio_encoder=$7
  ff -f lavfi -i "testsrc2=s=160x120:r=25:d=10" -f lavfi -i "$(lesson_audio 10 "$rate")" \
     -filter_complex "[0:v]$flash$vf[v];[1:a]anull$af[a]" -map "[v]" -map "[a]" \
     -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le -f matroska gst_raw.mkv
  gst-launch-1.0 -q filesrc location=gst_raw.mkv ! matroskademux name=raw \
    $muxer name=mux creation-time=2024-01-01T00:00:00Z ! filesink location="$name" \
    raw.video_0 ! queue ! videoconvert ! $video_encoder ! mux. \
    raw.audio_0 ! queue ! audioconvert ! $audio_encoder ! mux.
  rm -f gst_raw.mkv
}
gst_vp8="vp8enc deadline=1 cpu-used=8 target-bitrate=300000 threads=1"
gst_vp9="vp9enc deadline=1 cpu-used=8 target-bitrate=300000 threads=1"
gst_clean gst_vp9_opus_sound_late.webm webmmux 48000 "" "$sound_late" "$gst_vp9" opusenc
gst_clean gst_vp8_vorbis_44k.webm webmmux 44100 "" "" "$gst_vp8" vorbisenc
gst_clean gst_vp8_opus_pictures_late.mkv matroskamux 48000 "$pictures_late" "" "$gst_vp8" opusenc
gst_clean gst_vp8_vorbis_sound_late.mkv matroskamux 48000 "" "$sound_late" "$gst_vp8" vorbisenc
gst_clean gst_vp8_pcm_44k.mkv matroskamux 44100 "" "" "$gst_vp8" identity
gst_clean gst_vp8_flac_44k.mkv matroskamux 44100 "" "$sound_late" "$gst_vp8" flacenc
