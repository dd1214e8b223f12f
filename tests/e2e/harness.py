"""Drives the real application under Xvfb through WebKitWebDriver.

Starts a private X server, a private D-Bus session bus and WebKitWebDriver,
opens a WebDriver session that launches the application with --automation,
and talks the W3C WebDriver protocol over HTTP (standard library only).
Everything it starts is killed on close, and a watchdog ends a run that hangs.
"""
import base64
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import sys
import unittest
import urllib.error
import urllib.request

WEBDRIVER = "/usr/bin/WebKitWebDriver"


# Posts one message to the bridge and resolves with the host's envelope. The
# host answers through the reply's error text, so the envelope is the
# rejection's message; a rejection that holds no envelope is the web view's own
# and resolves as {"rejected": text}.
BRIDGE_JS = """
  const bridgePost = (message) => window.webkit.messageHandlers.zantrel.postMessage(message).then(
    (reply) => JSON.parse(reply),
    (failure) => {
      try {
        const envelope = JSON.parse(failure.message);
        if (typeof envelope.ok === 'boolean') return envelope;
      } catch (e) {}
      return {rejected: String(failure)};
    });
"""


class WebDriverError(Exception):
    pass


# A GLib, GTK or WebKit warning or critical as g_log writes it: "(program:pid):
# Domain-WARNING **: ..." (a domain may be missing: "(program:pid): WARNING **").
GLIB_WARNING = re.compile(r"^\(([^():\s]+):\d+\): (?:[\w.-]+-)?(WARNING|CRITICAL) \*\*", re.MULTILINE)


def glib_warnings(log_text):
    """The lines of `log_text` that are warnings or criticals of the application
    or its web processes (the driver's own lines are its business)."""
    return [line for line in log_text.splitlines()
            if (found := GLIB_WARNING.match(line)) and found.group(1) != "WebKitWebDriver"]


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _wait_until(check, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.05)
    raise TimeoutError("timed out waiting for " + what)


