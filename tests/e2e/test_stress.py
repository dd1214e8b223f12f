"""Many compressions of a few seconds each, back to back, through the real
window's screens: progress events, Compress Another, the open dialog from the
drop zone, the analysis card and the menu's Ctrl+O, settings changed in
between. Four times the settings dialog asks a release server that answers
only after more than ten seconds, with no other call to the window
meanwhile, so the answer comes after the web view has let its idle script
context go; large answers follow at once. The application must live through all of it. Bounded by a time budget so that a slow (sanitizer) build runs
fewer rounds, not longer."""
import http.server
import json
import os
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession  # noqa: E402
from pdf_fixture import write_pdf  # noqa: E402
from screens import PRESETS, WAIT_FOR_RESULT, Road, seeded_home  # noqa: E402
from x_input import press_chord  # noqa: E402

BUDGET_SECONDS = float(os.environ.get("ZANTREL_E2E_STRESS_SECONDS", "60"))
MIN_ROUNDS = 4
SLOW_ROUNDS = (0, 1, 2, 3)
# Longer than the web view keeps an idle script context (ten seconds).
SLOW_SERVER_SECONDS = 11.5
WAIT_FOR_CHECK = """
  const [done] = arguments;
  const look = () => {
    const status = document.querySelector('[data-testid=update-status]');
    const state = status && status.dataset.status;
    if (state && state !== 'checking' && state !== 'idle') return done(state);
    setTimeout(look, 100);
  };
  look();
"""


class SlowReleaseServer:
    """A release server whose manifest (this very version) comes late."""

    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                time.sleep(SLOW_SERVER_SECONDS)
                body = json.dumps({"version": "1.3.0", "date": "2026-12-01", "files": {}}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = "http://127.0.0.1:%d/zantrel/releases" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()

COUNT_PROGRESS = """
  window.__e2eProgress = 0;
  const previous = window.__ZANTREL__;
  window.__ZANTREL__ = {
    dispatchEvent(name, payload) {
      if (name === 'compress-progress') window.__e2eProgress += 1;
      return previous.dispatchEvent(name, payload);
    },
  };
"""


class StressTest(unittest.TestCase):
    APP = None

    def test_back_to_back_compressions_through_the_screens(self):
        with tempfile.TemporaryDirectory(prefix="zantrel-e2e-stress-") as here:
            pdf = os.path.join(here, "noise.pdf")
            write_pdf(pdf, pages=16, image_size=700, noise=True)
            answers = os.path.join(here, "answers.json")
            home = seeded_home(os.path.join(here, "home"))
            server = SlowReleaseServer()
            self.addCleanup(server.close)
            app = AppSession(self.APP, env={"ZANTREL_AUTOMATION_DIALOG_ANSWERS": answers,
                                            "ZANTREL_AUTOMATION_RELEASE_BASE_URL": server.base,
                                            "no_proxy": "127.0.0.1"},
                             home=home, watchdog_seconds=BUDGET_SECONDS + 480)
            with app:
                app.wait_for_page()
                road = Road(app, answers)
                app.wait_for("window.__ZANTREL__", 30, "the page's client")
                app.execute(COUNT_PROGRESS)
                started = time.monotonic()
                rounds = 0
                while rounds < MIN_ROUNDS or time.monotonic() - started < BUDGET_SECONDS:
                    if rounds in SLOW_ROUNDS:
                        self.slow_check_round(app)
                    self.one_round(app, road, pdf, here, rounds)
                    rounds += 1
                    print("stress: round %d done at %.0f s" % (rounds, time.monotonic() - started), flush=True)
                self.assertTrue(app.alive())
                self.assertGreater(app.execute("return window.__e2eProgress"), rounds)
                print("stress: %d rounds in %.0f s" % (rounds, time.monotonic() - started), flush=True)

    def one_round(self, app, road, pdf, here, n):
        # Three ways to the open dialog, in turn.
        if n % 3 == 2:
            road.answer_dialogs(pdf)
            app.wait_for("document.querySelector('[data-testid=drop-zone]')", 30, "the drop zone")
            press_chord(app.display, "Control_L", "o")
        else:
            road.open_through_drop_zone(pdf)
        road.wait_for_card()
        if n % 3 == 1:
            # A different file chosen from the card's name; the same one here.
            road.answer_dialogs(pdf)
            app.execute("document.querySelector('[data-testid=pdf-facts]').dataset.seen = '1'")
            app.click("button[title='%s']" % os.path.basename(pdf))
            app.wait_for("(document.querySelector('[data-testid=pdf-facts]:not([data-seen])') || {}).innerText",
                         60, "the analysis card of the file chosen again")
        road.choose_preset(PRESETS[1 + n % 4])
        road.set_ocr(False)
        screen = road.compress(os.path.join(here, "out-%d.pdf" % (n % 2)))
        self.assertFalse(screen.startswith("ERROR: "), screen)
        if n % 2 == 0:
            self.change_settings(app, n)
        road.compress_another()

    def slow_check_round(self, app):
        """Settings' "Check for updates now" against the slow server; its
        answer arrives long after the request."""
        app.click("[aria-label='Settings']")
        app.wait_for("document.querySelector('[data-testid=update-status] button')", 10, "the check link")
        app.click("[data-testid=update-status] button")
        self.assertEqual(app.execute_async(WAIT_FOR_CHECK), "up_to_date")
        app.click("[role=dialog] button[aria-label]")
        app.wait_for("!document.querySelector('[role=dialog]')", 10, "the settings dialog to close")
        # Large answers right after the late one.
        for _ in range(30):
            self.assertTrue(app.call("read_third_party_licenses")["ok"])

    def change_settings(self, app, n):
        app.click("[aria-label='Settings']")
        app.wait_for("document.querySelector('[role=dialog]')", 10, "the settings dialog")
        app.click("[role=dialog] [role=switch]")
        theme = ["dark", "light", "system"][(n // 2) % 3]
        app.execute("const s = document.querySelector('[role=dialog] select');"
                    "s.value = arguments[0]; s.dispatchEvent(new Event('change'));", theme)
        app.click("[role=dialog] button[aria-label]")
        app.wait_for("!document.querySelector('[role=dialog]')", 10, "the settings dialog to close")


if __name__ == "__main__":
    StressTest.APP = sys.argv.pop(1)
    unittest.main(verbosity=2)
