"""Headless Chromium for the tests of pages: open a file, and see what the page
logs, what it requests, a screenshot and a print to PDF. The page is watched
through the DevTools protocol over a pipe (standard library only); the PDF
comes from Chromium's own --print-to-pdf. Where Chromium cannot start, the
tests that need it skip with the reason."""

import base64
import fcntl
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

import pytest

TIMEOUT = 60.0  # s, for a start on a busy machine


def executable():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        found = shutil.which(name)
        if found:
            return found
    return None


def flags(profile):
    # CI runs as root, where Chromium's sandbox cannot start.
    return ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
            "--disable-extensions", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--metrics-recording-only", "--mute-audio", f"--user-data-dir={profile}"]


@dataclass
class Visit:
    console_errors: list = field(default_factory=list)
    requests: list = field(default_factory=list)
    screenshot: bytes = b""
    measured: object = None  # what `measure` gave, the page laid out for print


# An A4 page less the page margins of the report's style sheet (15 mm top and bottom, 14 mm at the sides),
# in CSS pixels of 96 to the inch.
A4_CONTENT_WIDTH = (210 - 2 * 14) / 25.4 * 96
A4_CONTENT_HEIGHT = (297 - 2 * 15) / 25.4 * 96


class _Pipe:
    """The DevTools protocol over --remote-debugging-pipe: messages are JSON, each ended by a NUL byte,
    written to the browser's fd 3 and read from its fd 4."""

    def __init__(self, process, to_browser, from_browser):
        self.process, self.out, self.inp = process, to_browser, from_browser
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def read(self, deadline):
        while b"\0" not in self.buffer:
            if time.monotonic() > deadline:
                raise TimeoutError("Chromium did not answer in time")
            ready, _, _ = select.select([self.inp], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                continue
            chunk = os.read(self.inp, 1 << 16)
            if not chunk:
                raise EOFError("Chromium closed the pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.out, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + TIMEOUT
        while True:
            reply = self.read(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self.events.append(reply)

    def wait_for(self, method, deadline):
        for k, event in enumerate(self.events):
            if event.get("method") == method:
                return self.events.pop(k)
        while True:
            event = self.read(deadline)
            if event.get("method") == method:
                return event
            self.events.append(event)


class _Spawned:
    """A browser started with posix_spawn, which puts the pipe's ends at fds 3 and 4."""

    def __init__(self, path, argv, file_actions, log):
        self.pid = os.posix_spawn(path, argv, os.environ, file_actions=file_actions)
        self.logfile = log
        self.status = None

    def log(self):
        self.logfile.seek(0)
        return self.logfile.read().decode(errors="replace")

    def wait(self, timeout):
        deadline = time.monotonic() + timeout
        while self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
            elif time.monotonic() > deadline:
                return False
            else:
                time.sleep(0.05)
        return True

    def kill(self):
        if self.status is None:
            os.kill(self.pid, signal.SIGKILL)


def visit(path, measure=None):
    """Opens `path` in headless Chromium; skips the test when Chromium cannot start. With `measure`, a
    JavaScript expression, the page is then laid out as for print on A4 and the expression's value kept."""
    browser = executable()
    if browser is None:
        pytest.skip("Chromium is not installed (Debian's chromium package)")
    with tempfile.TemporaryDirectory() as profile:
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()
        # The browser reads fd 3 and writes fd 4; the ends it gets are moved above 10 first, so that
        # putting one in place cannot overwrite the other.
        ends = [fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10) for fd in (to_browser_r, from_browser_w)]
        os.close(to_browser_r)
        os.close(from_browser_w)
        log = tempfile.TemporaryFile()
        process = _Spawned(browser, [browser, *flags(profile), "--remote-debugging-pipe", "about:blank"],
                           [(os.POSIX_SPAWN_DUP2, ends[0], 3), (os.POSIX_SPAWN_DUP2, ends[1], 4),
                            (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
                            (os.POSIX_SPAWN_DUP2, log.fileno(), 2)], log)
        for fd in ends:
            os.close(fd)
        pipe = _Pipe(process, to_browser_w, from_browser_r)
        try:
            try:
                targets = pipe.call("Target.getTargets")["targetInfos"]
            except (EOFError, TimeoutError, OSError) as error:
                process.kill()
                pytest.skip(f"Chromium cannot start here ({error}): {process.log()[-500:]}")
            page = next(t for t in targets if t["type"] == "page")
            session = pipe.call("Target.attachToTarget", targetId=page["targetId"], flatten=True)["sessionId"]
            for domain in ("Page", "Runtime", "Log", "Network"):
                pipe.call(f"{domain}.enable", session)
            pipe.events.clear()
            pipe.call("Page.navigate", session, url=Path(path).resolve().as_uri())
            pipe.wait_for("Page.loadEventFired", time.monotonic() + TIMEOUT)
            shot = pipe.call("Page.captureScreenshot", session, format="png", captureBeyondViewport=True)
            result = Visit(screenshot=base64.b64decode(shot["data"]))
            if measure is not None:
                pipe.call("Emulation.setEmulatedMedia", session, media="print")
                pipe.call("Emulation.setDeviceMetricsOverride", session, width=round(A4_CONTENT_WIDTH),
                          height=round(A4_CONTENT_HEIGHT), deviceScaleFactor=1, mobile=False)
                value = pipe.call("Runtime.evaluate", session, expression=measure, returnByValue=True)
                result.measured = value["result"].get("value")
            for event in pipe.events:
                method, params = event.get("method"), event.get("params", {})
                if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
                    result.console_errors.append(params)
                elif method == "Runtime.exceptionThrown":
                    result.console_errors.append(params["exceptionDetails"])
                elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
                    result.console_errors.append(params["entry"])
                elif method == "Network.requestWillBeSent":
                    result.requests.append(params["request"]["url"])
            return result
        finally:
            try:
                pipe.call("Browser.close")
            except Exception:
                pass
            os.close(to_browser_w)
            os.close(from_browser_r)
            if not process.wait(10):
                process.kill()
                process.wait(10)
            log.close()


def print_to_pdf(path, pdf):
    """Prints `path` to `pdf` with Chromium's --print-to-pdf; skips the test when Chromium cannot start."""
    browser = executable()
    if browser is None:
        pytest.skip("Chromium is not installed (Debian's chromium package)")
    with tempfile.TemporaryDirectory() as profile:
        done = subprocess.run([browser, *flags(profile), "--no-pdf-header-footer", f"--print-to-pdf={pdf}",
                               Path(path).resolve().as_uri()], capture_output=True, timeout=120)
    if not Path(pdf).exists():
        pytest.skip(f"Chromium cannot print here (status {done.returncode}): {done.stderr.decode()[-500:]}")


def pdf_pages(pdf):
    """The number of pages of a PDF file: its objects of /Type /Page (not /Pages)."""
    return len(re.findall(rb"/Type\s*/Page(?![A-Za-z])", Path(pdf).read_bytes()))
