"""The guided tour in the real window: the first PDF opened from a fresh data
folder shows it, Next leads through to Done, the seen mark lands in the
settings file, and a right click during the tour opens no menu."""
import json
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import _wait_until, main  # noqa: E402
from page_driver import start_with_dialog_answers  # noqa: E402
from pdf_fixture import write_pdf  # noqa: E402
from x_input import right_click_centre  # noqa: E402

ARTIFACTS = os.environ.get("ZANTREL_E2E_ARTIFACTS")

POPOVER = "document.querySelector('.driver-popover.tour-popover')"


def find_settings(home):
    for folder, _, files in os.walk(home):
        if "settings.json" in files:
            return os.path.join(folder, "settings.json")
    return None


class TourTest(unittest.TestCase):
    APP = None

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="zantrel-e2e-tour-")
        self.home = os.path.join(self.folder.name, "home")
        os.makedirs(self.home)
        self.app, self.page = start_with_dialog_answers(self.APP, self.folder.name, home=self.home)

    def tearDown(self):
        self.app.close()
        self.folder.cleanup()

    def right_click(self):
        right_click_centre(self.app.display)
        self.app.call("plugin:app|version")  # a round trip, so the click has been handled

    def popover(self):
        return self.app.execute("""
          const box = %s;
          if (!box) return null;
          const rect = box.getBoundingClientRect();
          return {title: box.querySelector('.driver-popover-title')?.textContent,
                  progress: box.querySelector('.driver-popover-progress-text')?.textContent,
                  next: box.querySelector('.driver-popover-next-btn')?.textContent,
                  visible: rect.width > 0 && rect.height > 0 && getComputedStyle(box).display !== 'none'};
        """ % POPOVER)

    def test_the_first_pdf_shows_the_tour_once_and_its_end_is_remembered(self):
        page = self.page
        page.finish_welcome()
        pdf = os.path.join(self.folder.name, "first.pdf")
        write_pdf(pdf, pages=2)
        page.answer_dialogs([pdf])
        page.click("[data-testid=drop-zone]")
        page.wait_for_state("loaded")
        page.wait_for("return !!%s" % POPOVER, "the tour's popover", timeout=30)
        shown = self.popover()
        self.assertTrue(shown["visible"])
        self.assertEqual(shown["title"], "Compression Presets")
        self.assertEqual(shown["progress"], "1 / 4")
        if ARTIFACTS:
            page.wait_for("return !!document.querySelector('.driver-overlay')", "the dimmed window")
            time.sleep(0.5)  # the overlay fades in
            page.screenshot(ARTIFACTS, "tour-light.png")

        self.right_click()
        self.assertTrue(self.popover()["visible"])
        self.assertFalse(self.app.execute("return !!document.querySelector('[data-testid=context-menu]')"))

        page.set_appearance(True)
        page.screenshot(ARTIFACTS, "tour-dark.png")
        page.set_appearance(False)

        steps = []
        while True:
            shown = self.popover()
            steps.append((shown["progress"], shown["title"]))
            last = shown["next"].strip() == "Done"
            self.app.execute("%s.querySelector('.driver-popover-next-btn').click()" % POPOVER)
            if last:
                break
            page.wait_for("return %s?.querySelector('.driver-popover-progress-text')?.textContent !== %s"
                          % (POPOVER, json.dumps(shown["progress"])), "the next step")
        self.assertEqual(steps, [("1 / 4", "Compression Presets"), ("2 / 4", "OCR"),
                                 ("3 / 4", "Force Grayscale"), ("4 / 4", "Compress")])
        page.wait_for("return !%s" % POPOVER, "the tour to end")

        def seen_mark_saved():
            path = find_settings(self.home)
            if not path:
                return False
            try:
                with open(path) as settings:
                    return json.load(settings).get("tour_compress") is True
            except ValueError:
                return False
        _wait_until(seen_mark_saved, 10, "tour_compress in the settings file")

        # The menu is back once the tour has ended.
        self.right_click()
        page.wait_for("return !!document.querySelector('[data-testid=context-menu]')", "the context menu")


if __name__ == "__main__":
    main(TourTest)
