"""Driving the page of the real window the way a user does: clicks on its
controls, dialogs answered through the automation hook, and waits for what the
page shows."""
import json
import os
import time

from harness import AppSession

# The window frame's round buttons; Settings and About are the last two.
FRAME_BUTTONS = "[...document.querySelectorAll('[data-testid=window-frame] button[aria-label]')]"
SETTINGS_BUTTON = FRAME_BUTTONS + ".at(-2)"
SETTINGS = "[aria-labelledby=settings-title]"
# The page's own dialogs (the guided tour's popover is a dialog too, not a modal one).
DIALOG = "[role=dialog][aria-modal=true]"


class PageDriver:
    def __init__(self, app, answers_file):
        self.app = app
        self.answers_file = answers_file

    def answer_dialogs(self, *answers):
        """The next open and save dialogs take these answers, in order."""
        with open(self.answers_file, "w") as out:
            json.dump(list(answers), out)

    def wait_for(self, script, what, timeout=60):
        """Polls `script` (the body of a function returning a value) until it gives a true value."""
        return self.app.wait_for("(() => { %s })()" % script, timeout, what)

    def view_state(self):
        return self.app.execute("return document.querySelector('[data-view-state]')?.dataset.viewState ?? null")

    def wait_for_state(self, state, timeout=60):
        return self.wait_for("return document.querySelector('[data-view-state]')?.dataset.viewState === %s"
                             % json.dumps(state), "view state " + state, timeout)

    def click(self, selector):
        found = self.app.execute("const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;",
                                 selector)
        if not found:
            raise AssertionError("no element " + selector)

    def click_text(self, text, tag="button"):
        """Clicks the first `tag` whose visible text is `text`."""
        found = self.app.execute("""
          const [tag, text] = arguments;
          const e = [...document.querySelectorAll(tag)].find((el) => el.textContent.trim() === text);
          if (!e) return false;
          e.click();
          return true;
        """, tag, text)
        if not found:
            raise AssertionError("no %s reading %r" % (tag, text))

    def texts(self, selector):
        return self.app.execute(
            "return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.replace(/\\s+/g, ' ').trim())",
            selector)

    def finish_welcome(self):
        """A fresh data folder starts with the welcome dialog; Get Started ends it."""
        self.wait_for("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Get Started')",
                      "the welcome dialog")
        self.click_text("Get Started")
        self.wait_for("return ![...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Get Started')",
                      "the welcome dialog to close")

    def choose_appearance(self, appearance):
        """Opens Settings and chooses the appearance "light" or "dark" there, as a
        user does, and waits until the page and the window wear it. The dialog
        stays open."""
        self.app.execute(SETTINGS_BUTTON + ".click()")
        self.wait_for("return !!document.querySelector('%s select')" % SETTINGS, "the settings")
        self.app.execute("const s = document.querySelector(arguments[0]);"
                         "s.value = arguments[1]; s.dispatchEvent(new Event('change', {bubbles: true}));",
                         SETTINGS + " select", appearance)
        self.wait_for_look(appearance == "dark")

    def close_dialog(self):
        """Closes the page's open dialog with its close button."""
        self.app.execute("document.querySelector('%s button[aria-label]').click()" % DIALOG)
        self.wait_for("return !document.querySelector('%s')" % DIALOG, "the dialog to close", timeout=10)

    def set_appearance(self, dark):
        """The page's and the window's light or dark look, chosen in Settings.
        The page sets the window's theme itself then; a theme set from outside
        would be undone by a page in the "system" appearance, which answers each
        change of the scheme by restoring the system's."""
        self.choose_appearance("dark" if dark else "light")
        self.close_dialog()

    def wait_for_look(self, dark):
        """Waits until the page and the window wear the light or dark look, and
        checks that it holds once the page's transitions have ended."""
        look = ("return document.documentElement.classList.contains('dark') === %s"
                " && matchMedia('(prefers-color-scheme: dark)').matches === %s") % ((json.dumps(dark),) * 2)
        self.wait_for(look, "the %s look" % ("dark" if dark else "light"), timeout=10)
        time.sleep(0.5)
        if not self.app.execute("return (() => { %s })()" % look):
            raise AssertionError("the %s look did not hold" % ("dark" if dark else "light"))

    def screenshot(self, folder, name):
        if folder:
            self.app.screenshot(os.path.join(folder, name))


def start_with_dialog_answers(app_path, folder, home=None, driver=PageDriver):
    """Starts the application with its open and save dialogs answered from a
    file in `folder` (no answers yet) and waits for its page; answers the
    session and a `driver` of its page."""
    answers = os.path.join(folder, "dialog-answers.json")
    app = AppSession(app_path, env={"ZANTREL_AUTOMATION_DIALOG_ANSWERS": answers}, home=home)
    app.__enter__()
    app.wait_for_page()
    page = driver(app, answers)
    page.answer_dialogs()
    return app, page
