#!/usr/bin/env python3
"""How far a converted file's sound is from its input's, by band: each file
decoded to 48 kHz mono with FFmpeg, aligned to the sample, and the
difference measured in bands up to 20 kHz.

    sound_error.py REFERENCE TESTED...

Prints, for each tested file, each band's level in the reference, in the
tested file, and of the difference (all dBFS RMS), and where the tested
file's spectrum ends (the highest 1 kHz band from 10 kHz up within 30 dB
of the reference's level there)."""

import array
import math
import subprocess
import sys
import tempfile
from pathlib import Path

RATE = 48000
BANDS = [(50, 4000), (4000, 8000), (8000, 12000), (12000, 16000), (16000, 20000)]


def decode(path):
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-vn", "-ac", "1", "-ar", str(RATE),
                          "-f", "f32le", "-"], check=True, capture_output=True).stdout
    samples = array.array("f")
    samples.frombytes(raw)
    return samples


def best_lag(a, b, reach=4096):
    """The shift of b against a (in samples) that matches them best: found
    on the loudest quarter second of a, then settled to the sample over its
    eight loudest (on one alone, a delay between two samples could be read
    either way, and a sample off reads as error high up)."""
    window = RATE // 4
    energies = sorted(((sum(x * x for x in a[at:at + window:16]), at)
                       for at in range(reach, len(a) - window - reach, window)), reverse=True)
    starts = [at for _, at in energies[:8]] or [reach]

    def error(lag, step, windows):
        return sum((a[start + i] - b[start + i + lag]) ** 2 for start in windows for i in range(0, window, step))

    coarse = min(range(-reach, reach + 1), key=lambda lag: error(lag, 64, starts[:1]))
    return min(range(coarse - 8, coarse + 9), key=lambda lag: error(lag, 1, starts))


def level(samples, low, high, folder):
    raw = Path(folder) / "band.f32"
    raw.write_bytes(samples.tobytes())
    out = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-f", "f32le", "-ar", str(RATE), "-ac", "1", "-i",
                          str(raw), "-af", f"highpass=f={low}:poles=2,highpass=f={low}:poles=2,lowpass=f={high}:poles=2,"
                          f"lowpass=f={high}:poles=2,astats=measure_overall=RMS_level:measure_perchannel=none",
                          "-f", "null", "-"], capture_output=True, text=True).stderr
    for line in out.splitlines():
        if "RMS level dB" in line:
            value = line.rsplit(":", 1)[1].strip()
            return -200.0 if value in ("-inf", "inf") else float(value)
    raise RuntimeError("no level measured")


def main():
    reference = decode(sys.argv[1])
    with tempfile.TemporaryDirectory() as folder:
        ref_levels = {band: level(reference, *band, folder) for band in BANDS}
        edges = list(range(10000, 20001, 1000))
        ref_fine = [level(reference, low, low + 1000, folder) for low in edges[:-1]]
        for tested_path in sys.argv[2:]:
            tested = decode(tested_path)
            lag = best_lag(reference, tested)
            n = min(len(reference), len(tested) - max(lag, 0)) - max(-lag, 0)
            a = reference[max(-lag, 0):max(-lag, 0) + n]
            b = tested[max(lag, 0):max(lag, 0) + n]
            diff = array.array("f", (x - y for x, y in zip(a, b)))
            fine = [level(tested, low, low + 1000, folder) for low in edges[:-1]]
            top = max((low + 1000 for low, r, t in zip(edges, ref_fine, fine) if t > r - 30), default=0)
            print(f"{Path(tested_path).name}: lag {lag} samples, spectrum to {top / 1000:.1f} kHz")
            for band in BANDS:
                print(f"  {band[0] / 1000:4.1f}-{band[1] / 1000:4.1f} kHz: reference {ref_levels[band]:6.1f}"
                      f"  tested {level(b, *band, folder):6.1f}  difference {level(diff, *band, folder):6.1f} dB")


if __name__ == "__main__":
    main()
