#!/usr/bin/env python3
"""Converts the converter tests' inputs with hb.exe, plays every MP4 in
headless Chromium and Firefox ESR from a local HTTP server, and judges what
each browser showed and played against ffprobe's view of the same file."""

import argparse
import array
import http.server
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
PAGE_FILES = {"player.html": "text/html", "player.js": "text/javascript", "beep_onsets.js": "text/javascript"}

# The minute-long inputs (drift, jitter, dropouts, a late packet, a late
# microphone, a clock reset, still screens, a lone slide, sound stamped
# back) are judged by the converter's own timing table: played here at
# rate 1 they would add many minutes.
LONG_LESSONS = {"av_drift_fast.mkv", "av_drift_slow.mkv", "av_drift_fast_1_5.mkv", "av_drift_slow_1_5.mkv",
                "av_drift_mislabelled.mkv", "av_dropouts.webm", "av_one_late_packet.mkv", "av_jitter.mkv",
                "av_late_audio_61s.webm", "av_clock_reset.webm", "still_screen.webm", "h264_still_screen.mkv",
                "av_step_back_300ms.mkv", "av_step_back_3s.mkv", "av_clock_reset_sound_ahead.webm", "av_sound_ahead.webm",
                "av_lone_slide.webm"}

# Known faults of a browser's own that the file does not cause, shown as
# KNOWN with what was measured, never counted as passing. Firefox decodes
# H.264 with FFmpeg's decoder, which guesses the reordering depth of a
# stream that does not declare it and, where B-pictures start late, now and
# then shows a picture two places early while playing (FFmpeg's command line
# drops a picture of the input itself at the same place).
# Firefox ESR also shows full-range H.264 as if it were limited range
# (near-black 24 as 9, near-white 232 as 251), though both the stream and
# the MP4's colour box say full range and Chromium shows it right; copied
# H.264 keeps its own range (Chromium records H.264 full range).
KNOWN_FAULTS = {("firefox", "h264_late_bframes.mkv"), ("firefox", "colour_h264_full.mkv")}
# Of the lessons whose clocks jump (holds_a_lesson_whose_clock_jumps), those
# longer than this are left to the converter's table too.
LONGEST_JUMP_LESSON = 10  # seconds

WHITE = 200            # mean luma of a flash picture, 0-255
# A shown picture may differ this much more (mean luma of the blocks) from
# the file's own than from its best match among the file's pictures.
# Measured in both browsers, the file's own was always the best match;
# neighbouring test pictures differ by about 1 (less in Firefox, which
# converts the colours of untagged H.264 differently), so this tells apart
# pictures two or more frames away. Flashes are told apart by their times.
PICTURE_MARGIN = 1.0
TIME_TOLERANCE = 0.001  # seconds: media times are the file's own stamps
BEEP_TOLERANCE = 0.025
# Bounds for what ends by itself, held on a busy machine too.
START_TIMEOUT = 240    # seconds for a browser to load the page
CONVERT_TIMEOUT = 300  # seconds for one conversion
GRID_X, GRID_Y = 16, 12  # blocks whose mean luma tells pictures apart
# The colour inputs' vertical bands (tests/media/make_inputs.sh), as RGB:
# black, near-black, grey, near-white, white and orange, read as shown
# before playing. Right, both browsers show them within 3 levels; a wrong
# range moves the near-black and near-white by 15 or more, a wrong matrix
# the orange by 14 or more.
COLOUR_BANDS = [[0, 0, 0], [24, 24, 24], [128, 128, 128], [232, 232, 232], [255, 255, 255], [220, 60, 40]]
COLOUR_TOLERANCE = 5


