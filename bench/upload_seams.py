"""The sweep of an upload's seams (bench/upload_seams.sh): reads each
converted upload and judges it against the whole recording's conversion.

  upload_seams.py measure MP4 RECORDING FAULT SEAM   one JSON line
  upload_seams.py table RESULTS.jsonl...             the table, then the hardest seams

A beep is judged as the converter's tests judge it (keeps_an_upload_in_step):
against its nearest flash within half a second, less the browser's own lag
from picture to sound at that beep, as the whole recording's conversion has
it (the nearest beep within half a second there; else the median); a beep of
two pieces swapped, at the place the recording made it (blob_times). The lag
is taken beep by beep because a browser's shifts during a recording: Chromium
captured the flash a picture later from 151 s on in one recording (its lag
from +47 ms to +15 ms), which judged against the median alone would read as
the converter's -30 ms at every seam. (Debian's python3 with python3-numpy.)
"""
import bisect
import json
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from av_offsets import audio, beeps, flashes  # noqa: E402

LIMIT_MS = 30  # the tests' bound on a beep against its flash
FAULTS = {"lost": "blob k lost", "twice": "blob k sent twice", "swapped": "blobs k and k+1 swapped"}


def measure(mp4, recording, fault, seam):
    length = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", mp4],
                                  check=True, capture_output=True, text=True).stdout)
    flash = flashes(mp4)
    start, x = audio(mp4)
    found = beeps(start, x)
    offsets = []  # [beep, its offset] for the beeps with a flash within half a second
    for b in found:
        i = bisect.bisect_left(flash, b)
        near = [f for f in flash[max(i - 1, 0):i + 1] if abs(f - b) < 0.5]
        if near:
            offsets.append([round(b, 4), round(min((b - f for f in near), key=abs), 4)])
    print(json.dumps({"recording": recording, "fault": fault, "seam": int(seam), "seconds": length,
                      "beeps": len(found), "offsets": offsets}))


def lag_at(whole, beep):
    """The browser's own lag at a beep (where the recording made it): that of
    the whole recording's nearest beep within half a second, else its
    median. Its lag drifts over a recording and Firefox's varies beep to
    beep by 40 ms (its pictures' steps), so only the same beep tells it."""
    times = [b for b, _ in whole["offsets"]]
    i = bisect.bisect_left(times, beep)
    near = [j for j in (i - 1, i) if 0 <= j < len(times) and abs(times[j] - beep) < 0.5]
    if not near:
        return statistics.median(o for _, o in whole["offsets"])
    return whole["offsets"][min(near, key=lambda j: abs(times[j] - beep))][1]


def blob_times(recording, blobs):
    """Where each blob of a recording starts on its clock: the stamp of the
    first sound packet in its bytes (ffprobe's packet positions)."""
    sizes = [int(line) for line in Path(blobs).read_text().split()]
    starts = [0]
    for size in sizes:
        starts.append(starts[-1] + size)
    listed = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "packet=pts_time,pos",
                             "-of", "csv=p=0", recording], check=True, capture_output=True, text=True).stdout
    packets = sorted((int(pos), float(at)) for at, pos in (line.split(",")[:2] for line in listed.split()) if pos != "N/A")
    times, i = [], 0
    for j in range(len(sizes)):
        while i < len(packets) and packets[i][0] < starts[j]:
            i += 1
        times.append(packets[i][1] if i < len(packets) and packets[i][0] < starts[j + 1] else None)
    return times


def as_recorded(r, times, at):
    """Where in the recording the content the MP4 plays at `at` was made: two
    pieces swapped play the later first, each moved by the other's length."""
    if r["fault"] != "swapped" or times is None:
        return at
    k = r["seam"]
    if k + 2 >= len(times) or None in (times[k], times[k + 1], times[k + 2]):
        return at
    later_lasts = times[k + 2] - times[k + 1]
    if times[k] <= at < times[k] + later_lasts:
        return at + times[k + 1] - times[k]
    if times[k] + later_lasts <= at < times[k + 2]:
        return at - later_lasts
    return at


