#!/usr/bin/env python3
"""Time from the start of the application to its first correct screen.

    python3 bench/bench_first_screen.py build/bin/zantrel [runs]

Starts the application as a user does (no automation), on two cores
(`taskset -c 0,1`), under a private Xvfb and D-Bus session, and watches the
screen: it reports when the window is first mapped and when the page is first
drawn in it (the page's part of the window is no longer one flat colour). Two kinds
of start: a later start (settings stored, the drop zone comes) and a first
start in German (no settings: the welcome dialog over the drop zone, in
German). The aim: the first correct screen within 1.5 s. The time between
mapped and drawn is what a user sees as the page's plain background.
"""
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import start_as_user  # noqa: E402
from screens import seeded_home  # noqa: E402
from x_screen import Screen  # noqa: E402

AIM_SECONDS = 1.5


def one_start(app, home, env, limit=20.0):
    """Seconds to the window's mapping and to the first drawing of the page in it
    (its part of the window is no longer one flat colour)."""
    session, base = start_as_user(app, home, env, prefix=("taskset", "-c", "0,1"))
    started = session.started
    screen = Screen(base["DISPLAY"])
    mapped = drawn = None
    try:
        while time.monotonic() - started < limit and drawn is None:
            window = screen.visible_window("^Zantrel$", base)
            if window:
                mapped = mapped or time.monotonic() - started
                if len(set(screen.page_grid(*window))) >= 3:
                    drawn = time.monotonic() - started
            time.sleep(0.02)
    finally:
        screen.close()
        session.end()
    return mapped, drawn


def main():
    app = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    missed = False
    for kind in ("later start", "first start in German"):
        mapped_times, drawn_times = [], []
        for _ in range(runs):
            home = tempfile.mkdtemp(prefix="zantrel-bench-start-")
            try:
                if kind == "later start":
                    seeded_home(home)
                    env = {}
                else:
                    env = {"LANG": "de_DE.UTF-8", "LANGUAGE": "de"}
                mapped, drawn = one_start(app, home, env)
            finally:
                shutil.rmtree(home, ignore_errors=True)
            if mapped is None or drawn is None:
                print("%s: no window within 20 s" % kind)
                missed = True
                continue
            mapped_times.append(mapped)
            drawn_times.append(drawn)
        if drawn_times:
            print("%s: mapped after %.2f s, first screen drawn after %.2f s (median of %d; blank for %.2f s)"
                  % (kind, statistics.median(mapped_times), statistics.median(drawn_times), len(drawn_times),
                     statistics.median(d - m for d, m in zip(drawn_times, mapped_times))), flush=True)
            missed = missed or statistics.median(drawn_times) > AIM_SECONDS
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
