#!/usr/bin/env bash
# Makes the small WebM inputs the converter tests read, into folder $1.
# Each is about a second long; FFmpeg's command line makes them.
set -euo pipefail
out=$1
annexb_matroska=$(realpath "$2")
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

# Hostile: a picture and a song, each named .webm.
ff $(video 160x120) -frames:v 1 -c:v png -f image2 hostile_png.webm
ff $(tone) -c:a libmp3lame -f mp3 hostile_mp3.webm

# The size changes in mid-stream: the track header tells the first size only.
ff $(video 160x120) $vp8 part1.webm
ff $(video 240x180) $vp8 part2.webm
printf "file '%s'\n" part1.webm part2.webm >parts.txt
ff -f concat -safe 0 -i parts.txt -c copy resolution_change.webm
rm -f part1.webm part2.webm parts.txt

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