def judged(results, times=None):
    """Per recording and fault, each seam's worst beep (ms, against the lag
    of the same beep in the whole recording), its length error (s) and
    whether a beep went missing or came extra. `times`: per recording, where
    its blobs start (blob_times), that tell where a swap moved each beep."""
    times = times or {}
    whole = {r["recording"]: r for r in results if r["fault"] == "whole"}
    table = {}
    for r in results:
        if r["fault"] == "whole" or "error" in r:
            continue
        base = whole[r["recording"]]
        blobs = times.get(r["recording"])
        worst = max(((o - lag_at(base, as_recorded(r, blobs, b))) * 1000 for b, o in r["offsets"]), key=abs, default=0.0)
        beeps_expected = base["beeps"] - (1 if r["fault"] == "lost" else 0)
        table.setdefault((r["recording"], r["fault"]), []).append({
            "seam": r["seam"], "worst_ms": worst, "length_s": r["seconds"] - base["seconds"],
            "beeps_off": r["beeps"] - beeps_expected,
            "unpaired": r["beeps"] - len(r["offsets"])})
    return whole, table


def table(paths):
    results = [json.loads(line) for path in paths for line in Path(path).read_text().splitlines() if line.strip()]
    failed = [r for r in results if "error" in r]
    # The recordings beside their results (UPLOADS of bench/upload_seams.sh).
    times, folder = {}, Path(paths[0]).parent
    for name in {r["recording"] for r in results}:
        if (folder / f"{name}.webm").exists() and (folder / f"{name}.blobs").exists():
            times[name] = blob_times(str(folder / f"{name}.webm"), str(folder / f"{name}.blobs"))
    whole, sweeps = judged(results, times)
    for name, r in sorted(whole.items()):
        own = [o * 1000 for _, o in r["offsets"]]
        print(f"# {name}: {r['seconds']:.3f} s converted whole, {r['beeps']} beeps ({len(own)} with a flash), "
              f"the browser's lag {statistics.median(own):+.1f} ms median, from {min(own):+.1f} to {max(own):+.1f}")
    print("| recording | fault | seams | worst beep (ms) at seam | median of each seam's worst (ms) | seams beyond "
          f"{LIMIT_MS} ms | worst length error (s) at seam | seams with a beep lost or extra |")
    print("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: |")
    for (name, fault), seams in sorted(sweeps.items(), key=lambda kv: (kv[0][0], list(FAULTS).index(kv[0][1]))):
        worst = max(seams, key=lambda s: abs(s["worst_ms"]))
        longest = max(seams, key=lambda s: abs(s["length_s"]))
        beyond = sum(abs(s["worst_ms"]) > LIMIT_MS for s in seams)
        counted = sum(s["beeps_off"] != 0 for s in seams)
        print(f"| {name} | {FAULTS[fault]} | {len(seams)} | {worst['worst_ms']:+.0f} at {worst['seam']} | "
              f"{statistics.median(abs(s['worst_ms']) for s in seams):.0f} | {beyond} | "
              f"{longest['length_s']:+.3f} at {longest['seam']} | {counted} |")
    print("\nThe hardest seams (beyond the bound on a beep, 0.1 s on the length, or a beep lost or extra):")
    for (name, fault), seams in sorted(sweeps.items()):
        hard = [s for s in seams if abs(s["worst_ms"]) > LIMIT_MS or abs(s["length_s"]) > 0.1 or s["beeps_off"]]
        for s in sorted(hard, key=lambda s: -abs(s["worst_ms"]))[:12]:
            print(f"  {name} {fault} k={s['seam']}: beep {s['worst_ms']:+.0f} ms, length {s['length_s']:+.3f} s, "
                  f"beeps {s['beeps_off']:+d}, unpaired {s['unpaired']}")
        if len(hard) > 12:
            print(f"  {name} {fault}: {len(hard) - 12} more")
    for r in failed:
        print(f"  {r['recording']} {r['fault']} k={r['seam']}: not converted: {r['error']}")


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "measure":
        measure(*sys.argv[2:])
    elif len(sys.argv) >= 3 and sys.argv[1] == "table":
        table(sys.argv[2:])
    else:
        sys.exit(__doc__)
