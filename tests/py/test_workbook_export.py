"""The workbook export read back by an independent reader, openpyxl, through tolvane-cli."""
import os
import re
import subprocess
import tempfile
import unittest
import zipfile

import openpyxl

CLI = os.environ["TOLVANE_CLI"]

MSH = "MSH|^~\\&|APP|FAC|REC|RFAC|20240101120000||ADT^A01|MSG001|P|2.5"  # 12 fields
PID = "PID|1||123456|"  # 4 fields


def ooxml_text(value):
    """A cell text as spreadsheet programs read it: _xHHHH_ stands for the character HHHH."""
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), value)


class WorkbookExport(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def convert(self, message, name="out.xlsx"):
        source = self.path("in.hl7")
        with open(source, "w", encoding="utf-8", newline="") as f:
            f.write(message)
        target = self.path(name)
        run = subprocess.run([CLI, "convert", "hl7_to_excel", source, target], capture_output=True, timeout=60)
        return run, target

    def workbook(self, message):
        run, target = self.convert(message)
        self.assertEqual(run.returncode, 0, run.stderr.decode())
        return openpyxl.load_workbook(target), target

    def rows(self, sheet):
        return [[cell.value for cell in row] for row in sheet.iter_rows()]

    def test_layout_and_every_value_a_string(self):
        book, _ = self.workbook(MSH + "\r" + PID)
        self.assertEqual(book.sheetnames, ["HL7 Message"])
        sheet = book["HL7 Message"]
        header = ["Segment", "Content", "Description"] + ["Field_%d" % n for n in range(1, 13)]
        self.assertEqual(self.rows(sheet), [
            header,
            ["MSH", MSH, "Message Header"] + [field or None for field in MSH.split("|")],
            ["PID", PID, "Patient Identification", "PID", "1", None, "123456"] + [None] * 8,
        ])
        for row in sheet.iter_rows():
            for cell in row:
                if cell.value is not None:
                    self.assertEqual(cell.data_type, "s", cell.coordinate)
                    self.assertIsInstance(cell.value, str)

    def test_texts_that_look_like_other_values_stay_text(self):
        values = ["123", "0042", "1E5", "=SUM(A1)", "TRUE", "#N/A", "2024-01-01", "12:30", " padded ", "a&b<c>\"",
                  "_x000D_", "tab\there", "Zürich 東京 😀"]
        book, target = self.workbook("ZZZ|" + "|".join(values))
        cells = list(book.active.iter_rows(min_row=2))[0]
        self.assertEqual([ooxml_text(c.value) for c in cells[4:]], values)
        self.assertTrue(all(c.data_type == "s" for c in cells if c.value is not None))
        self.assertIsNone(cells[2].value)  # the empty description is an empty cell
        with zipfile.ZipFile(target) as archive:
            sheet = archive.read("xl/worksheets/sheet1.xml").decode()
        self.assertNotIn("<f>", sheet)
        self.assertNotIn('t="n"', sheet)
        self.assertNotIn('t="b"', sheet)
        self.assertNotIn('t="e"', sheet)

    def test_header_format_and_no_other_settings(self):
        book, _ = self.workbook(MSH)
        sheet = book.active
        for cell in sheet[1]:
            self.assertTrue(cell.font.b, cell.coordinate)
            for side in (cell.border.left, cell.border.right, cell.border.top, cell.border.bottom):
                self.assertEqual(side.style, "thin", cell.coordinate)
            self.assertEqual(cell.alignment.horizontal, "center")
            self.assertEqual(cell.alignment.vertical, "top")
        for cell in sheet[2]:
            self.assertFalse(cell.font.b)
            self.assertIsNone(cell.border.left.style)
        self.assertIsNone(sheet.freeze_panes)
        self.assertIsNone(sheet.auto_filter.ref)
        self.assertTrue(all(d.width in (None, 13) and not d.customWidth for d in sheet.column_dimensions.values()))

    def test_fifty_field_columns_at_most(self):
        wide = "OBX|" + "|".join("v%d" % n for n in range(2, 61))  # 60 fields
        book, _ = self.workbook(wide + "\n" + PID)
        sheet = book.active
        self.assertEqual(sheet.max_column, 3 + 50)
        self.assertEqual(sheet.cell(1, 53).value, "Field_50")
        self.assertEqual(sheet.cell(2, 53).value, "v50")
        self.assertEqual(sheet.cell(2, 2).value, wide)  # all 60 fields stay in the content

    def test_texts_cut_to_32767_characters(self):
        long_field = "x" * 40000
        emoji = "😀" * 33000  # each one character, two UTF-16 units: never split
        book, _ = self.workbook("ZZZ|short|" + long_field + "\nYYY|" + emoji)
        sheet = book.active
        content = "ZZZ|short|" + long_field
        self.assertEqual(sheet["B2"].value, content[:32767])
        self.assertEqual(sheet["E2"].value, "short")
        self.assertEqual(sheet["F2"].value, long_field[:32767])
        self.assertEqual(sheet["B3"].value, ("YYY|" + emoji)[:32767])
        self.assertEqual(sheet["E3"].value, emoji[:32767])

    def test_empty_message_gives_a_sheet_without_cells(self):
        book, target = self.workbook(" \n\r\n ")
        self.assertEqual(book.sheetnames, ["HL7 Message"])
        with zipfile.ZipFile(target) as archive:
            self.assertNotIn("<c ", archive.read("xl/worksheets/sheet1.xml").decode())

    def test_line_without_separator(self):
        book, _ = self.workbook(MSH + "\nFREE TEXT LINE")
        self.assertEqual(self.rows(book.active)[2][:4], ["FREE TEXT LINE", "FREE TEXT LINE", "Unknown segment", None])

    def test_control_character_fails_and_writes_nothing(self):
        for existing in (None, b"an earlier workbook"):
            with self.subTest(existing=existing):
                target = self.path("out.xlsx")
                if existing is not None:
                    with open(target, "wb") as f:
                        f.write(existing)
                run, target = self.convert(MSH + "\nPID|1||12\x0b34\n")
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stdout, b"")
                error = [line for line in run.stderr.decode().splitlines() if line.startswith("tolvane-cli: ")]
                self.assertEqual(len(error), 1, run.stderr)
                self.assertIn("B3", error[0])
                self.assertIn("\\x0B", error[0])
                self.assertIn("PID|1||12\\x0B34", error[0])
                if existing is None:
                    self.assertFalse(os.path.exists(target))
                else:
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), existing)
                self.assertEqual(sorted(os.listdir(self.folder.name)), sorted(["in.hl7"] + ([] if existing is None else ["out.xlsx"])))
                # The text operation refuses it too.
                run = subprocess.run([CLI, "convert", "hl7_to_excel", self.path("in.hl7")], capture_output=True,
                                     timeout=60)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stdout, b"")


if __name__ == "__main__":
    unittest.main()
