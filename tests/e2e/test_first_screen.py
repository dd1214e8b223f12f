"""The first screen, watched on the X display from the start as a user sees it:
from the moment the window is mapped until the page is drawn in it, the page's
part of the window is one plain colour, the page's own background (never a
white window in dark mode), in the light and in the dark colour scheme."""
import collections
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import glib_warnings, main, start_as_user  # noqa: E402
from screens import seeded_home  # noqa: E402
from x_screen import Screen, rgb  # noqa: E402

# Long enough for a start on a loaded machine.
START_SECONDS = 60
# Once the page is drawn, the screen it settles on.
SETTLE_SECONDS = 1.0


def watch_start(app, home, env, picture=None):
    """Starts the application as a user does (no automation) and reads the
    window's page area from its mapping on. Answers the colours of each frame
    before the page was drawn (three colours or more), the final frame, and
    what the application wrote on standard error."""
    errors = open(os.path.join(home, "stderr.log"), "w+")
    session, base = start_as_user(app, home, env, stderr=errors)
    screen = Screen(base["DISPLAY"])
    before, final = [], None
    try:
        drawn_at = None
        while time.monotonic() - session.started < START_SECONDS:
            window = screen.visible_window("^Zantrel$", base)
            grid = screen.page_grid(*window) if window else []
            if grid:
                if len(set(grid)) >= 3 and drawn_at is None:
                    drawn_at = time.monotonic()
                if drawn_at is None:
                    before.append(set(grid))
                elif time.monotonic() - drawn_at >= SETTLE_SECONDS:
                    final = grid
                    if picture:
                        screen.save_ppm(*window, picture)
                    break
            time.sleep(0.01)
    finally:
        screen.close()
        session.end()
    errors.seek(0)
    return before, final, errors.read()


# The page's own background in each colour scheme (the system colour Canvas).
PAGE_BACKGROUND = {"light": (255, 255, 255), "dark": (36, 36, 36)}
THEME = {"light": "Adwaita", "dark": "Adwaita:dark"}


class FirstScreen(unittest.TestCase):
    def check_start(self, name, scheme, seeded=True, system=None, **settings):
        """Every frame before the first screen is the page's plain background in
        `scheme`, the system's (`system`) unless the stored settings choose one;
        answers the colours of the first screen."""
        home = tempfile.mkdtemp(prefix="zantrel-e2e-start-")
        try:
            if seeded:
                seeded_home(home, **settings)
            artifacts = os.environ.get("ZANTREL_E2E_ARTIFACTS")
            picture = os.path.join(artifacts, "first-screen-%s.ppm" % name) if artifacts else None
            if artifacts:
                os.makedirs(artifacts, exist_ok=True)
            before, final, errors = watch_start(self.APP, home, {"GTK_THEME": THEME[system or scheme]}, picture)
        finally:
            shutil.rmtree(home, ignore_errors=True)
        self.assertIsNotNone(final, "the page was never drawn")
        for colours in before:
            self.assertEqual({rgb(colour) for colour in colours}, {PAGE_BACKGROUND[scheme]},
                             "a frame before the page's first screen was not its plain background")
        self.assertEqual(glib_warnings(errors), [])
        return final

    def test_a_later_start_in_each_colour_scheme(self):
        for scheme in ("light", "dark"):
            with self.subTest(scheme=scheme):
                final = self.check_start(scheme, scheme)
                # The drop zone lies on the page's background: its most common colour.
                self.assertEqual(rgb(collections.Counter(final).most_common(1)[0][0]), PAGE_BACKGROUND[scheme])

    def test_the_appearance_the_user_chose_over_the_systems(self):
        for chosen, system in (("dark", "light"), ("light", "dark")):
            with self.subTest(chosen=chosen):
                final = self.check_start("chosen-" + chosen, chosen, system=system, appearance=chosen)
                self.assertEqual(rgb(collections.Counter(final).most_common(1)[0][0]), PAGE_BACKGROUND[chosen])

    def test_a_first_start_in_the_dark_scheme(self):
        # The welcome dialog, over the dimmed drop zone.
        self.check_start("dark-first-start", "dark", seeded=False)


if __name__ == "__main__":
    main(FirstScreen)
