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
mapped and drawn is what a user sees blank.
"""
import ctypes
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import AppSession  # noqa: E402
from screens import seeded_home  # noqa: E402

AIM_SECONDS = 1.5

_x11 = ctypes.CDLL("libX11.so.6")
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
_x11.XGetPixel.restype = ctypes.c_ulong
_x11.XDestroyImage.argtypes = [ctypes.c_void_p]
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)
_x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
_x11.XSetErrorHandler(ctypes.cast(_ERROR_HANDLER, ctypes.c_void_p))
Z_PIXMAP = 2


# Rows at the top that the menu bar may cover; the page lies below them.
MENU_ROWS = 40


def page_colours(display, window, width, height, grid=48):
    """The distinct colours on a grid over the page's part of the window (0 when it cannot be read)."""
    height -= MENU_ROWS
    if height <= 0:
        return 0
    image = _x11.XGetImage(display, window, 0, MENU_ROWS, width, height, 0xFFFFFFFF, Z_PIXMAP)
    if not image:
        return 0
    try:
        return len({_x11.XGetPixel(image, width * i // grid, height * j // grid)
                    for i in range(grid) for j in range(grid)})
    finally:
        _x11.XDestroyImage(image)


def one_start(app, home, env, limit=20.0):
    """Seconds to the window's mapping and to the first drawing of the page in it
    (its part of the window is no longer one flat colour)."""
    session = AppSession(app, home=home)  # only its display and bus
    base = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                GDK_BACKEND="x11", LIBGL_ALWAYS_SOFTWARE="1", NO_AT_BRIDGE="1", **env)
    base.pop("WAYLAND_DISPLAY", None)
    base["DISPLAY"] = session.display = session._start_display()
    base["DBUS_SESSION_BUS_ADDRESS"] = session._start_bus(base)
    display = _x11.XOpenDisplay(base["DISPLAY"].encode())
    started = time.monotonic()
    session._spawn(["taskset", "-c", "0,1", app], env=base, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = drawn = None
    try:
        while time.monotonic() - started < limit and drawn is None:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Zantrel$"], env=base,
                                   capture_output=True, text=True).stdout.split()
            if found:
                mapped = mapped or time.monotonic() - started
                shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", found[-1]], env=base,
                                       capture_output=True, text=True).stdout
                size = dict(line.split("=") for line in shape.split())
                if page_colours(display, int(found[-1]), int(size["WIDTH"]), int(size["HEIGHT"])) >= 3:
                    drawn = time.monotonic() - started
            time.sleep(0.02)
    finally:
        _x11.XCloseDisplay(display)
        session._kill_all()
        session.watchdog.cancel()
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
