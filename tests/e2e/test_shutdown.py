"""Quitting never waits on the network or on a compression: with an update
check held by a server that says nothing, an installer download that
trickles, or a compression under way, Quit (Ctrl+Q) or closing the window
ends the process within a few seconds; a download ended that way leaves no
file under its name and never starts the installer opener."""
import http.server
import os
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BRIDGE_JS, AppSession, WebDriverError, _wait_until  # noqa: E402
from pdf_fixture import write_pdf  # noqa: E402
from x_input import press_chord  # noqa: E402

# Generous beside the second or two it takes, so a loaded machine does not fail it.
EXIT_SECONDS = 8

# Posts a request and does not wait for its answer.
SEND = BRIDGE_JS + """
  const [cmd, args] = arguments;
  window.__e2eLate = bridgePost(JSON.stringify({cmd, args}));
"""


class SlowReleaseServer:
    """The release server: its manifest never comes; the installer announces
    a megabyte, sends a first piece, then nothing more."""

    def __init__(self):
        self.stop = threading.Event()
        self.sent_first_piece = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path.endswith("/Zantrel-9.9.9.AppImage"):
                    self.send_response(200)
                    self.send_header("Content-Length", str(1 << 20))
                    self.end_headers()
                    self.wfile.write(b"x" * 4096)
                    self.wfile.flush()
                    outer.sent_first_piece.set()
                outer.stop.wait(60)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.base = "http://127.0.0.1:%d/zantrel/releases" % self.server.server_address[1]

    def close(self):
        self.stop.set()
        self.server.shutdown()
        self.server.server_close()


def app_pid(app_path, display):
    """The application's process on the test's display."""
    real = os.path.realpath(app_path)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath("/proc/%s/exe" % entry) != real:
                continue
            with open("/proc/%s/environ" % entry, "rb") as environ:
                if ("DISPLAY=" + display).encode() in environ.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return None


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


class ShutdownTest(unittest.TestCase):
    APP = None

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="zantrel-e2e-shutdown-")
        self.server = SlowReleaseServer()
        # A stand-in opener records that it was started.
        self.bin = os.path.join(self.folder.name, "bin")
        os.makedirs(self.bin)
        self.opened = os.path.join(self.folder.name, "opened")
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as script:
            script.write("#!/bin/sh\necho \"$@\" >> '%s'\n" % self.opened)
        os.chmod(opener, 0o755)
        self.tmp = os.path.join(self.folder.name, "tmp")
        os.makedirs(self.tmp)
        env = {"ZANTREL_AUTOMATION_RELEASE_BASE_URL": self.server.base, "TMPDIR": self.tmp,
               "PATH": self.bin + os.pathsep + os.environ.get("PATH", ""), "no_proxy": "127.0.0.1"}
        self.app = AppSession(self.APP, env=env)
        self.app.__enter__()
        self.app.wait_for_page()
        self.pid = app_pid(self.APP, self.app.display)
        self.assertIsNotNone(self.pid)

    def tearDown(self):
        self.app.close()
        self.server.close()
        self.folder.cleanup()

    def assert_ends_promptly(self, how):
        started = time.monotonic()
        how()
        _wait_until(lambda: not running(self.pid), EXIT_SECONDS, "the process to end")
        print("ended %.1f s after the request" % (time.monotonic() - started), flush=True)

    def close_window(self):
        try:
            self.app.execute(SEND, "plugin:window|close", {})
        except WebDriverError:
            pass  # the window may be gone before WebDriver reads the script's answer

    def quit(self):
        press_chord(self.app.display, "Control_L", "q")

    def test_quit_during_a_check_the_server_never_answers(self):
        self.app.execute(SEND, "check_for_updates", {})
        time.sleep(1.0)  # the request is out and waiting
        self.assertTrue(running(self.pid))
        self.assert_ends_promptly(self.quit)

    def test_closing_the_window_during_a_trickling_download(self):
        self.app.execute(SEND, "download_update", {"url": self.server.base + "/Zantrel-9.9.9.AppImage"})
        self.assertTrue(self.server.sent_first_piece.wait(30))
        time.sleep(0.5)
        self.assert_ends_promptly(self.close_window)
        time.sleep(1.0)  # an opener started late would show up now
        folder = os.path.join(self.tmp, "zantrel-updates")
        self.assertFalse(os.path.exists(os.path.join(folder, "Zantrel-9.9.9.AppImage")))
        self.assertFalse(os.path.exists(self.opened))

    def test_quit_during_a_compression(self):
        pdf = os.path.join(self.folder.name, "noise.pdf")
        write_pdf(pdf, pages=24, image_size=800, noise=True)
        with open(pdf, "rb") as data:
            original = data.read()
        settings = {"inputPath": pdf, "outputPath": os.path.join(self.folder.name, "out.pdf"),
                    "preset": "ultra", "ocr": False}
        self.app.execute(SEND, "compress_pdf", {"settings": settings})
        time.sleep(0.3)
        self.assert_ends_promptly(self.quit)
        with open(pdf, "rb") as data:
            self.assertEqual(data.read(), original)


if __name__ == "__main__":
    ShutdownTest.APP = sys.argv.pop(1)
    unittest.main(verbosity=2)
