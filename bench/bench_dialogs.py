#!/usr/bin/env python3
"""Time from a click to the dialog drawn on screen, and the processor time at rest with it open.

    python3 bench/bench_dialogs.py build/bin/zantrel [runs [picture-folder]]

Starts the application as a user does (no automation: a window under
WebDriver draws otherwise), on two cores (`taskset -c 0,1`), under Xvfb and
metacity, and
opens Settings, About and the notices from About with real X clicks on the
frame's buttons and on About's "Notices & Acknowledgements" (their places are
read once beforehand through WebDriver, in a window of the same size). From
the release of the button it reads the window's pixels on a grid until they
show the dialog as it stays (the frame read after the time at rest), so what
counts is the screen, not the page's own idea of it. Then it reads
/proc/PID/stat of the application and its WebKit processes (and of the X
server, which shows what they draw) for 20 s and reports their processor time
as a share of one core. Odd runs are in the light appearance, even ones in the
dark. The aim: each dialog on screen within 0.3 s, and next to nothing at rest.
With a folder, it also saves a picture (PPM) of each dialog of each run.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import AppSession, start_as_user  # noqa: E402
from screens import seeded_home  # noqa: E402
from x_input import Pointer, window_origin  # noqa: E402
from x_screen import Screen  # noqa: E402

AIM_SECONDS = 0.3
REST_SECONDS = 20
# How long the screen is watched for the dialog after the click.
WATCH_SECONDS = 8
CORES = {0, 1}
TICKS = os.sysconf("SC_CLK_TCK")


FRAME_BUTTONS = "[...document.querySelectorAll('[data-testid=window-frame] button[aria-label]')]"
NOTICES_BUTTON = "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === " \
                 "'Notices & Acknowledgements')"
# Where the page holds an element: its centre in the page's pixels, and the page's height.
CENTRE = """
  const element = %s;
  if (!element) return null;
  const box = element.getBoundingClientRect();
  return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2), innerHeight];
"""
DIALOGS = "document.querySelectorAll('[role=dialog][aria-modal=true]').length"
# The opening click of each dialog, and what shows the page has it open (its content, not only the shell).
CASES = [
    ("Settings", FRAME_BUTTONS + ".at(-2)", "!!document.querySelector('[aria-labelledby=settings-title] select')"),
    ("About", FRAME_BUTTONS + ".at(-1)", "!!(%s)" % NOTICES_BUTTON),
    ("notices", NOTICES_BUTTON, "!!document.querySelector('[data-testid=notices-body] section')"),
]


def same(one, other, share=0.995):
    """Two readings of the window that agree on nearly every point (none that could not be read)."""
    return bool(one) and len(one) == len(other) and sum(a == b for a, b in zip(one, other)) >= share * len(one)


def family(root):
    """`root` and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    parent = int(stat.read().rpartition(")")[2].split()[1])
            except OSError:
                continue
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as stat:
                fields = stat.read().rpartition(")")[2].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total


def x_server_pid(session):
    return next(p.pid for p in session.processes if p.args[0] == "Xvfb")


def layout(app, home):
    """Where the page has the buttons that open the dialogs: read once through
    WebDriver, since the window that is measured runs without it."""
    with AppSession(app, home=seeded_home(home)) as session:
        session.wait_for_page()
        session.wait_for("document.querySelector('[data-view-state]')?.dataset.viewState === 'idle'")
        places = {}
        for name, element, shown in CASES:
            places[name] = session.execute(CENTRE % element)
            if name != "notices":
                session.execute("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))")
                session.wait_for("!(%s)" % DIALOGS)
            session.execute("(%s).click()" % element)
            session.wait_for(shown, 30)
        return places