def read_input_tables(converter_test):
    """The files of converts_each_input_kind and keeps_colours; of
    keeps_pictures_and_sound_in_step, holds_a_lesson_whose_clock_jumps and
    keeps_an_upload_in_step; and those of the clock jumps that are long."""
    text = converter_test.read_text()
    kinds = re.findall(r'input_kind\{"([^"]+)"', text) + re.findall(r'colour_case\{"([^"]+)"', text)
    timing = re.search(r"INSTANTIATE_TEST_SUITE_P\(\s*\w+,\s*keeps_pictures_and_sound_in_step,(.*?)\[\]", text, re.S)
    timing = re.findall(r'"([^"]+)"', timing.group(1)) if timing else []
    jumps = re.findall(r'jump_case\{"([^"]+)",\s*([0-9.]+)', text)
    # Uploads cut from the 20 s recording; the 3-minute ones (their whole
    # recording named) are judged by the converter's own table.
    uploads = [name for name, rest in re.findall(r'upload_case\{"([^"]+)"([^}]*)\}', text) if rest.count(",") < 4]
    if not kinds or not timing or not jumps or not uploads:
        sys.exit(f"cannot find the input tables in {converter_test}")
    return kinds, timing + [name for name, _ in jumps] + uploads, {name for name, seconds in jumps
                                                         if float(seconds) > LONGEST_JUMP_LESSON}


def output_name(input_name):
    stem, _, extension = input_name.rpartition(".")
    return (stem if extension == "webm" else f"{stem}_{extension}") + ".mp4"


def run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, **options).stdout


def colour_file(name):
    return name.startswith("colour_")


