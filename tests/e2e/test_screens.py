"""The single-file road through the real window's screens: open a PDF through
the open dialog, read the analysis card, compress with each preset, check the
result screen against the file on disk, Compress Another and Start over; an
encrypted and a damaged file show their messages."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import main  # noqa: E402
from page_driver import start_with_dialog_answers  # noqa: E402
from pdf_fixture import write_pdf  # noqa: E402
from screens import PRESETS, Road, format_file_size, seeded_home  # noqa: E402

ENCRYPTED_TEXT = "Sorry, encrypted PDFs are not supported yet."


class ScreensTest(unittest.TestCase):
    APP = None

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="zantrel-e2e-screens-")
        here = cls.folder.name
        cls.pdf = os.path.join(here, "three pages.pdf")
        write_pdf(cls.pdf, pages=3, image_size=256)
        with open(cls.pdf, "rb") as data:
            cls.original = data.read()
        cls.locked = os.path.join(here, "locked.pdf")
        subprocess.run(["qpdf", "--encrypt", "", "owner-secret", "256", "--", cls.pdf, cls.locked], check=True)
        cls.password = os.path.join(here, "password.pdf")
        subprocess.run(["qpdf", "--encrypt", "user-secret", "owner-secret", "256", "--", cls.pdf, cls.password],
                       check=True)
        cls.damaged = os.path.join(here, "damaged.pdf")
        with open(cls.damaged, "wb") as out:
            out.write(cls.original[: len(cls.original) // 3])
        home = seeded_home(os.path.join(here, "home"))
        cls.app, cls.road = start_with_dialog_answers(cls.APP, here, home=home, driver=Road)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.folder.cleanup()

    def setUp(self):
        # Every test starts from the drop zone.
        if not self.app.execute("return !!document.querySelector('[data-testid=drop-zone]')"):
            self.app.click("[aria-label='Start over']")
        self.app.wait_for("document.querySelector('[data-testid=drop-zone]')", 30, "the drop zone")

    def test_each_preset_from_open_to_result_and_back(self):
        for preset in PRESETS:
            with self.subTest(preset=preset):
                self.road.open_through_drop_zone(self.pdf)
                facts = self.road.wait_for_card()
                self.assertIn("3 pages", facts)
                self.assertIn("3 images", facts)
                self.road.choose_preset(preset)
                output = os.path.join(self.folder.name, "out-%s.pdf" % preset)
                screen = self.road.compress(output)
                size = os.path.getsize(output)
                self.assertIn("%s → %s" % (format_file_size(len(self.original)), format_file_size(size)),
                              screen.replace("\n", " "))
                self.assertIn("out-%s.pdf" % preset, screen)
                self.assertIn(self.folder.name, screen)
                self.road.compress_another()
        with open(self.pdf, "rb") as data:
            self.assertEqual(data.read(), self.original)

    def test_start_over_from_the_analysis_card(self):
        self.road.open_through_drop_zone(self.pdf)
        self.road.wait_for_card()
        self.app.click("[aria-label='Start over']")
        self.app.wait_for("document.querySelector('[data-testid=drop-zone]')", 30, "the drop zone")

    def test_an_encrypted_file_cannot_be_compressed(self):
        # A user password hides content, not the structure: the file is analysed and marked.
        for path in [self.locked, self.password]:
            with self.subTest(path=os.path.basename(path)):
                self.road.open_through_drop_zone(path)
                self.road.wait_for_card()
                self.assertTrue(self.app.execute("return !!document.querySelector('[data-testid=encrypted-marker]')"))
                button = "document.querySelector('[data-testid=compress-btn]')"
                self.assertTrue(self.app.execute("return %s.disabled" % button))
                self.assertIn(ENCRYPTED_TEXT, self.app.execute("return %s.title" % button))
                self.app.click("[aria-label='Start over']")
                self.app.wait_for("document.querySelector('[data-testid=drop-zone]')", 30, "the drop zone")

    def test_a_damaged_file_shows_its_message(self):
        self.road.open_through_drop_zone(self.damaged)
        message = self.road.wait_for_error()
        self.assertIn("Failed to load PDF: ", message)
        self.assertIn("Failed to open PDF", message)
        self.app.click_text("Try Again")
        self.app.wait_for("document.querySelector('[data-testid=drop-zone]')", 30, "the drop zone")

if __name__ == "__main__":
    ScreensTest.APP = sys.argv.pop(1)
    unittest.main(verbosity=2)
