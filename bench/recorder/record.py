#!/usr/bin/env python3
"""Records the lesson page (lesson.html) or the flash and beep page
(sync.html) in headless Chromium or Firefox ESR: the page's MediaRecorder
writes a WebM file, posted here a second at a time and kept once complete."""

import argparse
import contextlib
import http.server
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

# The browser started as the playback test starts it (headless, as root, a fresh profile).
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "browser"))
from browser_playback import browser_command  # noqa: E402

HERE = Path(__file__).resolve().parent
PAGE_FILES = {"/lesson.html": ("lesson.html", "text/html"), "/lesson.js": ("lesson.js", "text/javascript"),
              "/sync.html": ("sync.html", "text/html"), "/sync.js": ("sync.js", "text/javascript"),
              "/upload.js": ("upload.js", "text/javascript")}


class Recording:
    """What the page has posted: the file so far, then its summary or its error."""

    def __init__(self, output):
        self.output = output
        self.part = output.with_name(output.name + ".part")
        self.summary = None
        self.blobs = None
        self.error = None
        self.changed = threading.Condition()

    def report(self, **what):
        with self.changed:
            for key, value in what.items():
                setattr(self, key, value)
            self.changed.notify_all()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    recording = None
    narration = None

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.partition("?")[0]
        if path in PAGE_FILES:
            name, content_type = PAGE_FILES[path]
            self.reply(200, (HERE / name).read_bytes(), content_type)
        elif path == "/narration.wav":
            self.reply(200, self.narration.read_bytes(), "audio/wav")
        else:
            self.reply(404)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        recording = self.recording
        # The page posts in order, each after the one before is answered.
        if self.path == "/chunk":
            with open(recording.part, "ab") as part:
                part.write(body)
            # Where each posted piece ends: an upload can be cut there.
            if recording.blobs:
                with open(recording.blobs, "a") as sizes:
                    sizes.write(f"{len(body)}\n")
        elif self.path == "/done":
            os.replace(recording.part, recording.output)
            recording.report(summary=json.loads(body))
        elif self.path == "/fail":
            recording.report(error=body.decode(errors="replace"))
        else:
            self.reply(404)
            return
        self.reply(204)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # The browser is killed at the end with its connections still open.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def cpu_seconds(session):
    """CPU time used so far by the processes of a session (the browser's)."""
    ticks = 0
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rpartition(")")[2].split()
        except OSError:
            continue
        if int(fields[3]) == session:
            ticks += int(fields[11]) + int(fields[12])
    return ticks / os.sysconf("SC_CLK_TCK")


@contextlib.contextmanager
def sound_device(browser, work):
    """The environment to start the browser in. Headless Firefox plays
    WebAudio only into a sound device (without one its AudioContext stays
    suspended and nothing is recorded), so it gets a sound server of its
    own with a null sink, ended with the recording; Chromium needs none."""
    if browser != "firefox":
        yield dict(os.environ)
        return
    socket, home = work / "sound.socket", work / "sound"
    # At the server's default 44.1 kHz, Firefox stamped both tracks by a
    # clock 8.8 % fast (a 180 s recording stamped 195.9 s long).
    (home / ".config" / "pulse").mkdir(mode=0o700, parents=True)
    (home / ".config" / "pulse" / "daemon.conf").write_text("default-sample-rate = 48000\n")
    try:
        with open(work / "sound.log", "wb") as log:
            server = subprocess.Popen(
                ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                 "--log-target=stderr", "-L", "module-null-sink rate=48000",
                 "-L", f"module-native-protocol-unix auth-anonymous=1 socket={socket}"],
                env=dict(os.environ, HOME=str(home), XDG_RUNTIME_DIR=str(home), XDG_CONFIG_HOME=str(home / ".config")),
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)
    except OSError as error:
        sys.exit(f"record.py: cannot start pulseaudio (Debian's pulseaudio), Firefox's sound device: {error}")
    try:
        deadline = time.monotonic() + 20
        while not socket.exists():
            if server.poll() is not None or time.monotonic() > deadline:
                tail = "\n".join((work / "sound.log").read_text(errors="replace").splitlines()[-5:])
                sys.exit(f"record.py: pulseaudio, Firefox's sound device, did not start\n{tail}")
            time.sleep(0.1)
        yield dict(os.environ, PULSE_SERVER=f"unix:{socket}")
    finally:
        if server.poll() is None:
            os.killpg(server.pid, signal.SIGKILL)
        server.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--narration", type=Path, help="the mono speech, a WAV file (the lesson page)")
    parser.add_argument("--page", default="lesson", choices=["lesson", "sync"],
                        help="sync: a white picture and a beep every second, over a quiet tone")
    parser.add_argument("--blobs", type=Path, help="writes the size of each piece posted, a line each")
    parser.add_argument("--browser", default="chromium", choices=["chromium", "firefox"])
    parser.add_argument("--codec", default="vp9", choices=["vp8", "vp9"])
    parser.add_argument("--size", default="320x180", help="the sync page's picture, WIDTHxHEIGHT")
    parser.add_argument("--video-bitrate", type=int, help="kb/s asked of the recorder (sync page: 80 unless given; lesson: the browser's choice)")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--inset", action="store_true", help="the webcam inset all lesson long, 30 pictures a second")
    parser.add_argument("output", type=Path, help="the WebM file to write")
    args = parser.parse_args()

    recording = Recording(args.output)
    if args.page == "lesson" and args.narration is None:
        parser.error("the lesson page needs --narration")
    width, _, height = args.size.partition("x")
    if not (width.isdigit() and height.isdigit() and int(width) > 0 and int(height) > 0):
        parser.error(f"--size {args.size}: not WIDTHxHEIGHT")
    recording.part.unlink(missing_ok=True)
    if args.blobs:
        args.blobs.unlink(missing_ok=True)
        recording.blobs = args.blobs
    Handler.recording, Handler.narration = recording, args.narration
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = (f"http://127.0.0.1:{server.server_address[1]}/{args.page}.html?seconds={args.seconds}&codec={args.codec}"
           f"&inset={int(args.inset)}&size={args.size}"
           + (f"&video_bitrate={args.video_bitrate * 1000}" if args.video_bitrate else ""))
    limit = args.seconds + 90
    with tempfile.TemporaryDirectory(prefix="quorvel-recorder-") as folder, \
            sound_device(args.browser, Path(folder)) as environment:
        work = Path(folder)
        log_path = work / f"{args.browser}.log"
        with open(log_path, "wb") as log:
            try:
                browser = subprocess.Popen(browser_command(args.browser, work / "profile", url), env=environment,
                                           stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
            except OSError as error:
                sys.exit(f"record.py: cannot start {args.browser}: {error}")
        deadline = time.monotonic() + limit
        with recording.changed:
            while (recording.summary is None and recording.error is None and browser.poll() is None
                   and time.monotonic() < deadline):
                recording.changed.wait(1)
        cpu = cpu_seconds(browser.pid)
        exited = browser.poll()
        if exited is None:
            os.killpg(browser.pid, signal.SIGKILL)
        browser.wait()
        server.shutdown()
        if recording.summary is None:
            recording.part.unlink(missing_ok=True)
            why = (recording.error or (f"{args.browser} exited with status {exited}" if exited is not None
                                       else f"no recording after {limit} s"))
            tail = "\n".join(log_path.read_text(errors="replace").splitlines()[-10:])
            sys.exit(f"record.py: {why}\n{tail}")
    print(f"recorded {args.output.name}: {recording.summary['drawn']} pictures drawn in "
          f"{recording.summary['seconds']:.1f} s, {args.browser} used {cpu:.0f} CPU s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
