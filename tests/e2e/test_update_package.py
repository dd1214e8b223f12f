"""The update road with the real package: the build's own Debian package is
the release manifest's "linux-x64" file on a loopback release server, which
hands it out through a download network by a redirect. The window's forced
update check offers it, Download saves it whole under its name, and the
opener (a stand-in xdg-open on PATH) is started with the saved path."""
import glob
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, _wait_until  # noqa: E402
from page_driver import PageDriver  # noqa: E402

BANNER = "document.querySelector('[data-testid=update-banner]')"


def build_package(build_dir, folder):
    """The package as `cmake --build build --target package` makes it, written to `folder`."""
    subprocess.run(["cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", folder],
                   check=True, stdout=subprocess.DEVNULL)
    found = glob.glob(os.path.join(folder, "zantrel_*_amd64.deb"))
    if len(found) != 1:
        raise RuntimeError("cpack wrote %r" % found)
    return found[0]


class ReleaseServer:
    """latest.json names the package; the package itself is served from /cdn/ after a redirect."""

    def __init__(self, package):
        name = os.path.basename(package)
        with open(package, "rb") as data:
            body = data.read()
        manifest = json.dumps({"version": "9.9.9", "date": "2027-01-01", "files": {"linux-x64": name},
                               "changelog": "The package."}).encode()
        self.asked = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(handler, status, content=b"", headers=()):
                handler.send_response(status)
                for header in headers:
                    handler.send_header(*header)
                handler.send_header("Content-Length", str(len(content)))
                handler.end_headers()
                handler.wfile.write(content)

            def do_GET(handler):
                self.asked.append(handler.path)
                if handler.path == "/zantrel/releases/latest.json":
                    handler.answer(200, manifest, [("Content-Type", "application/json")])
                elif handler.path == "/zantrel/releases/" + name:
                    handler.answer(302, headers=[("Location", "/cdn/" + name)])
                elif handler.path == "/cdn/" + name:
                    handler.answer(200, body, [("Content-Type", "application/vnd.debian.binary-package")])
                else:
                    handler.answer(404)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = "http://127.0.0.1:%d/zantrel/releases" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class UpdatePackageTest(unittest.TestCase):
    BUILD = None

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="zantrel-e2e-update-")
        self.package = build_package(self.BUILD, os.path.join(self.folder.name, "package"))
        self.server = ReleaseServer(self.package)
        self.bin = os.path.join(self.folder.name, "bin")
        os.makedirs(self.bin)
        self.opened = os.path.join(self.folder.name, "opened")
        with open(os.path.join(self.bin, "xdg-open"), "w") as opener:
            opener.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" >> '%s'\n" % self.opened)
        os.chmod(os.path.join(self.bin, "xdg-open"), 0o755)
        self.tmp = os.path.join(self.folder.name, "tmp")
        os.makedirs(self.tmp)
        env = {"ZANTREL_AUTOMATION_RELEASE_BASE_URL": self.server.base, "TMPDIR": self.tmp,
               "PATH": self.bin + os.pathsep + os.environ.get("PATH", ""), "no_proxy": "127.0.0.1"}
        self.app = AppSession(os.path.join(self.BUILD, "bin", "zantrel"), env=env)
        self.app.__enter__()
        self.app.wait_for_page()
        self.page = PageDriver(self.app, None)

    def tearDown(self):
        self.app.close()
        self.server.close()
        self.folder.cleanup()

    def test_the_window_downloads_the_package_and_opens_it(self):
        self.page.finish_welcome()
        self.app.execute("window.__ZANTREL__.dispatchEvent('check-updates', null)")
        self.page.wait_for("return %s?.dataset.face === 'offer'" % BANNER, "the update offer")
        self.page.click_text("Download")
        self.page.wait_for("return %s?.dataset.face === 'complete'" % BANNER, "the finished download", timeout=120)
        # The opener was started before the answer; it writes a moment later.
        _wait_until(lambda: os.path.exists(self.opened) and os.path.getsize(self.opened) > 0, 20, "the opener")

        saved = os.path.join(self.tmp, "zantrel-updates", os.path.basename(self.package))
        with open(self.opened) as recorded:
            self.assertEqual(recorded.read(), saved + "\n")
        with open(saved, "rb") as got, open(self.package, "rb") as built:
            self.assertEqual(got.read(), built.read())
        self.assertIn("/cdn/" + os.path.basename(self.package), self.server.asked)


if __name__ == "__main__":
    UpdatePackageTest.BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)
