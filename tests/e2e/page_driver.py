"""Driving the page of the real window the way a user does: clicks on its
controls, dialogs answered through the automation hook, and waits for what the
page shows."""
import json
import os
import time

from harness import AppSession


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

    def set_appearance(self, dark):
        """The page's and the window's light or dark look, as the appearance setting gives them."""
        # The window's theme first: it reaches the page a moment later, and a page that
        # follows the system's scheme answers it, so the page's own look is set after.
        self.app.call("plugin:window|set_theme", {"theme": "dark" if dark else "light"})
        time.sleep(0.3)
        self.app.execute("document.documentElement.classList.toggle('dark', arguments[0]);"
                         "document.documentElement.style.colorScheme = arguments[0] ? 'dark' : 'light';", dark)
        time.sleep(0.3)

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
