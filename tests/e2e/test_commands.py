"""The application's own commands through the real window's bridge: a real PDF
is analyzed and compressed, with progress events arriving before the reply."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from harness import BRIDGE_JS, AppTestCase, main  # noqa: E402
from pdf_fixture import write_pdf  # noqa: E402

COMPRESS_WITH_PROGRESS = BRIDGE_JS + """
  const [settings, done] = arguments;
  const post = (cmd, args) => bridgePost(JSON.stringify({cmd, args}));
  const events = [];
  const previous = window.__ZANTREL__;
  window.__ZANTREL__ = {
    dispatchEvent(name, payload) {
      // Key order is read here: WebDriver's own serialization does not keep it.
      if (name === 'compress-progress') events.push({keys: Object.keys(payload), payload});
      if (previous) previous.dispatchEvent(name, payload);
    },
  };
  post('plugin:event|listen', {event: 'compress-progress'})
    .then(() => post('compress_pdf', {settings}))
    .then((reply) => done({reply, before: events.slice()}), (failure) => done({failure: String(failure)}));
"""


def read_bytes(path):
    with open(path, "rb") as data:
        return data.read()


class CommandsTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="zantrel-e2e-pdf-")
        cls.pdf = os.path.join(cls.folder.name, "two pages.pdf")
        write_pdf(cls.pdf, pages=2)
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.folder.cleanup()

    def test_get_arch(self):
        self.assertEqual(self.app.call("get_arch"), {"ok": True, "value": "x86_64"})

    def test_probe_pdf_reads_a_real_file(self):
        reply = self.app.call("probe_pdf", {"path": self.pdf})
        self.assertTrue(reply["ok"], reply)
        meta = reply["value"]
        self.assertEqual(meta["pageCount"], 2)
        self.assertEqual(meta["imageCount"], 2)
        self.assertEqual(meta["fileName"], "two pages.pdf")
        self.assertEqual(meta["fileSize"], os.path.getsize(self.pdf))
        missing = self.app.call("probe_pdf", {"path": os.path.join(self.folder.name, "missing.pdf")})
        self.assertFalse(missing["ok"])
        self.assertFalse(self.app.call("probe_pdf", {})["ok"])

    def test_compress_pdf_sends_progress_before_its_reply(self):
        before = read_bytes(self.pdf)
        output = os.path.join(self.folder.name, "two pages-compressed.pdf")
        settings = {"inputPath": self.pdf, "outputPath": output, "preset": "balanced", "ocr": False}
        result = self.app.execute_async(COMPRESS_WITH_PROGRESS, settings)
        self.assertIn("reply", result, result)
        self.assertTrue(result["reply"]["ok"], result["reply"])
        self.assertGreater(len(result["before"]), 0)
        for progress in result["before"]:
            self.assertEqual(progress["keys"], ["percent", "currentImage", "totalImages"])
            self.assertTrue(0 <= progress["payload"]["percent"] <= 100)
        value = result["reply"]["value"]
        self.assertEqual(value["outputPath"], output)
        self.assertEqual(value["outputSize"], os.path.getsize(output))
        self.assertEqual(read_bytes(self.pdf), before)


if __name__ == "__main__":
    main(CommandsTest)
