"""The single-file road through the real window's screens, as a user takes it:
the open dialog (answered through the automation hook), the analysis card, a
preset, Compress, the result screen, Compress Another."""
import json
import os
import time

from page_driver import PageDriver

PRESETS = ["none", "quality", "balanced", "maximum", "ultra"]
UNITS = ["B", "KB", "MB", "GB"]


def format_file_size(size):
    """The page's own way of writing a size (one decimal, 1024 steps)."""
    if not size:
        return "0 B"
    index = 0
    while index < len(UNITS) - 1 and size >= 1024 ** (index + 1):
        index += 1
    return "%.1f %s" % (size / 1024 ** index, UNITS[index])


def seeded_home(home, **settings):
    """A home whose settings say onboarding is done, in English, with no
    automatic update check and no guided tour, so the screens come at once."""
    folder = os.path.join(home, "data", "dev.corvane.zantrel")
    os.makedirs(folder, exist_ok=True)
    stored = {"onboardingCompleted": True, "locale": "en", "autoCheckUpdates": False,
              "tour_compress": True, "tour_bulk": True}
    stored.update(settings)
    with open(os.path.join(folder, "settings.json"), "w") as out:
        json.dump(stored, out)
    return home


# Resolves with the result screen's text, the error screen's message (marked
# "ERROR: "), or null after `timeout` ms.
WAIT_FOR_RESULT = """
  const [timeout, done] = arguments;
  const started = Date.now();
  const look = () => {
    const buttons = Array.from(document.querySelectorAll('button'));
    if (buttons.some((b) => b.innerText.trim() === 'Compress Another')) return done(document.body.innerText);
    const error = document.querySelector('[data-testid=error-message]');
    if (error) return done('ERROR: ' + error.innerText);
    if (Date.now() - started > timeout) return done(null);
    setTimeout(look, 100);
  };
  look();
"""


class Road(PageDriver):
    """One application session driven screen by screen."""

    def screen_text(self):
        return self.app.execute("return document.body.innerText")

    def open_through_drop_zone(self, path):
        self.answer_dialogs(path)
        self.app.wait_for("document.querySelector('[data-testid=drop-zone]')", 30, "the drop zone")
        self.app.click("[data-testid=drop-zone]")

    def wait_for_card(self, timeout=60):
        return self.app.wait_for("(document.querySelector('[data-testid=pdf-facts]') || {}).innerText",
                                 timeout, "the analysis card")

    def wait_for_error(self, timeout=60):
        return self.app.wait_for("(document.querySelector('[data-testid=error-message]') || {}).innerText",
                                 timeout, "the error screen")

    def choose_preset(self, preset):
        index = PRESETS.index(preset)
        self.app.click("[data-tour=preset] button:nth-of-type(%d)" % (index + 1))
        self.app.wait_for("document.querySelector('[data-tour=preset] button:nth-of-type(%d)')"
                          ".getAttribute('aria-pressed') === 'true'" % (index + 1), 10, "the preset " + preset)

    def compress(self, output, timeout=300):
        """Compress, answering the save dialog with `output`; waits for the
        result screen and answers its text. The wait runs inside the page, so
        no other traffic reaches the window while the compression runs."""
        self.answer_dialogs(output)
        self.app.click("[data-testid=compress-btn]")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            screen = self.app.execute_async(WAIT_FOR_RESULT, 50000)
            if screen:
                return screen
        raise TimeoutError("timed out waiting for the result screen")

    def set_ocr(self, on):
        """Text recognition on or off (the choice is remembered between files)."""
        state = "document.querySelector('[data-tour=ocr]').getAttribute('aria-checked')"
        wanted = "true" if on else "false"
        if self.app.execute("return " + state) != wanted:
            self.app.click("[data-tour=ocr]")
        self.app.wait_for("%s === '%s'" % (state, wanted), 10, "text recognition " + wanted)

    def compress_another(self):
        self.app.click_text("Compress Another")
        self.app.wait_for("document.querySelector('[data-testid=drop-zone]')", 30, "the drop zone again")
