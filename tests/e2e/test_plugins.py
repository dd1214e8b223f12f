"""The plug-in services through the real window's bridge: dialogs answered,
the opener's schemes, a store written to disk and read by a fresh start, the
window's theme, and Ctrl+O sending one "open-file"."""
import json
import os
import time
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from harness import BRIDGE_JS, AppSession, AppTestCase, _wait_until, main  # noqa: E402
from screens import seeded_home  # noqa: E402
from x_input import press_chord  # noqa: E402

COUNT_EVENTS = BRIDGE_JS + """
  const [name, done] = arguments;
  window.__counted = window.__counted || {};
  window.__counted[name] = 0;
  const previous = window.__ZANTREL__;
  window.__ZANTREL__ = {
    dispatchEvent(event, payload) {
      if (event === name && payload === null) window.__counted[name] += 1;
      if (previous) previous.dispatchEvent(event, payload);
    },
  };
  bridgePost(JSON.stringify({cmd: 'plugin:event|listen', args: {event: name}}))
    .then((reply) => done(reply.ok === true || JSON.stringify(reply)));
"""


class PluginsTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="zantrel-e2e-plugins-")
        cls.answers = os.path.join(cls.folder.name, "dialog-answers.json")
        cls.set_answers([])
        # A stored appearance of its own: in "system" the page answers every
        # change of the scheme by putting the system's back, undoing the theme test's.
        cls.home = seeded_home(os.path.join(cls.folder.name, "home"), appearance="light")
        cls.app = AppSession(cls.APP, env={"ZANTREL_AUTOMATION_DIALOG_ANSWERS": cls.answers}, home=cls.home)
        cls.app.__enter__()
        cls.app.wait_for_page()

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.folder.cleanup()

    @classmethod
    def set_answers(cls, answers):
        with open(cls.answers, "w") as out:
            json.dump(answers, out)

    def value(self, cmd, args=None):
        reply = self.app.call(cmd, args)
        self.assertTrue(reply.get("ok"), reply)
        return reply["value"]

    def test_open_and_save_dialogs_give_the_chosen_paths(self):
        self.set_answers([["/tmp/a.pdf", "/tmp/b.pdf"], "/tmp/out/small.pdf", None])
        pdfs = {"name": "PDF Files", "extensions": ["pdf"]}
        self.assertEqual(self.value("plugin:dialog|open", {"options": {"multiple": True, "title": "Select PDF files",
                                                                       "filters": [pdfs]}}),
                         ["/tmp/a.pdf", "/tmp/b.pdf"])
        self.assertEqual(self.value("plugin:dialog|save", {"options": {"title": "Save compressed PDF",
                                                                       "defaultPath": "/tmp/a-compressed.pdf",
                                                                       "filters": [pdfs]}}),
                         "/tmp/out/small.pdf")
        self.assertIsNone(self.value("plugin:dialog|open", {"options": {"directory": True}}))

    def test_opener_refuses_schemes_other_than_mail_telephone_and_web(self):
        for url in ["file:///etc/passwd", "javascript:alert(1)", "ftp://example.test/", "zantrel://app/index.html"]:
            reply = self.app.call("plugin:opener|open_url", {"url": url})
            self.assertFalse(reply.get("ok"), url)
        missing = self.app.call("plugin:opener|open_path", {"path": os.path.join(self.folder.name, "missing.pdf")})
        self.assertFalse(missing.get("ok"))
        self.assertIn("os error 2", missing["error"])

    def test_store_is_written_after_a_change_and_read_by_a_fresh_start(self):
        refused = self.app.call("plugin:store|load", {"path": "../outside.json", "options": {}})
        self.assertFalse(refused.get("ok"), refused)
        rid = self.value("plugin:store|load", {"path": "e2e.json", "options": {"autoSave": 100}})
        self.assertEqual(self.value("plugin:store|load", {"path": "e2e.json", "options": {"autoSave": 100}}), rid)
        self.assertEqual(self.value("plugin:store|get_store", {"path": "e2e.json"}), rid)
        self.value("plugin:store|set", {"rid": rid, "key": "locale", "value": "de"})
        self.value("plugin:store|set", {"rid": rid, "key": "tour_compress", "value": True})
        self.assertTrue(self.value("plugin:store|delete", {"rid": rid, "key": "tour_compress"}))
        self.assertFalse(self.value("plugin:store|delete", {"rid": rid, "key": "tour_compress"}))
        self.assertEqual(self.value("plugin:store|get", {"rid": rid, "key": "locale"}), ["de", True])
        self.assertEqual(self.value("plugin:store|get", {"rid": rid, "key": "nothing"}), [None, False])
        self.assertEqual(self.value("plugin:store|entries", {"rid": rid}), [["locale", "de"]])

        file = os.path.join(self.home, "data", "dev.corvane.zantrel", "e2e.json")

        def written():
            try:
                with open(file) as data:
                    return json.load(data) == {"locale": "de"}
            except (OSError, ValueError):
                return False
        _wait_until(written, 30, "the store's file")

        with AppSession(self.APP, home=self.home) as fresh:
            fresh.wait_for_page()
            reply = fresh.call("plugin:store|load", {"path": "e2e.json", "options": {"autoSave": 100}})
            self.assertTrue(reply.get("ok"), reply)
            got = fresh.call("plugin:store|get", {"rid": reply["value"], "key": "locale"})
            self.assertEqual(got, {"ok": True, "value": ["de", True]})

    def test_dark_theme_reaches_the_page(self):
        dark = "return window.matchMedia('(prefers-color-scheme: dark)').matches"

        # The page applies its own stored appearance once its settings have
        # loaded, which may come after the first call here: a theme counts as
        # reached when it shows and still shows a moment later.
        def theme_sticks(theme, wanted):
            self.value("plugin:window|set_theme", {"theme": theme})
            try:
                _wait_until(lambda: self.app.execute(dark) == wanted, 3, theme)
            except TimeoutError:
                return False
            time.sleep(1.0)
            return self.app.execute(dark) == wanted

        _wait_until(lambda: theme_sticks("dark", True), 20, "the dark scheme")
        _wait_until(lambda: theme_sticks("light", False), 20, "the light scheme")
        self.value("plugin:window|set_theme", {"theme": None})
        self.assertEqual(self.value("plugin:window|is_maximized"), False)

    def test_ctrl_o_sends_one_open_file_event(self):
        self.set_answers([None, None])
        self.assertEqual(self.app.execute_async(COUNT_EVENTS, "open-file"), True)
        press_chord(self.app.display, "Control_L", "o")
        count = "return window.__counted['open-file']"
        _wait_until(lambda: self.app.execute(count) >= 1, 10, "the open-file event")
        self.value("plugin:app|version")
        self.assertEqual(self.app.execute(count), 1)


if __name__ == "__main__":
    main(PluginsTest)
