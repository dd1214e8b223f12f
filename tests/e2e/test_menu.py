"""The application menu's items, chosen as the menu bar chooses them (the
application's actions, activated over its session bus): the Edit items act
on the page's focused text field, and the application's own item reaches the
page as its event."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppTestCase, _wait_until  # noqa: E402
from page_driver import PageDriver  # noqa: E402
from test_shutdown import app_pid  # noqa: E402

FIELD = """
  const field = document.createElement('textarea');
  field.id = 'e2e-field';
  field.value = arguments[0];
  document.body.appendChild(field);
  field.focus();
  field.setSelectionRange(field.value.length, field.value.length);
"""
STATE = "const f = document.getElementById('e2e-field'); return [f.value, f.selectionStart, f.selectionEnd];"


class MenuTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A first start shows the welcome dialog, which keeps the focus inside itself;
        # the Edit items act on a field of the page behind no dialog.
        PageDriver(cls.app, None).finish_welcome()
        pid = app_pid(cls.APP, cls.app.display)
        with open("/proc/%d/environ" % pid, "rb") as environ:
            entries = environ.read().split(b"\0")
        cls.env = dict(os.environ)
        for entry in entries:
            if entry.startswith(b"DBUS_SESSION_BUS_ADDRESS="):
                cls.env["DBUS_SESSION_BUS_ADDRESS"] = entry.split(b"=", 1)[1].decode()
        cls.owner = cls.find_application()

    @classmethod
    def gdbus(cls, dest, path, method, *args):
        return subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path,
                               "--method", method, *args], env=cls.env, capture_output=True, text=True, timeout=20)

    @classmethod
    def find_application(cls):
        listed = cls.gdbus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames")
        for name in re.findall(r"':1\.\d+'", listed.stdout):
            answer = cls.gdbus(name.strip("'"), "/dev/corvane/zantrel", "org.gtk.Actions.List")
            if "select-all" in answer.stdout:
                return name.strip("'")
        raise RuntimeError("the application's actions are not on its bus")

    def choose(self, action):
        answer = self.gdbus(self.owner, "/dev/corvane/zantrel", "org.gtk.Actions.Activate", action, "[]", "{}")
        self.assertEqual(answer.returncode, 0, answer.stderr)
        self.app.call("plugin:app|version")  # a round trip, so the page has handled it

    def test_edit_items_act_on_the_focused_field(self):
        self.app.execute(FIELD, "hello world")
        try:
            self.choose("select-all")
            self.assertEqual(self.app.execute(STATE), ["hello world", 0, 11])
            self.choose("copy")
            self.choose("cut")
            _wait_until(lambda: self.app.execute(STATE)[0] == "", 10, "the cut")
            self.choose("paste")
            self.choose("paste")
            _wait_until(lambda: self.app.execute(STATE)[0] == "hello worldhello world", 10, "two pastes")
            self.choose("undo")
            _wait_until(lambda: self.app.execute(STATE)[0] == "hello world", 10, "the undo")
            self.choose("redo")
            _wait_until(lambda: self.app.execute(STATE)[0] == "hello worldhello world", 10, "the redo")
        finally:
            self.app.execute("document.getElementById('e2e-field').remove()")


if __name__ == "__main__":
    MenuTest.APP = sys.argv.pop(1)
    unittest.main(verbosity=2)