class AppSession:
    """One launched application driven through one WebDriver session."""

    def __init__(self, app, watchdog_seconds=240, request_timeout=60, env=None, home=None, window_manager=False):
        self.app = os.path.abspath(app)
        # A real window manager (metacity) decorates and moves the window, as on a desktop.
        self.window_manager = window_manager
        self.request_timeout = request_timeout
        self.processes = []
        # A given home outlives the session: a later start finds what this one left.
        self.keep_home = home is not None
        self.home = home or tempfile.mkdtemp(prefix="zantrel-e2e-")
        self.extra_env = env or {}
        self.session = None
        self.check_warnings = True
        self.watchdog = threading.Timer(watchdog_seconds, self._hung)
        self.watchdog.daemon = True

    # -- processes ---------------------------------------------------------
    def _spawn(self, args, **kwargs):
        process = subprocess.Popen(args, start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def _start_display(self):
        read_end, write_end = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                    pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as display:
            number = display.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        return ":" + number

    def _start_bus(self, env):
        bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address"], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        address = bus.stdout.readline().strip()
        bus.stdout.close()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        return address

    def start(self):
        self.watchdog.start()
        env = dict(os.environ)
        env["HOME"] = self.home
        env["XDG_DATA_HOME"] = os.path.join(self.home, "data")
        env["XDG_CONFIG_HOME"] = os.path.join(self.home, "config")
        env["XDG_CACHE_HOME"] = os.path.join(self.home, "cache")
        env["GDK_BACKEND"] = "x11"
        env["LIBGL_ALWAYS_SOFTWARE"] = "1"
        env["NO_AT_BRIDGE"] = "1"
        env.pop("WAYLAND_DISPLAY", None)
        env.update(self.extra_env)
        env["DISPLAY"] = self.display = self._start_display()
        env["DBUS_SESSION_BUS_ADDRESS"] = self._start_bus(env)
        if self.window_manager:
            self._spawn(["metacity", "--replace", "--sm-disable", "--no-composite"], env=env,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port = _free_port()
        self.base = "http://127.0.0.1:%d" % port
        self.driver_log = open(os.path.join(self.home, "webdriver.log"), "w")
        self._spawn([WEBDRIVER, "--port=%d" % port], env=env, stdout=self.driver_log, stderr=subprocess.STDOUT)
        _wait_until(self._driver_ready, 30, "WebKitWebDriver")
        capabilities = {
            "capabilities": {
                "alwaysMatch": {
                    "browserName": "Zantrel",
                    "webkitgtk:browserOptions": {"binary": self.app, "args": ["--automation"]},
                }
            }
        }
        reply = self._request("POST", "/session", capabilities)
        self.session = reply["sessionId"]
        self.command("POST", "/timeouts", {"script": 60000, "pageLoad": 30000, "implicit": 0})
        return self

    def _driver_ready(self):
        try:
            with urllib.request.urlopen(self.base + "/status", timeout=2) as reply:
                return json.load(reply)["value"].get("ready", False)
        except (OSError, ValueError, KeyError):
            return False

    def _hung(self):
        print("e2e watchdog: the run hung; killing everything", flush=True)
        self._kill_all()
        os._exit(3)

    def _kill_all(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        for process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass

    def end(self):
        """Ends a session started by start_as_user."""
        self._kill_all()
        self.watchdog.cancel()

    def close(self):
        try:
            if self.session:
                self._request("DELETE", "/session/" + self.session, timeout=15)
        except Exception:
            pass
        # WebDriver launched the application in its own process group; a
        # closed session ends it, and killing the driver's group catches the rest.
        self._kill_all()
        self.watchdog.cancel()
        self.driver_log.close()
        with open(self.driver_log.name, errors="replace") as text:
            warnings = glib_warnings(text.read())
        if not self.keep_home:
            shutil.rmtree(self.home, ignore_errors=True)
        # Every session ends with this check: GTK's and GLib's warnings mark real faults.
        if warnings and self.check_warnings:
            raise AssertionError("the application warned on its standard error:\n" + "\n".join(warnings))

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.close_after_failure()
            raise

    def close_after_failure(self):
        log = os.path.join(self.home, "webdriver.log")
        if os.path.exists(log):
            with open(log) as text:
                print(text.read()[-4000:])
        # The failure that brought us here is the one to report.
        self.check_warnings = False
        self.close()

    def __exit__(self, failure, *rest):
        # A failed run shows what the application and its driver wrote.
        if failure is None:
            self.close()
        else:
            self.close_after_failure()

    # -- WebDriver ---------------------------------------------------------
    def _request(self, method, path, body=None, timeout=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout or self.request_timeout) as reply:
                payload = json.load(reply)
        except urllib.error.HTTPError as error:
            payload = json.load(error)
            raise WebDriverError(payload.get("value", payload))
        return payload["value"]

    def command(self, method, path, body=None):
        return self._request(method, "/session/" + self.session + path, body)

    def execute(self, script, *args):
        return self.command("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.command("POST", "/execute/async", {"script": script, "args": list(args)})

    def url(self):
        return self.command("GET", "/url")

    def title(self):
        return self.command("GET", "/title")

    def screenshot(self, path):
        """The window as the page now shows it: taken after the page has drawn two
        more frames, since a busy machine paints a change of the page late."""
        self.execute_async("const done = arguments[0];"
                           "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        with open(path, "wb") as out:
            out.write(base64.b64decode(self.command("GET", "/screenshot")))

    def wait_for_page(self, timeout=30):
        _wait_until(lambda: self.execute("return document.readyState") == "complete", timeout, "the page")

    # -- the page's screens, as a user meets them ---------------------------
    def element(self, css):
        found = self.command("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def click(self, css):
        """A real click (WebDriver's pointer input) on the first element matching `css`."""
        self.command("POST", "/element/%s/click" % self.element(css), {})

    def click_text(self, text, css="button"):
        """A real click on the visible element matching `css` whose text is `text`."""
        found = self.command("POST", "/element", {"using": "xpath", "value":
                                                  "//%s[normalize-space(.)=%s]" % (css, json.dumps(text))})
        self.command("POST", "/element/%s/click" % next(iter(found.values())), {})

    def wait_for(self, script, timeout=30, what=None):
        """Waits until `script` (a JavaScript expression) is truthy; answers its value."""
        holder = {}

        def check():
            holder["value"] = self.execute("return (" + script + ")")
            return bool(holder["value"])
        _wait_until(check, timeout, what or script)
        return holder["value"]

    def alive(self):
        """The application still answers through its bridge."""
        try:
            return self.call("plugin:app|version").get("ok", False)
        except (OSError, WebDriverError):
            return False

    # The page's own bridge, exactly as its client calls it: resolves with the
    # envelope {"ok": ..., "value"/"error": ...}.
    CALL = BRIDGE_JS + """
      const [cmd, args, done] = arguments;
      bridgePost(JSON.stringify({cmd, args})).then(done);
    """

    def call(self, cmd, args=None):
        return self.execute_async(self.CALL, cmd, args or {})

    def post_raw(self, message):
        """Posts any value to the bridge, not only a well-formed request."""
        return self.execute_async(BRIDGE_JS + """
          const [message, done] = arguments;
          bridgePost(message).then(done);
        """, message)


class AppTestCase(unittest.TestCase):
    """Launches the application once for the test class; APP is the executable."""

    APP = None

    @classmethod
    def setUpClass(cls):
        cls.app = AppSession(cls.APP)
        cls.app.__enter__()
        cls.app.wait_for_page()

    @classmethod
    def tearDownClass(cls):
        cls.app.close()


def start_as_user(app, home, env=None, prefix=(), stderr=subprocess.DEVNULL):
    """Starts the application as a user does (no automation, no WebDriver) on a
    display and bus of its own, with `home` as its home. Answers the session
    holding its processes (end them with session.end(); session.started is
    the moment the application was started) and the environment it got."""
    session = AppSession(app, home=home)
    base = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                GDK_BACKEND="x11", LIBGL_ALWAYS_SOFTWARE="1", NO_AT_BRIDGE="1", **(env or {}))
    base.pop("WAYLAND_DISPLAY", None)
    base["DISPLAY"] = session.display = session._start_display()
    base["DBUS_SESSION_BUS_ADDRESS"] = session._start_bus(base)
    session.started = time.monotonic()
    session._spawn([*prefix, app], env=base, stdout=subprocess.DEVNULL, stderr=stderr)
    return session, base


def main(case):
    """Runs the tests of this file: python3 test_x.py <path to zantrel>."""
    case.APP = sys.argv.pop(1)
    unittest.main(verbosity=2)
