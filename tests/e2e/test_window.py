"""The window under a real window manager (metacity), with real pointer and key
input (XTest, and xdotool to find and focus windows): a plain click on empty page space leaves the window where it
is, a press held and dragged moves it, the file chooser comes and goes, and
closing the window the window manager's way ends the application, all without
a warning (the harness fails a session on any)."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BRIDGE_JS, AppSession, _wait_until  # noqa: E402
from screens import seeded_home  # noqa: E402
from test_shutdown import app_pid, running  # noqa: E402
from x_input import Pointer, window_origin  # noqa: E402
from x_screen import Screen  # noqa: E402

# A point of the page's own empty space: no control under it, nor inside one.
EMPTY_POINT = """
  const controls = 'button, a, input, textarea, select, label, [role="button"], [data-titlebar]';
  for (let y = innerHeight - 24; y > innerHeight / 2; y -= 8) {
    for (const x of [innerWidth / 2, innerWidth / 3, (2 * innerWidth) / 3]) {
      const element = document.elementFromPoint(x, y);
      if (element && !element.closest(controls)) return [Math.round(x), Math.round(y), innerWidth, innerHeight];
    }
  }
  return null;
"""

# Holds the page's thread for arguments[0] ms at each press, before the frame's own listener.
LATE_PAGE = """
  window.__e2eLate = arguments[0];
  if (!window.__e2eLateListener) {
    window.__e2eLateListener = () => { const until = Date.now() + window.__e2eLate; while (Date.now() < until); };
    window.addEventListener('mousedown', window.__e2eLateListener, true);
  }
"""


class WindowUnderWindowManager(unittest.TestCase):
    APP = None

    def setUp(self):
        self.home = tempfile.TemporaryDirectory(prefix="zantrel-e2e-window-")
        self.app = AppSession(self.APP, home=seeded_home(self.home.name), window_manager=True)
        self.app.__enter__()
        self.app.wait_for_page()
        self.app.wait_for("document.querySelector('[data-view-state]')?.dataset.viewState === 'idle'")
        self.window = self.xdotool("search", "--sync", "--onlyvisible", "--name", "^Zantrel$").split()[0]
        self.xdotool("windowactivate", "--sync", self.window)
        # The pointer acts on what a user sees: the page once it is drawn (until
        # then a plain cover lies over it).
        screen = Screen(self.app.display)
        try:
            env = dict(os.environ, DISPLAY=self.app.display)
            _wait_until(lambda: screen.page_drawn("^Zantrel$", env), 60, "the page drawn in the window")
        finally:
            screen.close()
        self.pointer = Pointer(self.app.display)

    def tearDown(self):
        self.pointer.close()
        try:
            self.app.close()
        finally:
            self.home.cleanup()

    def xdotool(self, *args):
        done = subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.app.display),
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def position(self):
        return window_origin(self.app.display, int(self.window))

    def empty_point_on_screen(self):
        found = self.app.execute(EMPTY_POINT)
        self.assertIsNotNone(found, "no empty page space to press on")
        x, y, _, page_height = found
        left, top = self.position()
        # The page fills the window below the menu bar.
        window_height = int(self.xdotool("getwindowgeometry", "--shell", self.window).split("HEIGHT=")[1].split()[0])
        return left + x, top + (window_height - page_height) + y

    def settle(self):
        time.sleep(1.0)  # the page's request and the window manager's answer
        self.app.call("plugin:app|version")

    def test_a_click_on_empty_space_does_not_move_the_window(self):
        # Short and longer clicks: the page's request may reach the host before
        # or after the release, and the window manager's grab later still.
        for hold, page_late in ((0.0, 0), (0.05, 0), (0.15, 0), (0.0, 300), (0.1, 300)):
            with self.subTest(hold=hold, page_late=page_late):
                # A page busy elsewhere (as at start-up or under load) asks late.
                self.app.execute(LATE_PAGE, page_late)
                x, y = self.empty_point_on_screen()
                before = self.position()
                self.pointer.move(x, y)
                self.pointer.press()
                time.sleep(hold)
                self.pointer.release()
                self.settle()
                for step in range(1, 6):
                    self.pointer.move(x + 30 * step, y + 20 * step)
                    time.sleep(0.05)
                self.settle()
                self.assertEqual(self.position(), before)
                self.xdotool("key", "Escape")  # ends a move that went wrong, for the next try

    def test_a_held_press_drags_the_window(self):
        x, y = self.empty_point_on_screen()
        left, top = self.position()
        self.app.execute("window.__e2eDowns = 0;"
                         "window.addEventListener('mousedown', () => window.__e2eDowns++, true);")
        self.pointer.move(x, y)
        self.pointer.press()
        # The page has seen the press, and its request for the move (sent in
        # the same turn) has been handled before this round trip's answer.
        self.app.wait_for("window.__e2eDowns > 0")
        self.app.call("plugin:app|version")
        for step in range(1, 6):
            self.pointer.move(x + 24 * step, y + 16 * step)
            time.sleep(0.1)
        self.pointer.release()
        self.settle()
        moved_left, moved_top = self.position()
        self.assertAlmostEqual(moved_left - left, 120, delta=8)
        self.assertAlmostEqual(moved_top - top, 80, delta=8)

    def test_the_file_chooser_opens_and_closes_quietly(self):
        self.app.execute(BRIDGE_JS + """
          window.__e2eChosen = bridgePost(JSON.stringify(
            {cmd: 'plugin:dialog|open', args: {options: {title: 'Choose for the test'}}}));
        """)
        chooser = self.xdotool("search", "--sync", "--onlyvisible", "--name", "^Choose for the test$").split()[0]
        self.xdotool("windowactivate", "--sync", chooser)
        x, y = self.empty_point_on_screen()
        self.pointer.move(x, y)  # the pointer crosses the window behind, and clicks there
        self.pointer.press()
        self.pointer.release()
        self.xdotool("windowactivate", "--sync", chooser)
        self.xdotool("key", "Escape")
        answer = self.app.execute_async("window.__e2eChosen.then(arguments[0])")
        self.assertEqual(answer, {"ok": True, "value": None})

    def test_closing_the_window_ends_the_application(self):
        pid = app_pid(self.APP, self.app.display)
        self.xdotool("key", "alt+F4")
        _wait_until(lambda: not running(pid), 10, "the application to end")


if __name__ == "__main__":
    WindowUnderWindowManager.APP = sys.argv.pop(1)
    unittest.main(verbosity=2)
