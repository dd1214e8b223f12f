"""The application as `cmake --install` lays it out, run from a temporary
prefix: the desktop entry and metainfo validate and name the window's class
and the installed icons, the page loads, "ultra" compresses a PDF with the
page-rendering library and its worker from PREFIX/lib/zantrel, and the
notices dialog shows PREFIX/share/zantrel/THIRD_PARTY_LICENSES.md."""
import configparser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BRIDGE_JS, AppSession, _wait_until  # noqa: E402
from page_driver import PageDriver  # noqa: E402
from pdf_fixture import write_pdf  # noqa: E402
from test_shutdown import app_pid  # noqa: E402

APP_ID = "dev.corvane.zantrel"
ICON_FOLDERS = ["16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "128x128@2", "256x256", "512x512"]
# Only in the installed copy of the notices, so the dialog shows which file it read.
MARKER = "This copy of the notices is the installed one."

COMPRESS = BRIDGE_JS + """
  const [settings, done] = [arguments[0], arguments[arguments.length - 1]];
  bridgePost(JSON.stringify({cmd: 'compress_pdf', args: {settings}})).then(done);
"""


def install(build_dir, prefix):
    subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)


def window_class(display):
    """The WM_CLASS of the top-level window titled Zantrel."""
    env = dict(os.environ, DISPLAY=display)
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    for window in re.findall(r"^\s+(0x[0-9a-f]+) \"Zantrel\"", tree, re.M):
        found = subprocess.run(["xprop", "-id", window, "WM_CLASS"], env=env, capture_output=True, text=True).stdout
        names = re.findall(r'"([^"]*)"', found)
        if names:
            return names
    return None


class InstalledTest(unittest.TestCase):
    BUILD = None

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="zantrel-e2e-installed-")
        cls.prefix = os.path.join(cls.folder.name, "prefix")
        install(cls.BUILD, cls.prefix)
        cls.share = os.path.join(cls.prefix, "share")
        # At the top: the dialog draws the notices' later parts only as they scroll into view.
        notices = os.path.join(cls.share, "zantrel", "THIRD_PARTY_LICENSES.md")
        with open(notices) as installed:
            text = installed.read()
        with open(notices, "w") as installed:
            installed.write("%s\n\n%s" % (MARKER, text))
        cls.app = AppSession(os.path.join(cls.prefix, "bin", "zantrel"))
        cls.app.__enter__()
        cls.app.wait_for_page()
        cls.page = PageDriver(cls.app, None)
        cls.page.finish_welcome()

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.folder.cleanup()

    def test_lays_out_only_what_the_application_runs_with(self):
        found = sorted(os.path.relpath(os.path.join(folder, name), self.prefix)
                       for folder, _, names in os.walk(self.prefix) for name in names)
        expected = sorted(["bin/zantrel", "lib/zantrel/libpdfium.so", "lib/zantrel/pdfium-render-worker",
                           "share/zantrel/THIRD_PARTY_LICENSES.md", "share/applications/%s.desktop" % APP_ID,
                           "share/metainfo/%s.metainfo.xml" % APP_ID] +
                          ["share/icons/hicolor/%s/apps/%s.png" % (size, APP_ID) for size in ICON_FOLDERS])
        self.assertEqual(found, expected)

    def test_desktop_entry_and_metainfo_validate_and_match_the_window(self):
        entry = os.path.join(self.share, "applications", APP_ID + ".desktop")
        metainfo = os.path.join(self.share, "metainfo", APP_ID + ".metainfo.xml")
        for command in (["desktop-file-validate", entry], ["appstreamcli", "validate", "--no-net", metainfo]):
            if not shutil.which(command[0]):
                self.skipTest(command[0] + " is not installed")
            checked = subprocess.run(command, capture_output=True, text=True)
            self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
            self.assertNotIn("warning", (checked.stdout + checked.stderr).lower())
        desktop = configparser.ConfigParser(interpolation=None)
        desktop.optionxform = str
        desktop.read(entry)
        values = desktop["Desktop Entry"]
        self.assertEqual(values["Exec"], "zantrel")
        self.assertEqual(values["Icon"], APP_ID)
        with open(metainfo) as record:
            self.assertIn('<release version="1.3.0"', record.read())
        # The dock matches the window to this entry by its class.
        _wait_until(lambda: window_class(self.app.display) is not None, 20, "the window")
        classes = window_class(self.app.display)
        self.assertIn(values["StartupWMClass"], classes)

    def test_ultra_uses_the_installed_library_and_worker(self):
        pdf = os.path.join(self.folder.name, "pages.pdf")
        write_pdf(pdf, pages=2, image_size=200)
        out = os.path.join(self.folder.name, "pages-compressed.pdf")
        settings = {"inputPath": pdf, "outputPath": out, "preset": "ultra", "ocr": False}
        reply = self.app.execute_async(COMPRESS, settings)
        self.assertTrue(reply.get("ok"), reply)
        with open(out, "rb") as written:
            self.assertTrue(written.read(5) == b"%PDF-")
        pid = app_pid(self.app.app, self.app.display)
        with open("/proc/%d/maps" % pid) as maps:
            mapped = {line.split()[-1] for line in maps if "libpdfium" in line}
        self.assertEqual(mapped, {os.path.join(self.prefix, "lib", "zantrel", "libpdfium.so")})

    def test_the_notices_dialog_shows_the_installed_file(self):
        self.app.execute("window.__ZANTREL__.dispatchEvent('show-about', null)")
        self.page.wait_for("return [...document.querySelectorAll('button')].some("
                           "(b) => b.textContent.trim() === 'Notices & Acknowledgements')", "the About dialog")
        self.page.click_text("Notices & Acknowledgements")
        self.page.wait_for("return document.body.innerText.includes(%r)" % MARKER, "the installed notices")


if __name__ == "__main__":
    InstalledTest.BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)