class Bench:
    """One start of the application as a user starts it, on two cores."""

    def __init__(self, app, home, places):
        self.places = places
        self.session, self.env = start_as_user(app, home, prefix=("taskset", "-c", ",".join(map(str, CORES))))
        try:
            self._start()
        except BaseException:
            self.session.end()
            raise

    def _start(self):
        application = self.session.processes[-1].pid
        # A window manager decorates, places and focuses the window, as on a desktop.
        self.session._spawn(["metacity", "--replace", "--sm-disable", "--no-composite"], env=self.env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pointer = Pointer(self.session.display)
        self.screen = Screen(self.session.display)
        shape = None
        while shape is None and time.monotonic() - self.session.started < 30:
            shape = self.screen.visible_window("^Zantrel$", self.env)
            time.sleep(0.1)
        if shape is None:
            raise RuntimeError("no window within 30 s")
        self.window, self.width, self.height = shape
        self.xdotool("windowactivate", "--sync", str(self.window))
        self.app = family(application)
        self.server = [x_server_pid(self.session)]
        self.pointer.move(0, 0)  # over no control, as after each dialog
        self.idle = self.settled()

    def close(self):
        self.screen.close()
        self.pointer.close()
        self.session.end()

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=30,
                              check=True).stdout

    def frame(self):
        return self.screen.page_grid(self.window, self.width, self.height, grid=64)

    def settled(self, quiet=2.0, limit=60):
        """The window once it has not changed for `quiet` seconds."""
        began = time.monotonic()
        last, since = self.frame(), time.monotonic()
        while time.monotonic() - since < quiet:
            if time.monotonic() - began > limit:
                raise RuntimeError("the window never came to rest")
            time.sleep(0.1)
            seen = self.frame()
            if not same(seen, last):
                last, since = seen, time.monotonic()
        return last

    def click(self, name):
        x, y, page_height = self.places[name]
        left, top = window_origin(self.session.display, self.window)
        # The page fills the window below the menu bar.
        self.pointer.move(left + x, top + (self.height - page_height) + y)
        time.sleep(0.5)  # the hover's own change of colour is not the dialog's
        self.settled(quiet=0.5)
        self.pointer.press()
        self.pointer.release()
        return time.monotonic()

    def rest(self, seconds):
        app, server = cpu_ticks(self.app), cpu_ticks(self.server)
        time.sleep(seconds)
        return ((cpu_ticks(self.app) - app) / TICKS / seconds, (cpu_ticks(self.server) - server) / TICKS / seconds)

    def open(self, name):
        """Seconds from the click to the dialog drawn as it stays, the processor
        time spent until then, and the cores used at rest after it."""
        before = cpu_ticks(self.app)
        clicked = self.click(name)
        frames = []
        while time.monotonic() - clicked < WATCH_SECONDS:
            frames.append((time.monotonic() - clicked, self.frame(), cpu_ticks(self.app)))
            time.sleep(0.01)
        at_rest = self.rest(REST_SECONDS)
        final = self.frame()
        # The first frame from which on the screen stays as it ends, and the
        # processor time the application had spent when it was read.
        drawn = spent = None
        for when, seen, ticks in reversed(frames):
            if not same(seen, final):
                break
            drawn, spent = when, (ticks - before) / TICKS
        if drawn is not None and same(final, self.idle):
            drawn = spent = None  # nothing opened
        return drawn, spent, at_rest

    def close_dialogs(self):
        """Escape closes the dialogs (About and the notices over it together);
        the window as it then rests is what the next dialog must change."""
        self.pointer.move(0, 0)
        self.xdotool("key", "Escape")
        self.idle = self.settled()

    def save(self, path):
        self.screen.save_ppm(self.window, self.width, self.height, path)


def measure(app, home, places, run, figures, folder):
    bench = Bench(app, home, places)
    try:
        idle = bench.rest(REST_SECONDS)
        print("run %d: no dialog, at rest: application %.1f %%, X server %.1f %% of a core"
              % (run, 100 * idle[0], 100 * idle[1]), flush=True)
        for name, _, _ in CASES:
            if name != "notices":
                bench.close_dialogs()
            drawn, spent, (own, server) = bench.open(name)
            figures[name].append((drawn, spent, own, server))
            print("run %d: %s on screen after %s (%s of processor time), then at rest: application %.1f %%, "
                  "X server %.1f %% of a core"
                  % (run, name, "%.2f s" % drawn if drawn is not None else "more than %d s" % WATCH_SECONDS,
                     "%.2f s" % spent if spent is not None else "?", 100 * own, 100 * server), flush=True)
            if folder:
                bench.save(os.path.join(folder, "%s-%d.ppm" % (name, run)))
    finally:
        bench.close()


def main():
    app = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    folder = sys.argv[3] if len(sys.argv) > 3 else None
    if folder:
        os.makedirs(folder, exist_ok=True)
    figures = {name: [] for name, _, _ in CASES}
    home = tempfile.TemporaryDirectory(prefix="zantrel-bench-dialogs-")
    places = layout(app, os.path.join(home.name, "layout"))
    for run in range(1, runs + 1):
        # Dark from the second run on, when there is more than one.
        look = "dark" if run % 2 == 0 else "light"
        measure(app, seeded_home(os.path.join(home.name, str(run)), appearance=look), places, run, figures, folder)
    home.cleanup()
    missed = False
    for name, found in figures.items():
        times = [drawn if drawn is not None else float("inf") for drawn, _, _, _ in found]
        spent = [spent if spent is not None else float("inf") for _, spent, _, _ in found]
        median = statistics.median(times)
        print("%s: on screen after %.2f s, having spent %.2f s of processor time (medians of %d); at rest %.1f %% "
              "(application) and %.1f %% (X server) of a core"
              % (name, median, statistics.median(spent), len(times), 100 * statistics.median(f[2] for f in found),
                 100 * statistics.median(f[3] for f in found)))
        missed = missed or median > AIM_SECONDS
    print("load average: %.1f %.1f %.1f on %d cores" % (*os.getloadavg(), os.cpu_count()))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
