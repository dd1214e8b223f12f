"""Batch mode in the real window: files picked through the open dialog, an
output folder chosen, Compress All run against the real engine, and a second
batch cancelled during its second file."""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import main  # noqa: E402
from page_driver import start_with_dialog_answers  # noqa: E402
from pdf_fixture import write_pdf  # noqa: E402

ARTIFACTS = os.environ.get("ZANTREL_E2E_ARTIFACTS")


def digest(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def qpdf_check(path):
    return subprocess.run(["qpdf", "--check", path], capture_output=True, text=True)


def write_damaged_page_tree(path):
    """A page tree that promises three pages and holds one: a reader that
    trusts the count fails on the second page."""
    write_pdf(path, pages=1)
    with open(path, "rb") as pdf:
        data = pdf.read()
    with open(path, "wb") as pdf:
        pdf.write(data.replace(b"/Count 1 >>", b"/Count 3 >>", 1))


@unittest.skipUnless(shutil.which("qpdf"), "needs the qpdf tool")
class BatchTest(unittest.TestCase):
    APP = None

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="zantrel-e2e-batch-")
        root = cls.folder.name
        cls.inputs = os.path.join(root, "in")
        cls.output = os.path.join(root, "out")
        os.makedirs(cls.inputs)
        os.makedirs(cls.output)
        cls.app, cls.page = start_with_dialog_answers(cls.APP, root)
        cls.page.finish_welcome()

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.folder.cleanup()

    def input(self, name):
        return os.path.join(self.inputs, name)

    def pick_and_run(self, paths, cancel_during_second=False):
        page = self.page
        page.wait_for_state("idle")
        page.answer_dialogs(paths, self.output)
        page.click("[data-testid=drop-zone]")
        page.wait_for_state("bulk-loaded")
        page.wait_for("return document.querySelectorAll('[data-testid=batch-file-list] li').length === %d"
                      " && !document.querySelector('[data-testid=batch-file-list]').textContent.includes('Analyzing...')"
                      % len(paths), "every file analysed")
        # Every page drawn as a picture: slow enough to cancel, and strict about damaged page trees.
        page.click_text("Ultra")
        page.screenshot(ARTIFACTS, "batch-options.png")
        page.click("[data-testid=compress-all]")
        page.wait_for_state("bulk-compressing")
        if cancel_during_second:
            # A progress of 1 % or more comes from the engine, so its job is running there.
            page.wait_for("const row = document.querySelectorAll('[data-testid=batch-progress-list] li')[1];"
                          "return row?.dataset.status === 'compressing' && /[1-9][0-9]*%/.test(row.textContent)",
                          "the second file's job", timeout=120)
            page.screenshot(ARTIFACTS, "batch-progress.png")
            if ARTIFACTS:
                page.set_appearance(True)
                page.screenshot(ARTIFACTS, "batch-progress-dark.png")
                page.set_appearance(False)
            page.click_text("Cancel All")
            page.click_text("Confirm cancellation?")
        page.wait_for_state("bulk-done", timeout=180)
        return page.app.execute("""
          return [...document.querySelectorAll('[data-testid=batch-result-list] li')].map((row) => [
            row.textContent.replace(/\\s+/g, ' ').trim(), row.dataset.status]);
        """)

    def test_a_batch_compresses_what_it_can_and_reports_the_rest_with_the_engines_messages(self):
        locked = self.input("locked.pdf")
        write_pdf(self.input("plain.pdf"), pages=1)
        subprocess.run(["qpdf", "--encrypt", "", "owner", "256", "--", self.input("plain.pdf"), locked], check=True)
        os.remove(self.input("plain.pdf"))
        damaged = self.input("damaged.pdf")
        write_damaged_page_tree(damaged)
        good = self.input("report.pdf")
        write_pdf(good, pages=3)
        # A file of the output's name is already there: it must survive untouched.
        taken = os.path.join(self.output, "report-compressed.pdf")
        with open(taken, "wb") as out:
            out.write(b"not ours")
        before = {path: digest(path) for path in (locked, damaged, good, taken)}

        rows = self.pick_and_run([locked, damaged, good])
        self.page.screenshot(ARTIFACTS, "batch-result.png")
        if ARTIFACTS:
            self.page.set_appearance(True)
            self.page.screenshot(ARTIFACTS, "batch-result-dark.png")
            self.page.set_appearance(False)

        self.assertEqual([status for _, status in rows], ["error", "error", "done"])
        # The owner-password file says so in words, not in the engine's code.
        self.assertIn("Sorry, encrypted PDFs are not supported yet", rows[0][0])
        self.assertNotIn("ENCRYPTED_PDF", rows[0][0])
        self.assertIn("Failed to get page 2", rows[1][0])
        self.assertTrue(rows[2][0].startswith("report.pdf"))
        # The name of the output was taken, so the row names the one written.
        self.assertIn("Saved as report-compressed-2.pdf", rows[2][0])
        summary = self.page.texts("[data-testid=batch-summary]")[0]
        self.assertIn("1 files compressed · 2 failed", summary)

        written = os.path.join(self.output, "report-compressed-2.pdf")
        self.assertEqual(sorted(os.listdir(self.output)), ["report-compressed-2.pdf", "report-compressed.pdf"])
        check = qpdf_check(written)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual({path: digest(path) for path in before}, before)

        self.page.click_text("Compress More")
        self.page.wait_for_state("idle")

    def test_a_cancelled_batch_keeps_the_first_output_whole_and_writes_nothing_after(self):
        folder = tempfile.mkdtemp(dir=self.inputs)
        first, slow, third = (os.path.join(folder, name) for name in ("first.pdf", "slow.pdf", "third.pdf"))
        write_pdf(first, pages=1)
        # Long enough to outlast the progress screenshots in the sanitizer build, where
        # "ultra" now draws these pages at a few dozen a second; it is cancelled early.
        write_pdf(slow, pages=1500)
        write_pdf(third, pages=1)
        before = {path: digest(path) for path in (first, slow, third)}
        existing = set(os.listdir(self.output))

        rows = self.pick_and_run([first, slow, third], cancel_during_second=True)

        self.page.screenshot(ARTIFACTS, "batch-cancelled.png")
        if ARTIFACTS:
            self.page.set_appearance(True)
            self.page.screenshot(ARTIFACTS, "batch-cancelled-dark.png")
            self.page.set_appearance(False)
        self.assertEqual([status for _, status in rows], ["done", "error", "waiting"])
        self.assertIn("Cancelled", rows[1][0])
        self.assertIn("Not compressed: the batch stopped before this file", rows[2][0])
        self.assertEqual(self.page.texts("[data-testid=batch-heading]"), ["Compression cancelled"])
        new = sorted(set(os.listdir(self.output)) - existing)
        self.assertEqual(new, ["first-compressed.pdf"])
        check = qpdf_check(os.path.join(self.output, "first-compressed.pdf"))
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual({path: digest(path) for path in before}, before)
        self.assertFalse([name for name in os.listdir(self.output) if re.search(r"\.tmp|slow|third", name)])

        self.page.click_text("Compress More")
        self.page.wait_for_state("idle")


if __name__ == "__main__":
    main(BatchTest)
