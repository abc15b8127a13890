"""The PDF report read back by independent readers, pdfinfo, pdffonts and pdftotext, through tolvane-cli."""
import os
import re
import subprocess
import tempfile
import unittest

CLI = os.environ["TOLVANE_CLI"]

MSH = "MSH|^~\\&|APP|FAC|REC|RFAC|20240101120000||ADT^A01|MSG001|P|2.5"


def squeezed(text):
    """Text without white space: wrapping inserts line breaks, extraction may add or drop spaces."""
    return re.sub(r"\s+", "", text)


class PdfExport(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def convert(self, message):
        source = self.path("in.hl7")
        with open(source, "w", encoding="utf-8", newline="") as f:
            f.write(message)
        target = self.path("out.pdf")
        run = subprocess.run([CLI, "convert", "hl7_to_pdf", source, target], capture_output=True, timeout=120)
        return run, target

    def report(self, message):
        run, target = self.convert(message)
        self.assertEqual(run.returncode, 0, run.stderr.decode())
        return target

    def info(self, target):
        out = subprocess.run(["pdfinfo", target], capture_output=True, check=True, text=True).stdout
        return dict(line.split(":", 1) for line in out.splitlines() if ":" in line)

    def text(self, target, page=None):
        pages = ["-f", str(page), "-l", str(page)] if page else []
        return subprocess.run(["pdftotext", "-enc", "UTF-8"] + pages + [target, "-"], capture_output=True,
                              check=True).stdout.decode("utf-8")

    def assert_in_order(self, contents, text):
        flat = squeezed(text)
        at = 0
        for content in contents:
            found = flat.find(squeezed(content), at)
            self.assertGreaterEqual(found, 0, "not found after offset %d: %.80s" % (at, content))
            at = found + len(squeezed(content))

    def test_letter_pages_with_embedded_fonts(self):
        target = self.report(MSH + "\rPID|1||123")
        info = self.info(target)
        self.assertRegex(info["Page size"], r"^\s*612 x 792 pts")
        self.assertEqual(info["Pages"].strip(), "1")
        fonts = subprocess.run(["pdffonts", target], capture_output=True, check=True, text=True).stdout
        rows = fonts.splitlines()[2:]
        self.assertTrue(rows)
        for row in rows:
            self.assertRegex(row, r"\byes\s+(yes|no)\s+yes\b", row)  # embedded, with a Unicode map

    def test_heading_and_every_segment_in_order(self):
        long_line = "OBX|1|ED|PDF^Report||" + "".join("%05d" % n for n in range(700))  # 3,500 characters, no space
        segments = [MSH, "PID|1||123456^^^HOSP^MR||Müller^Jürgen||19700101|M", "PV1|1|I|W1^101^A", long_line,
                    "ZPI|site defined", "NO SEPARATOR HERE"]
        text = self.text(self.report("\r".join(segments)))
        for line in ("HL7 Message Report", "Message type: ADT^A01", "Version: 2.5", "Segments: 6"):
            self.assertIn(line, text)
        self.assert_in_order(["1. MSH", "Message Header", MSH, "2. PID", "Patient Identification", segments[1],
                              "3. PV1", "Patient Visit", segments[2], "4. OBX", long_line, "5. ZPI", segments[4],
                              "6. NO SEPARATOR HERE", "Unknown segment", segments[5]], text)

    def test_long_message_spans_numbered_pages(self):
        segments = [MSH] + ["OBX|%d|NM|GLU^Glucose||%d|mg/dL|70-99|N|||F" % (n, 80 + n % 40) for n in range(1, 600)]
        target = self.report("\n".join(segments))
        pages = int(self.info(target)["Pages"])
        self.assertGreater(pages, 3)
        for page in range(1, pages + 1):
            self.assertIn("Page %d of %d" % (page, pages), self.text(target, page))
        self.assert_in_order(segments, self.text(target))
        self.assertIn("Segments: 600", self.text(target, 1))

    def test_hundreds_of_pages_keep_their_order(self):
        # Pages are drawn side by side, a few at a time each, and written in order; a report with a character
        # only a colour face draws is drawn by cairo instead, long lines in parts put together, short ones in
        # one part. Either way every page is there once, in order, and so is every segment.
        long_lines = [MSH] + ["OBX|%d|ST|NOTE^Note||%s|||||F" % (n, "%07d " % n * 12) for n in range(1, 6000)]
        short_lines = [MSH] + ["%s%d" % ("ABCDEFGHIJKLMNOPQRSTUVWXYZ"[n % 26], n % 10) for n in range(1, 12000)]
        starred = long_lines[:3000] + ["NTE|1||\u2b50"] + long_lines[3000:]
        for name, segments in (("long lines", long_lines), ("short lines", short_lines),
                               ("long lines by cairo in parts", starred)):
            with self.subTest(name):
                target = self.report("\n".join(segments))
                pages = int(self.info(target)["Pages"])
                self.assertGreater(pages, 256)
                text = self.text(target)
                shown = text.split("\f")
                self.assertEqual(len([p for p in shown if p.strip()]), pages)
                for page, content in enumerate(shown[:pages], start=1):
                    self.assertIn("Page %d of %d" % (page, pages), content)
                headings = [int(m) for m in re.findall(r"^(\d+)\. ", text.replace("\f", "\n"), re.MULTILINE)]
                self.assertEqual(sorted(set(headings)), list(range(1, len(segments) + 1)))
                self.assertEqual(headings, sorted(headings))

    def test_characters_that_cannot_be_drawn_are_shown_by_code(self):
        piece = "a\x0bb\x1cc\u200bd\U0001F600e\x7ff\tg\ufeffh"
        shown = "a\\x0Bb\\x1Cc\\u200Bd\\U0001F600e\\x7Ff\\x09g\\uFEFFh"
        # One byte-order mark is the file's own and goes; a second one is text and is shown by its code.
        text = self.text(self.report("\ufeff\ufeffEVN|A01\nNTE|1|" + piece * 20))  # long enough to wrap
        self.assertIn("\\uFEFFEVN|A01", text)
        self.assertIn(squeezed("NTE|1|" + shown * 20), squeezed(text))
        self.assertIn("Message type: not given", text)

    def test_accented_letters_wrap_as_plain_text_does(self):
        """Letters with accents take a cell each, like ASCII: their lines break at the same places, with no
        hyphen added and no space lost at a break."""
        plain = "PID|1||" + "Dubois^Etienne word " * 30
        accented = plain.replace("Etienne", "Étienne").replace("word", "wörd")
        shown = self.text(self.report(MSH + "\r" + accented))
        self.assertEqual(shown.replace("É", "E").replace("ö", "o"), self.text(self.report(MSH + "\r" + plain)))

    def test_every_letter_copies_as_itself(self):
        """Printable ASCII and some 370 letters of one face, more than one font of one-byte codes holds."""
        letters = "".join(chr(c) for c in list(range(0x21, 0x7F)) + list(range(0xA1, 0xAD)) + list(range(0xAE, 0x180))
                          + list(range(0x391, 0x3A2)) + list(range(0x3A3, 0x3CA)) + list(range(0x400, 0x460)))
        target = self.report(MSH + "\rNTE|1||" + letters + "\rNTE|2||" + letters[::-1])
        text = squeezed(self.text(target))
        self.assertIn(squeezed("NTE|1||" + letters), text)
        self.assertIn(squeezed("NTE|2||" + letters[::-1]), text)

    def test_shaped_text_copies_as_written(self):
        """Right-to-left scripts and combining marks broken across lines come back from the page as the message
        has them; a report with a character only a colour face draws is still written whole."""
        names = "שלום עולם^مرحبا بالعالم"
        marks = "Cafe\u0301lo" * 60  # wrapped by Pango, hyphens added at its breaks
        greek = "Γειά σου κόσμε " * 20
        segments = [MSH, "PID|1||123||" + names + "||19700101|M", "NTE|1||" + marks, "NTE|2||" + greek]
        text = self.text(self.report("\r".join(segments)))
        self.assertIn(names, text)
        for content in segments[2:]:
            self.assertIn(squeezed(content), squeezed(text))

        target = self.report("\r".join(segments + ["NTE|3||star \u2b50 here"]))
        text = self.text(target)
        for content in segments[2:] + ["5. NTE", "Page 1 of 1"]:
            self.assertIn(squeezed(content), squeezed(text))
        fonts = subprocess.run(["pdffonts", target], capture_output=True, check=True, text=True).stdout
        for row in fonts.splitlines()[2:]:
            self.assertRegex(row, r"\byes\s+(yes|no)\s+(yes|no)\b", row)  # embedded

    def test_empty_message(self):
        target = self.report("\n \n")
        self.assertEqual(self.info(target)["Pages"].strip(), "1")
        text = self.text(target)
        self.assertIn("Segments: 0", text)
        self.assertIn("The message has no segments.", text)
        self.assertIn("Page 1 of 1", text)

    def test_failures_write_nothing(self):
        run = subprocess.run([CLI, "convert", "hl7_to_pdf", self.path("missing.hl7"), self.path("out.pdf")],
                             capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 1)
        self.assertIn(b"tolvane-cli: ", run.stderr)
        run, _ = self.convert(MSH)
        run = subprocess.run([CLI, "convert", "hl7_to_pdf", self.path("in.hl7"), self.path("no/folder/out.pdf")],
                             capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(sorted(os.listdir(self.folder.name)), ["in.hl7", "out.pdf"])

    def test_text_operation_gives_the_sentence(self):
        source = self.path("in.hl7")
        with open(source, "w", encoding="utf-8") as f:
            f.write(MSH + "\nPID|1|\x0b")
        run = subprocess.run([CLI, "convert", "hl7_to_pdf", source], capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stdout.decode(),
                         "PDF file generated with 2 segments. Click 'Save Output' to download as .pdf file.")


if __name__ == "__main__":
    unittest.main()
