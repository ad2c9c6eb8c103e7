"""Flash-to-beep offsets and digital silences in a converted lesson.

Usage: av_offsets.py FILE.mp4   (Debian's python3 with python3-numpy)
Times come from the file's own stamps as FFmpeg reads them (edit lists
honoured, -copyts so nothing is shifted). A flash is a picture whose mean
luma is above 200; a beep starts at the first sample with |x| >= 0.1 after at
least 0.3 s below. Each beep is paired with its nearest flash. A silence is a
run of |x| < 0.002 of at least 5 ms between the first sound and the last.
Prints counts, worst and median |offset|, the mean offset in the first and
last minute, and the silences; then the same offsets with the n-th beep
paired with the n-th flash, which still holds when sound drifts by more than
half a second (where the nearest flash is the wrong one). --minutes adds the
mean in-order offset of every tenth minute. Its readings (flashes, audio,
beeps) are imported by bench/upload_seams.py.
"""
import bisect
import re
import subprocess
import sys

import numpy as np

RATE = 48000


def flashes(path):
    out = subprocess.run(
        ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-copyts", "-i", path,
         "-map", "0:v:0", "-vf", "signalstats,metadata=mode=print:key=lavfi.signalstats.YAVG:file=-",
         "-f", "null", "-"], check=True, capture_output=True, text=True).stdout
    times, t = [], None
    for line in out.splitlines():
        m = re.search(r"pts_time:(\S+)", line)
        if m:
            t = float(m.group(1))
        elif line.startswith("lavfi.signalstats.YAVG=") and float(line.split("=")[1]) > 200:
            times.append(t)
    return times


def audio(path):
    # The first decoded frame's time: raw samples carry no stamps.
    first = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "a:0", "-read_intervals", "%+#5",
         "-show_entries", "frame=pts_time", "-of", "csv=p=0", path],
        check=True, capture_output=True, text=True).stdout.split()[0]
    raw = subprocess.run(
        ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-copyts", "-i", path,
         "-map", "0:a:0", "-af", "pan=mono|c0=c0", "-ar", str(RATE), "-f", "f32le", "-"],
        check=True, capture_output=True).stdout
    return float(first), np.abs(np.frombuffer(raw, dtype="<f4"))


def beeps(start, x):
    loud = np.flatnonzero(x >= 0.1)
    gap = np.diff(loud, prepend=-RATE)  # the first counts when 0.3 s in
    return [start + i / RATE for i in loud[gap > int(0.3 * RATE)]]


def silences(x):
    sound = np.flatnonzero(x >= 0.002)
    if len(sound) == 0:
        return 0
    quiet = np.concatenate(([0], (x[sound[0]:sound[-1] + 1] < 0.002).astype(np.int8), [0]))
    edges = np.flatnonzero(np.diff(quiet))
    lengths = edges[1::2] - edges[0::2]
    return int(np.count_nonzero(lengths >= int(0.005 * RATE)))


def summary(offsets):
    size = np.abs([o for _, o in offsets])
    first = [o for b, o in offsets if b < 60]
    last = [o for b, o in offsets if b >= offsets[-1][0] - 60]
    return (f"|offset| worst {size.max():.1f} ms, median {np.median(size):.1f} ms; mean offset "
            f"first minute {np.mean(first):+.1f} ms, last minute {np.mean(last):+.1f} ms")


def main():
    path = sys.argv[1]
    flash = flashes(path)
    start, x = audio(path)
    found = beeps(start, x)
    offsets = []
    for b in found:
        i = bisect.bisect_left(flash, b)
        nearest = min(flash[max(i - 1, 0):i + 1], key=lambda f: abs(f - b))
        offsets.append((b, (b - nearest) * 1000))
    in_order = [(b, (b - f) * 1000) for b, f in zip(found, flash)]
    print(f"{len(offsets)} beeps, {len(flash)} flashes; nearest flash: {summary(offsets)}; "
          f"{silences(x)} silences; n-th flash: {summary(in_order)}")
    if "--minutes" in sys.argv:
        for m in range(0, 60, 10):
            o = [o for b, o in in_order if m * 60 <= b < (m + 1) * 60]
            if o:
                print(f"minute {m}: {np.mean(o):+.1f} ms")


if __name__ == "__main__":
    main()