def probe(mp4, beeps):
    """What ffprobe and ffmpeg see in the file: the reference for every check."""
    info = json.loads(run(["ffprobe", "-v", "error", "-show_entries",
                           "format=duration:stream=codec_type,width,height,sample_aspect_ratio,color_range,channels,sample_rate",
                           "-of", "json", str(mp4)]))
    streams = info["streams"]
    video = next((s for s in streams if s["codec_type"] == "video"), None)
    audio = next((s for s in streams if s["codec_type"] == "audio"), None)
    facts = {"duration": float(info["format"]["duration"]), "audio": audio is not None, "video": video is not None,
             "onsets": sound_onsets(mp4, audio) if audio and beeps else []}
    if not video:
        facts.update(display=[0, 0], size=[0, 0], times=[], luma=[], blocks=[], flashes=[], picture_sizes=[])
        return facts
    frames = json.loads(run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "frame=best_effort_timestamp_time,width,height", "-of", "json", str(mp4)]))["frames"]
    times = [float(f["best_effort_timestamp_time"]) for f in frames]
    width, height = video["width"], video["height"]
    # Pictures of another size (copied H.264 whose size changes) are read at
    # the stored size, as the page's canvas draws them.
    planes = run(["ffmpeg", "-v", "error", "-nostdin", "-i", str(mp4), "-map", "0:v:0", "-fps_mode", "passthrough",
                  "-vf", f"extractplanes=y,scale={width}:{height}", "-f", "rawvideo", "-"])
    size = width * height
    if len(planes) != size * len(times):
        raise RuntimeError(f"{mp4.name}: ffmpeg decoded {len(planes) / size} pictures, ffprobe listed {len(times)}")
    full_range = video.get("color_range") == "pc"
    luma, blocks = [], []
    for i in range(len(times)):
        plane = planes[i * size:(i + 1) * size]
        sums = [0] * (GRID_X * GRID_Y)
        for y in range(height):
            row = y * GRID_Y // height * GRID_X
            for column in range(GRID_X):
                left, right = column * width // GRID_X, (column + 1) * width // GRID_X
                sums[row + column] += sum(plane[y * width + left:y * width + right])
        counts = [(((r + 1) * height // GRID_Y) - (r * height // GRID_Y)) *
                  (((c + 1) * width // GRID_X) - (c * width // GRID_X)) for r in range(GRID_Y) for c in range(GRID_X)]
        scale = (lambda v: v) if full_range else (lambda v: (v - 16) * 255 / 219)
        luma.append(scale(sum(plane) / size))
        blocks.append([scale(total / count) for total, count in zip(sums, counts)])
    num, _, den = video.get("sample_aspect_ratio", "1:1").partition(":")
    aspect = int(num) / int(den) if num.isdigit() and den.isdigit() and int(num) > 0 and int(den) > 0 else 1.0
    def shown_size(w, h):
        return [w * aspect, h] if aspect >= 1 else [w, h / aspect]
    display = shown_size(width, height)
    facts.update(display=display, size=[width, height], times=times, luma=luma, blocks=blocks,
                 picture_sizes=[shown_size(f["width"], f["height"]) for f in frames],
                 flashes=[t for t, y in zip(times, luma) if y > WHITE])
    if colour_file(mp4.name):
        facts["colours"] = COLOUR_BANDS
    return facts


def sound_onsets(mp4, stream):
    """When a sound starts after at least 0.3 s of quiet, each sample placed by
    its own frame's timestamp (the rule of the project's media probe)."""
    frames = json.loads(run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                             "frame=best_effort_timestamp_time,nb_samples", "-of", "json", str(mp4)]))["frames"]
    samples = array.array("f", run(["ffmpeg", "-v", "error", "-nostdin", "-i", str(mp4), "-map", "0:a:0",
                                    "-f", "f32le", "-c:a", "pcm_f32le", "-"]))
    channels, rate = int(stream["channels"]), int(stream["sample_rate"])
    if len(samples) != channels * sum(int(f["nb_samples"]) for f in frames):
        raise RuntimeError(f"{mp4.name}: ffmpeg and ffprobe disagree on the number of sound samples")
    onsets, last_loud, at = [], -1.0, 0
    for frame in frames:
        start = float(frame["best_effort_timestamp_time"])
        for i in range(int(frame["nb_samples"])):
            loud = max(abs(x) for x in samples[at:at + channels]) >= 0.1
            at += channels
            if loud:
                now = start + i / rate
                if not onsets or now - last_loud >= 0.3:
                    onsets.append(now)
                last_loud = now
    return onsets


def containing_frame(times, t):
    """Index of the picture shown at media time t: the last one that starts at or before it."""
    index = 0
    for i, start in enumerate(times):
        if start <= t + 1e-9:
            index = i
    return index


def seek_targets(facts):
    """Three points in the middle of a picture's interval (one in the longest
    stretch without a new picture), then the middle of each flash."""
    times = facts["times"]
    if len(times) < 2:
        return []
    ends = times[1:] + [max(facts["duration"], times[-1] + (times[-1] - times[-2]))]
    middle = [(start + end) / 2 for start, end in zip(times, ends)]
    span = ends[-1] - times[0]
    points = [middle[containing_frame(times, times[0] + span * share)] for share in (0.3, 0.55, 0.8)]
    gaps = [end - start for start, end in zip(times, ends)]
    longest = max(range(len(gaps) - 1), key=lambda i: gaps[i])
    if gaps[longest] >= 2 * statistics.median(gaps):
        points[1] = middle[longest]
    flashes = [middle[i] for i, t in enumerate(times) if t in facts["flashes"]]
    # A second seek to the picture already shown presents nothing new.
    return list(dict.fromkeys(round(p, 6) for p in points + flashes))


class Session:
    """One browser's queue of files and what its page has posted."""

    def __init__(self, browser, jobs):
        self.browser = browser
        self.queue = list(jobs)
        self.handed = None     # (job, monotonic time handed out)
        self.results = {}
        self.hello = None
        self.done = None
        self.last_activity = time.monotonic()
        self.lock = threading.Lock()

    def next_job(self):
        with self.lock:
            self.last_activity = time.monotonic()
            if not self.queue:
                return {"done": True}
            job = self.queue.pop(0)
            self.handed = (job, time.monotonic())
            return job

    def post(self, path, body):
        with self.lock:
            self.last_activity = time.monotonic()
            if path == "/hello":
                self.hello = body
            elif path == "/result":
                self.results[body["file"]] = body
                if self.handed and self.handed[0]["file"] == body["file"]:
                    self.handed = None
            elif path == "/done":
                self.done = body


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    media = None      # folder of the MP4s
    session = None    # the running browser's

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", content_type="application/json", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def send_file(self, path, content_type):
        data = path.read_bytes()
        size = len(data)
        requested = self.headers.get("Range")
        match = re.fullmatch(r"bytes=(\d*)-(\d*)", requested.strip()) if requested else None
        if not match or match[1] == match[2] == "":
            self.reply(200, data, content_type, [("Accept-Ranges", "bytes")])
            return
        if match[1] == "":
            start, end = max(0, size - int(match[2])), size - 1
        else:
            start, end = int(match[1]), min(int(match[2]), size - 1) if match[2] else size - 1
        if start >= size or start > end:
            self.reply(416, b"", content_type, [("Content-Range", f"bytes */{size}")])
            return
        self.reply(206, data[start:end + 1], content_type,
                   [("Accept-Ranges", "bytes"), ("Content-Range", f"bytes {start}-{end}/{size}")])

    def do_GET(self):
        try:
            url = urllib.parse.urlsplit(self.path)
            name = urllib.parse.unquote(url.path.rpartition("/")[2])
            if url.path == "/next":
                self.reply(200, json.dumps(self.session.next_job()).encode())
            elif url.path.startswith("/media/") and (self.media / name).is_file() and "/" not in name:
                self.send_file(self.media / name, "video/mp4")
            elif url.path == "/" + name and name in PAGE_FILES:
                self.send_file(HERE / name, PAGE_FILES[name])
            else:
                self.reply(404)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_POST(self):
        try:
            body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
            self.session.post(self.path, body)
            self.reply(204)
        except (BrokenPipeError, ConnectionResetError):
            pass


def firefox_profile(folder):
    prefs = {
        "media.autoplay.default": 0,
        "media.autoplay.blocking_policy": 0,
        "browser.shell.checkDefaultBrowser": False,
        "browser.startup.homepage_override.mstone": "ignore",
        "browser.aboutwelcome.enabled": False,
        "startup.homepage_welcome_url": "",
        "datareporting.policy.dataSubmissionEnabled": False,
        "datareporting.healthreport.uploadEnabled": False,
        "toolkit.telemetry.enabled": False,
        "toolkit.telemetry.unified": False,
        "toolkit.telemetry.server": "",
        "app.update.auto": False,
        "app.update.disabledForTesting": True,
        "extensions.update.enabled": False,
        "browser.safebrowsing.malware.enabled": False,
        "browser.safebrowsing.phishing.enabled": False,
        "network.captive-portal-service.enabled": False,
        "network.connectivity-service.enabled": False,
    }
    folder.mkdir(parents=True)
    (folder / "user.js").write_text("".join(f"user_pref({json.dumps(k)}, {json.dumps(v)});\n" for k, v in prefs.items()))


def browser_command(browser, profile, url):
    if browser == "chromium":
        return ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                "--autoplay-policy=no-user-gesture-required", "--enable-logging=stderr",
                f"--user-data-dir={profile}", url]
    firefox_profile(profile)
    return ["firefox-esr", "--headless", "--no-remote", "--profile", str(profile), url]


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGKILL)
    process.wait()


def log_tail(path, lines=15):
    text = path.read_text(errors="replace").splitlines() if path.exists() else []
    return "\n".join("    | " + line for line in text[-lines:])


def play_in(browser, jobs, port, work):
    """Plays the jobs in one browser start; a file that hangs is failed and
    the browser started again for the rest. Returns results by file."""
    results = {}
    pending = list(jobs)
    attempt = 0
    while pending:
        attempt += 1
        session = Session(browser, pending)
        Handler.session = session
        profile = work / f"{browser}-profile-{attempt}"
        log = work / f"{browser}-{attempt}.log"
        url = f"http://127.0.0.1:{port}/player.html?browser={browser}"
        with open(log, "wb") as sink:
            try:
                process = subprocess.Popen(browser_command(browser, profile, url), stdout=sink, stderr=sink,
                                           stdin=subprocess.DEVNULL, start_new_session=True)
            except OSError as error:
                for job in pending:
                    results[job["file"]] = {"error": f"{browser} could not be started: {error}"}
                return results
        started = time.monotonic()
        while True:
            time.sleep(0.1)
            with session.lock:
                handed, hello, done = session.handed, session.hello, session.done
                idle = time.monotonic() - session.last_activity
            exited = process.poll()
            if done is not None:
                break
            if hello is None and (exited is not None or time.monotonic() - started > START_TIMEOUT):
                why = f"exited with status {exited}" if exited is not None else f"did not load the page in {START_TIMEOUT} s"
                for job in session.queue:
                    results[job["file"]] = {"error": f"{browser} could not be started: it {why}\n{log_tail(log)}"}
                stop(process)
                return results
            if handed and (exited is not None or time.monotonic() - handed[1] > handed[0]["timeoutSeconds"] + 15):
                why = f"{browser} exited with status {exited}" if exited is not None else "the page stopped answering"
                results[handed[0]["file"]] = {"error": f"{why} while playing it\n{log_tail(log)}"}
                break
            if not handed and (exited is not None or idle > 60):
                break
        stop(process)
        results.update(session.results)
        if done is not None:
            for job in session.queue:
                results[job["file"]] = {"error": f"the page gave up: {done.get('error')}"}
            return results
        # Started again for the files after the one that hung.
        pending = session.queue
        if attempt > len(jobs):
            for job in pending:
                results[job["file"]] = {"error": f"{browser} kept failing\n{log_tail(log)}"}
            return results
    return results


# What each browser reports reliably, headless (measured on Debian 12):
# after a seek Firefox's mediaTime is the seek position rather than the
# shown picture's time, so there only the picture itself is compared. Its
# AudioContext stays suspended without a sound device; Chromium's runs on a
# device of its own.
TRUSTED = {
    "chromium": {"media time after seeking": True, "sound": True},
    "firefox": {"media time after seeking": False, "sound": False},
}


def distance(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


def beep_media_times(result):
    """Each beep onset on the element's clock. The element counts a sample as
    played when the audio graph takes it, so the graph's currentTime (not its
    output timestamp, which trails it by the output latency) is the anchor."""
    anchors = [(a["context"], a["element"] - a["context"]) for a in result["anchors"] if not a["paused"]]
    placed = []
    for onset in result["onsets"]:
        near = [offset for context, offset in anchors if abs(context - onset) < 0.5]
        if near:
            placed.append(onset + statistics.median(near))
    return placed


def judge(facts, result, browser, beeps_expected):
    """Failures, notes and the measured worst offsets of one file in one browser."""
    failures, measured = [], []
    trusted = TRUSTED[browser]
    if "error" in result:
        failures.append(result["error"])
    times, luma, blocks = facts["times"], facts["luma"], facts["blocks"]
    if "duration" in result:
        difference = result["duration"] - facts["duration"]
        measured.append(f"duration {difference * 1000:+.1f} ms")
        # With sound the file ends where its sound does, which the browser
        # knows within an AAC frame; pictures alone, within one picture.
        frame = 1024 / 48000 if facts["audio"] else max([b - a for a, b in zip(times, times[1:])] or [1024 / 48000])
        if not abs(difference) <= frame:
            failures.append(f"duration {result['duration']:.3f} s, ffprobe says {facts['duration']:.3f} s")
        shown = [result["width"], result["height"]]
        if any(abs(a - b) >= 1 for a, b in zip(shown, facts["display"])):
            failures.append("shown as {}x{}, the file is {:.1f}x{:.1f} with its pixel shape".format(*shown, *facts["display"]))
    if "error" not in result and not result.get("ended"):
        failures.append("did not play to the end")

    def wrong_picture(what, shown, index, spread=0):
        """The shown picture is the file's at index, or up to spread pictures
        either side of it."""
        allowed = range(max(0, index - spread), min(len(times), index + spread + 1))
        white = shown["brightness"] > WHITE
        if not any((luma[i] > WHITE) == white for i in allowed):
            return [f"{what}: the picture is {'white' if white else 'not white'}, the file's picture at "
                    f"{times[index]:.3f} s is {'a flash' if luma[index] > WHITE else 'not'}"]
        if white:
            return []
        distances = [distance(shown["blocks"], b) for b in blocks]
        best = min(range(len(distances)), key=distances.__getitem__)
        if min(distances[i] for i in allowed) > distances[best] + PICTURE_MARGIN:
            return [f"{what}: the picture matches the file's at {times[best]:.3f} s, not the one at {times[index]:.3f} s "
                    f"(mean luma difference {distances[best]:.1f} against {distances[index]:.1f})"]
        return []

    def worst_of(offsets):
        return max(offsets, key=abs, default=0.0)

    if "duration" not in result:
        return failures, measured
    if times and "first" in result:
        failures += wrong_picture("before playing", result["first"], 0)
    if "colours" in facts and "colours" in result:
        offsets = [shown - wanted for shown_band, wanted_band in zip(result["colours"], facts["colours"])
                   for shown, wanted in zip(shown_band, wanted_band)]
        measured.append(f"colours worst {worst_of(offsets):+.1f} levels")
        for index, (shown, wanted) in enumerate(zip(result["colours"], facts["colours"])):
            if any(abs(a - b) > COLOUR_TOLERANCE for a, b in zip(shown, wanted)):
                failures.append("band {} shown as RGB {:.0f} {:.0f} {:.0f}, the input's is {:.0f} {:.0f} {:.0f}".format(
                    index, *shown, *wanted))
    elif "colours" in facts and "error" not in result:
        failures.append("the colours were not measured")
    if times:
        frames = result.get("frames", [])
        offsets, off_times, wrong = [], [], []
        for frame in frames:
            index = min(range(len(times)), key=lambda i: abs(times[i] - frame["mediaTime"]))
            offsets.append(frame["mediaTime"] - times[index])
            if abs(offsets[-1]) > TIME_TOLERANCE:
                off_times.append(frame["mediaTime"])
            else:
                # A canvas drawn in the callback may already hold the next
                # picture, or (Firefox) still the one before: while playing,
                # a neighbour is allowed.
                wrong += wrong_picture(f"playing, picture at {frame['mediaTime']:.3f} s", frame, index, spread=1)
        if off_times:
            failures.append(f"playing: {len(off_times)} of {len(frames)} pictures shown at times the file has no "
                            f"picture at (from {off_times[0]:.3f} s; worst {worst_of(offsets) * 1000:+.1f} ms)")
        failures += wrong[:3] + ([f"... and {len(wrong) - 3} more wrong pictures while playing"] if len(wrong) > 3 else [])
        measured.append(f"{len(frames)}/{len(times)} pictures seen playing, worst {worst_of(offsets) * 1000:+.1f} ms")
        offsets = []
        for seek in result.get("seeks", []):
            index = containing_frame(times, seek["target"])
            what = f"seek to {seek['target']:.3f} s"
            if seek["mediaTime"] is None:
                failures.append(f"{what}: no picture was presented")
            elif trusted["media time after seeking"]:
                offsets.append(seek["mediaTime"] - times[index])
                if abs(offsets[-1]) > TIME_TOLERANCE:
                    failures.append(f"{what}: showed the picture at {seek['mediaTime']:.3f} s, the file's there is at "
                                    f"{times[index]:.3f} s ({offsets[-1] * 1000:+.1f} ms)")
            failures += wrong_picture(what, seek, index)
            # The element fits the picture by the size it reports: a picture
            # whose size changed must be reported at its own.
            shown, stored = [seek.get("width"), seek.get("height")], facts["picture_sizes"][index]
            if None not in shown and any(abs(a - b) >= 1 for a, b in zip(shown, stored)):
                failures.append("{}: shown as {}x{}, the picture there is {:.1f}x{:.1f}".format(what, *shown, *stored))
        seeks = len(result.get("seeks", []))
        measured.append(f"{seeks} seeks" + (f" worst {worst_of(offsets) * 1000:+.1f} ms" if offsets else " (pictures compared)"))
    if result.get("sound") == "measured" and result.get("ended"):
        # Every beep of the file where the file has it, and with its flash
        # where the file has them in step (one fixture stamps its sound early
        # on purpose; the converter's own tests hold it to that).
        beeps = beep_media_times(result)
        against_file, against_flash = [], []
        for onset in facts["onsets"]:
            beep = min(beeps, key=lambda b: abs(b - onset), default=None)
            if beep is None or abs(beep - onset) > 0.5:
                failures.append(f"the file's beep at {onset:.3f} s was not heard")
                continue
            against_file.append(beep - onset)
            if abs(against_file[-1]) > BEEP_TOLERANCE:
                failures.append(f"the file's beep at {onset:.3f} s was heard at {beep:.3f} s ({against_file[-1] * 1000:+.1f} ms)")
            flash = min(facts["flashes"], key=lambda f: abs(f - onset), default=None)
            if flash is None or abs(flash - onset) > 0.5:
                continue
            if abs(flash - onset) > BEEP_TOLERANCE:
                measured.append(f"the file itself has the beep of the flash at {flash:.3f} s at {onset:.3f} s")
                continue
            against_flash.append(beep - flash)
            if abs(against_flash[-1]) > BEEP_TOLERANCE:
                failures.append(f"the beep of the flash at {flash:.3f} s starts at {beep:.3f} s ({against_flash[-1] * 1000:+.1f} ms)")
        measured.append(f"beeps worst {worst_of(against_flash) * 1000:+.1f} ms from their flashes "
                        f"({len(against_flash)}/{len(facts['flashes'])}), {worst_of(against_file) * 1000:+.1f} ms from the file's")
    elif beeps_expected and "error" not in result:
        if trusted["sound"]:
            failures.append(f"the beeps could not be measured ({result.get('sound')})")
        else:
            measured.append(f"beeps not checked ({result.get('sound')})")
    return failures, measured


def only_stalls(failures):
    """A browser starved of CPU sometimes keeps showing a picture for a few
    tenths of a second, at a different place on every play; a fault of the
    file shows at the same picture every time. So a file whose only fault is
    a wrong picture while playing is played once more, and the second play
    decides."""
    return bool(failures) and all(f.startswith(("playing, picture at", "... and ")) for f in failures)


def no_audio_device(facts, result):
    """Firefox without a sound device refuses a file that has nothing but
    sound; that says nothing about the file."""
    return (not facts["video"] and result.get("sound", "").startswith("AudioContext stayed")
            and "OnMediaSinkAudioError" in result.get("error", ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--converter", required=True, type=Path, help="the built hb.exe")
    parser.add_argument("--media", required=True, type=Path, help="the folder make_inputs.sh filled")
    parser.add_argument("--tables", required=True, type=Path, help="tests/converter_test.cpp")
    parser.add_argument("--browsers", default="chromium,firefox")
    parser.add_argument("--only", action="append", help="play just this input (repeatable)")
    parser.add_argument("--repeat", type=int, default=1, help="play each file this many times")
    parser.add_argument("--dump", type=Path, help="write the raw measurements here as JSON")
    parser.add_argument("--long", action="store_true",
                        help="play the minute-long lessons too (many minutes: run by hand)")
    args = parser.parse_args()

    kinds, timing, long_jumps = read_input_tables(args.tables)
    inputs = [name for name in dict.fromkeys(kinds + timing) if args.long or name not in LONG_LESSONS | long_jumps]
    if args.only:
        unknown = set(args.only) - set(inputs)
        if unknown:
            sys.exit(f"not an input of the tables: {', '.join(sorted(unknown))}")
        inputs = [name for name in inputs if name in args.only]
    work = Path(tempfile.mkdtemp(prefix="quorvel-browser-"))
    started = time.monotonic()
    facts, jobs, verdicts = {}, [], {}
    for name in inputs:
        mp4 = work / output_name(name)
        try:
            converted = subprocess.run([str(args.converter), "-i", str(args.media / name), "-o", str(mp4)],
                                       capture_output=True, text=True, timeout=CONVERT_TIMEOUT)
        except subprocess.TimeoutExpired:
            verdicts[name] = f"the conversion took longer than {CONVERT_TIMEOUT} s"
            continue
        if converted.returncode != 0:
            verdicts[name] = f"conversion failed ({converted.returncode}): {converted.stderr.strip()}"
            continue
        try:
            facts[name] = f = probe(mp4, name in timing)
        except (RuntimeError, subprocess.CalledProcessError, ValueError, KeyError) as error:
            verdicts[name] = f"ffprobe or ffmpeg cannot read the MP4: {error}"
            continue
        for copy in range(args.repeat):
            jobs.append({"file": name if args.repeat == 1 else f"{name}#{copy + 1}", "input": name,
                         "url": f"/media/{output_name(name)}", "video": f["video"], "size": f["size"],
                         "beeps": f["audio"] and name in timing, "seeks": seek_targets(f),
                         "bands": len(COLOUR_BANDS) if "colours" in f else 0,
                         "timeoutSeconds": round(f["duration"] * 2 + 20)})
    print(f"converted {len(facts)} of {len(inputs)} inputs in {time.monotonic() - started:.0f} s", flush=True)

    Handler.media = work
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    failed = bool(verdicts)
    raw = {"facts": facts, "results": {}}
    for browser in args.browsers.split(","):
        began = time.monotonic()
        results = play_in(browser, jobs, server.server_address[1], work)
        raw["results"][browser] = results
        tally = {"ok": 0, "FAIL": len(verdicts), "SKIP": 0}
        for name, verdict in verdicts.items():
            print(f"{browser:9} FAIL {name}: {verdict}")
        judged = {job["file"]: judge(facts[job["input"]], results.get(job["file"], {"error": "no result"}),
                                     browser, job["beeps"]) for job in jobs}
        replays = [job for job in jobs if only_stalls(judged[job["file"]][0])]
        replayed = {}
        if replays:
            (work / "again").mkdir(exist_ok=True)
            replayed = play_in(browser, replays, server.server_address[1], work / "again")
        for job in jobs:
            result = results.get(job["file"], {"error": "no result"})
            failures, measured = judged[job["file"]]
            if job["file"] in replayed:
                again, _ = judge(facts[job["input"]], replayed.get(job["file"], {"error": "no result"}),
                                 browser, job["beeps"])
                measured.append("played again: " + ("; ".join(again) if again else "every picture right")
                                + f" (first play: {failures[0]})")
                failures = again
            if no_audio_device(facts[job["input"]], result):
                tally["SKIP"] += 1
                print(f"{browser:9} SKIP {job['file']}: sound only, and this browser has no audio output here "
                      f"({result['error']}; {result['sound']})")
                continue
            verdict = "FAIL" if failures else "ok"
            if failures and (browser, job["input"]) in KNOWN_FAULTS:
                verdict = "KNOWN"
                tally["SKIP"] += 1
            else:
                tally[verdict] += 1
            print(f"{browser:9} {verdict:5} {job['file']}: {'; '.join(measured)}")
            for failure in failures:
                print(f"{'':14}{failure}")
        failed |= tally["FAIL"] > 0
        print(f"{browser}: {tally['ok']} ok, {tally['FAIL']} failing, {tally['SKIP']} skipped or known "
              f"in {time.monotonic() - began:.0f} s", flush=True)
    server.shutdown()
    if args.dump:
        args.dump.write_text(json.dumps(raw, indent=1))
    if failed:
        print(f"kept for a look: {work}")
    else:
        shutil.rmtree(work)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
