"""The real window's colors at its minimum size, in the light and the dark
appearance: the page's own contrast audit (text 4.5:1, large text 3:1, control
borders 3:1, from the colors WebKit computed) finds nothing on the drop zone,
the analysis card, the result screen and the settings and about dialogs."""
import os
import re
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import main  # noqa: E402
from page_driver import FRAME_BUTTONS, start_with_dialog_answers  # noqa: E402
from pdf_fixture import write_pdf  # noqa: E402
from screens import Road, seeded_home  # noqa: E402

ARTIFACTS = os.environ.get("ZANTREL_E2E_ARTIFACTS")
AUDIT_SOURCE = os.path.join(os.path.dirname(__file__), "..", "..", "ui", "src", "test", "contrast-audit.js")


def audit_script():
    with open(AUDIT_SOURCE) as source:
        return re.sub(r"^export ", "", source.read(), flags=re.M) + "\nreturn auditContrast();"


class LookTest(unittest.TestCase):
    APP = None

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="zantrel-e2e-look-")
        cls.pdf = os.path.join(cls.folder.name, "report.pdf")
        write_pdf(cls.pdf, pages=2)
        home = seeded_home(os.path.join(cls.folder.name, "home"))
        cls.app, cls.road = start_with_dialog_answers(cls.APP, cls.folder.name, home=home, driver=Road)
        cls.app.command("POST", "/window/rect", {"width": 782, "height": 500})
        cls.audit = audit_script()

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.folder.cleanup()

    def check(self, appearance, screen):
        # Transitions of the page end within 0.2 s.
        time.sleep(0.5)
        if ARTIFACTS:
            self.app.screenshot(os.path.join(ARTIFACTS, "look-%s-%s.png" % (appearance, screen)))
        with self.subTest(appearance=appearance, screen=screen):
            self.assertEqual(self.app.execute(self.audit), [])

    def test_every_screen_is_readable_in_both_appearances(self):
        app = self.app
        for appearance in ("light", "dark"):
            self.road.choose_appearance(appearance)
            self.check(appearance, "settings")
            self.road.close_dialog()
            self.check(appearance, "drop")
            self.road.open_through_drop_zone(self.pdf)
            self.road.wait_for_card()
            self.check(appearance, "loaded")
            self.road.compress(os.path.join(self.folder.name, appearance + ".pdf"))
            self.check(appearance, "result")
            app.execute(FRAME_BUTTONS + ".at(-1).click()")
            app.wait_for("document.querySelector('[role=dialog]')", 10, "the about dialog")
            self.check(appearance, "about")
            self.road.close_dialog()
            self.road.compress_another()


if __name__ == "__main__":
    main(LookTest)
