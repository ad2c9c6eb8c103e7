"""How much of an input's fine texture (a webcam's grain, a face's detail)
survives in a converted file, in one region of the picture.

Usage: fine_texture.py OUT IN [X Y WIDTH HEIGHT]   (Debian's python3 with
python3-numpy; the region defaults to the lesson inputs' webcam inset,
320x180 at 920,500)

Both sides are sampled at the same 30 instants a second (every fifth one is
compared), each read by its own range label and brought to limited range, as
bench/picture_quality.sh does. The fine texture of a picture is what is left
after taking away its 3x3 local mean. Prints:
- kept: the texture's strength in OUT against IN's (1 = as strong; an
  encoder that smooths grain falls below, one that adds its own noise can
  climb back up);
- match: how much of OUT's texture is IN's own (the correlation of the two;
  smoothing and made-up noise both lower it);
- region PSNR: of the luma in the region, in dB.
SSIM over the whole picture barely moves when a small inset loses its grain;
these do."""

import subprocess
import sys

import numpy as np


def range_label(path):
    label = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=color_range", "-of", "csv=p=0", path], check=True, capture_output=True,
                           text=True).stdout.strip()
    return f",setparams=range={label}" if label in ("pc", "tv") else ""


def region_luma(path, x, y, width, height):
    sampled = (f"settb=1/1000,setpts=round(PTS-STARTPTS),fps=30{range_label(path)},scale=out_range=tv,"
               f"format=yuv420p,crop={width}:{height}:{x}:{y},format=gray")
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-vf", sampled, "-f", "rawvideo", "-"],
                         check=True, capture_output=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(-1, height, width).astype(np.float32)


def fine(pictures):
    local_mean = sum(np.roll(pictures, (dy, dx), axis=(1, 2)) for dy in (-1, 0, 1) for dx in (-1, 0, 1)) / 9
    return (pictures - local_mean)[:, 1:-1, 1:-1]  # the rolled-in edge is not the picture's


def main():
    if len(sys.argv) not in (3, 7):
        sys.exit(__doc__)
    out, source = sys.argv[1], sys.argv[2]
    region = [int(v) for v in sys.argv[3:7]] or [920, 500, 320, 180]
    tested, original = region_luma(out, *region), region_luma(source, *region)
    count = min(len(tested), len(original))
    if count == 0:
        sys.exit("no pictures to compare")
    tested, original = tested[:count:5], original[:count:5]
    fine_tested, fine_original = fine(tested), fine(original)
    strength_tested, strength_original = (fine_tested**2).mean(), (fine_original**2).mean()
    kept = np.sqrt(strength_tested / strength_original)
    match = (fine_tested * fine_original).mean() / np.sqrt(strength_tested * strength_original)
    error = np.sqrt(((tested - original)**2).mean())
    print(f"kept {kept:.3f} match {match:.3f} region PSNR {20 * np.log10(255 / error):.2f}")


main()
