"""The real window and its page, driven through WebDriver: the page comes from
the app's own scheme, and the bridge answers, refuses and delivers events as
the host promises."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppTestCase, main  # noqa: E402

ARTIFACTS = os.environ.get("ZANTREL_E2E_ARTIFACTS")

RECORD_EVENTS = """
  window.__e2eEvents = [];
  const previous = window.__ZANTREL__;
  window.__ZANTREL__ = {
    dispatchEvent(name, payload) {
      window.__e2eEvents.push([name, payload]);
      if (previous) previous.dispatchEvent(name, payload);
    },
  };
"""


class PageTest(AppTestCase):
    def test_page_is_served_from_the_apps_scheme(self):
        self.assertEqual(self.app.url(), "zantrel://app/")
        self.assertEqual(self.app.title(), "Zantrel")
        self.assertTrue(self.app.execute("return !!document.getElementById('app')"))
        stylesheet = self.app.execute_async("""
          const done = arguments[0];
          const link = document.querySelector('link[rel=stylesheet]');
          fetch(link.href).then((r) => done([r.status, r.headers.get('content-type')]), (e) => done(String(e)));
        """)
        self.assertEqual(stylesheet, [200, "text/css; charset=utf-8"])
        # Unknown paths fall back to the page shell, so the interface starts anyway.
        fallback = self.app.execute_async("""
          const done = arguments[0];
          fetch('/no/such/page').then((r) => r.text().then((t) => done([r.headers.get('content-type'), t])));
        """)
        self.assertEqual(fallback[0], "text/html; charset=utf-8")
        self.assertIn('<div id="app">', fallback[1])

    def test_window_has_the_configured_content_size_and_minimum(self):
        # The menu bar sits above the content, so the page measures it.
        self.assertEqual(self.app.execute("return [window.innerWidth, window.innerHeight]"), [900, 710])
        try:
            shrunk = self.app.command("POST", "/window/rect", {"width": 300, "height": 200})
            self.assertGreaterEqual(shrunk["width"], 782)
            self.assertGreaterEqual(shrunk["height"], 500)
        finally:
            self.app.command("POST", "/window/rect", {"width": 900, "height": 710})
        if ARTIFACTS:
            self.app.screenshot(os.path.join(ARTIFACTS, "window.png"))

    def test_host_operations_answer(self):
        self.assertEqual(self.app.call("plugin:app|version"), {"ok": True, "value": "1.3.0"})
        self.assertEqual(self.app.call("plugin:app|name"), {"ok": True, "value": "Zantrel"})
        self.assertEqual(self.app.call("plugin:app|identifier"), {"ok": True, "value": "dev.corvane.zantrel"})
        self.assertEqual(self.app.call("plugin:window|is_maximized"), {"ok": True, "value": False})

    def test_operations_outside_the_grant_are_refused(self):
        for cmd, args in [("plugin:window|set_size", {"value": {"Logical": {"width": 10, "height": 10}}}),
                          ("plugin:window|set_title", {"value": "x"}),
                          ("plugin:fs|write_file", {"path": "/tmp/x"}),
                          ("plugin:opener|open_url", {"url": "file:///etc/passwd"}),
                          ("plugin:opener|open_url", {"url": "javascript:alert(1)"})]:
            reply = self.app.call(cmd, args)
            self.assertFalse(reply["ok"], cmd)
            self.assertIn("not allowed", reply["error"], cmd)

    def test_unknown_commands_and_broken_messages_are_rejected(self):
        for name in ["GET_ARCH", "get-arch", "get_arch ", "plugin:nothing|here", "plugin:"]:
            reply = self.app.call(name)
            self.assertFalse(reply["ok"], name)
        self.assertIn("not found", self.app.call("no_such_command")["error"])
        for message in ["{not json", "[]", '{"args":{}}', '{"cmd":"get_arch","args":[1]}']:
            reply = self.app.post_raw(message)
            self.assertFalse(reply["ok"], message)
        self.assertFalse(self.app.post_raw(42)["ok"])
        # Still answering.
        self.assertTrue(self.app.call("plugin:app|version")["ok"])

    def test_events_reach_the_page_only_while_subscribed(self):
        self.app.execute(RECORD_EVENTS)
        listened = self.app.call("plugin:event|listen", {"event": "e2e-ping"})
        self.assertTrue(listened["ok"])
        self.assertTrue(self.app.call("plugin:event|emit", {"event": "e2e-ping", "payload": {"n": 1}})["ok"])
        self.assertTrue(self.app.call("plugin:event|emit", {"event": "e2e-other", "payload": 2})["ok"])
        self.app.call("plugin:app|version")  # a round trip after the emissions
        self.assertEqual(self.app.execute("return window.__e2eEvents"), [["e2e-ping", {"n": 1}]])

        unlisten = {"event": "e2e-ping", "id": listened["value"]}
        self.assertEqual(self.app.call("plugin:event|unlisten", unlisten), {"ok": True, "value": None})
        self.app.call("plugin:event|emit", {"event": "e2e-ping", "payload": {"n": 2}})
        self.app.call("plugin:app|version")
        self.assertEqual(len(self.app.execute("return window.__e2eEvents")), 1)

        self.assertFalse(self.app.call("plugin:event|listen", {"event": "bad name!"})["ok"])
        self.assertFalse(self.app.call("plugin:event|listen", {})["ok"])

    def test_the_page_cannot_navigate_away(self):
        self.app.execute("location.href = 'data:text/html,<p>elsewhere</p>'")
        self.app.call("plugin:app|version")
        self.assertEqual(self.app.url(), "zantrel://app/")


if __name__ == "__main__":
    main(PageTest)
