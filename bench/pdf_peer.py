#!/usr/bin/python3
"""The message report of tolvane-cli's hl7_to_pdf written by ReportLab, a pure-Python PDF writer, as a
measuring peer for bench_document_export: the same lines, wrapping, headings, fonts (DejaVu, embedded as
subsets with Unicode maps) and US Letter pages, laid out twice like ours (the pages counted, then drawn).

    python3 bench/pdf_peer.py INPUT.hl7 OUTPUT.pdf

Needs ReportLab (Debian: python3-reportlab); it is a benchmark peer only, nothing of Tolvane uses it.
"""
import math
import re
import struct
import sys
import time
import unicodedata

from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

PAGE_WIDTH, PAGE_HEIGHT = 612, 792  # US Letter, in points
MARGIN = 54
FOOTER_FROM_BOTTOM = 30
CONTENT_INDENT = 10
SEGMENT_GAP = 7
HEADING_GAP = 1.5
NAME_LIMIT = 40
LEFT, RIGHT, TOP, BOTTOM = MARGIN, PAGE_WIDTH - MARGIN, MARGIN, PAGE_HEIGHT - MARGIN

TEXT = (0x2D / 255, 0x34 / 255, 0x36 / 255)
ACCENT = (0x6C / 255, 0x5C / 255, 0xE7 / 255)
MUTED = (0x63 / 255, 0x6E / 255, 0x72 / 255)
CODE = (0xE7 / 255, 0x4C / 255, 0x3C / 255)
RULE = (0xB2 / 255, 0xBE / 255, 0xC3 / 255)

FONT_FOLDER = "/usr/share/fonts/truetype/dejavu/"
FACES = {"Sans": "DejaVuSans.ttf", "SansBold": "DejaVuSans-Bold.ttf", "Mono": "DejaVuSansMono.ttf"}

DESCRIPTIONS = {
    "MSH": "Message Header", "EVN": "Event Type", "PID": "Patient Identification",
    "PD1": "Patient Additional Demographic", "PV1": "Patient Visit",
    "PV2": "Patient Visit - Additional Information", "DB1": "Disability Information",
    "OBX": "Observation/Result", "AL1": "Allergy Information", "DG1": "Diagnosis Information",
    "DRG": "Diagnosis Related Group", "PR1": "Procedures", "GT1": "Guarantor",
    "NK1": "Next of Kin / Associated Parties", "ACC": "Accident Information", "UB1": "UB82 Data",
    "UB2": "UB92 Data", "PDA": "Patient Death and Autopsy", "Zxx": "User-defined Segment",
}
HL7_SPACE = "\t\n\x0b\x0c\r\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007" \
            "\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000"


def hhea_metrics(path):
    """Ascender, descender and line gap of a TrueType face in em units, from its hhea and head tables."""
    with open(path, "rb") as f:
        data = f.read()
    tables = {}
    for i in range(struct.unpack(">H", data[4:6])[0]):
        tag, _, offset, _ = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
        tables[tag] = offset
    units = struct.unpack(">H", data[tables[b"head"] + 18:tables[b"head"] + 20])[0]
    ascender, descender, gap = struct.unpack(">hhh", data[tables[b"hhea"] + 4:tables[b"hhea"] + 10])
    return ascender / units, -descender / units, gap / units


class Font:
    """A face at a size with the line metrics Pango gives the report: the hhea ascender and line spacing,
    and the advance of a digit in whole points."""

    def __init__(self, name, size):
        self.name, self.size = name, size
        ascender, descender, gap = hhea_metrics(FONT_FOLDER + FACES[name])
        self.ascent = ascender * size
        self.height = (ascender + descender + gap) * size
        self.cell = round(pdfmetrics.stringWidth("0", name, size))

    def width(self, text):
        return pdfmetrics.stringWidth(text, self.name, self.size)


def segments_of(message):
    """(name, description, content) per line, named as tolvane's parser names them."""
    records = []
    for line in re.split(r"\r\n|\r|\n", message.strip(HL7_SPACE)):
        if not line.strip(HL7_SPACE):
            continue
        if len(line) > 3 and line[3] == "|":
            name = line[:3]
        else:
            first = line.find("|")
            name = line[:first] if first > 0 else None
        if name is None:
            records.append((line, "Unknown segment", line))
        else:
            records.append((name, DESCRIPTIONS.get(name, ""), line))
    return records


def msh_field(records, index):
    for name, _, content in records:
        if name == "MSH":
            fields = content.split("|")
            return fields[index] if index < len(fields) and fields[index] else None
    return None


def shown_by_code(c):
    o = ord(c)
    if o < 0x20 or 0x7F <= o <= 0x9F or o >= 0x10000:
        return True
    if o < 0x7F:
        return False
    return unicodedata.category(c) in ("Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp")


def code_of(c):
    o = ord(c)
    return "\\x%02X" % o if o < 0x100 else "\\u%04X" % o if o < 0x10000 else "\\U%08X" % o


def display_runs(text):
    """The text as drawn: (string, is_code) runs, codes in place of what is not drawn."""
    runs, plain = [], []
    for c in text:
        if shown_by_code(c):
            if plain:
                runs.append(("".join(plain), False))
                plain = []
            runs.append((code_of(c), True))
        else:
            plain.append(c)
    if plain:
        runs.append(("".join(plain), False))
    return runs


class Report:
    def __init__(self, records, message_type, version):
        self.records = records
        self.title, self.info = Font("SansBold", 16), Font("Sans", 10)
        self.footer, self.heading = Font("Sans", 8), Font("SansBold", 9)
        self.content = Font("Mono", 8)
        self.info_lines = ["Message type: %s" % (message_type or "not given"),
                           "Version: %s" % (version or "not given"), "Segments: %d" % len(records)]
        self.width = RIGHT - LEFT - CONTENT_INDENT
        self.per_line = max(1, math.floor(self.width / self.content.cell))

    def wrapped(self, text):
        """Lines of (string, is_code) runs: plain ASCII broken by count, anything else where the next
        character would pass the width (any character may end a line)."""
        if all(" " <= c <= "~" for c in text):
            return [[(text[at:at + self.per_line], False)] for at in range(0, len(text), self.per_line)]
        lines, line, used = [], [], 0.0
        for run, is_code in display_runs(text):
            for piece in [run] if is_code else run:
                w = self.content.width(piece)
                if line and used + w > self.width:
                    lines.append(line)
                    line, used = [], 0.0
                if line and not is_code and not line[-1][1]:
                    line[-1] = (line[-1][0] + piece, False)
                else:
                    line.append((piece, is_code))
                used += w
        if line:
            lines.append(line)
        return lines

    def run(self, c, total):
        self.c, self.total, self.page = c, total, 0
        self.start_page()
        self.short_line(self.title, TEXT, "HL7 Message Report", LEFT)
        self.y += 4
        for line in self.info_lines:
            self.short_line(self.info, TEXT, line, LEFT)
        self.y += 5
        if c:
            c.setStrokeColorRGB(*RULE)
            c.setLineWidth(0.75)
            c.line(LEFT, PAGE_HEIGHT - self.y, RIGHT, PAGE_HEIGHT - self.y)
        self.y += 4
        if not self.records:
            self.short_line(self.info, MUTED, "The message has no segments.", LEFT)
        heading_height = self.heading.height + HEADING_GAP
        content = self.content
        for number, record in enumerate(self.records, 1):
            lines = self.wrapped(record[2])
            needed = heading_height + (content.height if lines else 0)
            if self.y + SEGMENT_GAP + needed > BOTTOM:
                self.start_page()
            else:
                self.y += SEGMENT_GAP
            self.heading_line(number, record, False)
            for line in lines:
                if self.y + content.height > BOTTOM:
                    self.start_page()
                    self.heading_line(number, record, True)
                if c:
                    x = LEFT + CONTENT_INDENT
                    baseline = PAGE_HEIGHT - (self.y + content.ascent)
                    c.setFont(content.name, content.size)
                    for piece, is_code in line:
                        c.setFillColorRGB(*(CODE if is_code else TEXT))
                        c.drawString(x, baseline, piece)
                        if len(line) > 1:
                            x += content.width(piece)
                self.y += content.height
        self.finish_page()
        return self.page

    def heading_line(self, number, record, continued):
        if self.c:
            name, description, _ = record
            label = "%d. " % number + (name[:NAME_LIMIT] + "\u2026" if len(name) > NAME_LIMIT else name)
            if continued:
                label += " (continued)"
            elif description:
                label += " \u2014 " + description
            self.short_line(self.heading, ACCENT, label, LEFT)
            self.y -= self.heading.height
        self.y += self.heading.height + HEADING_GAP

    def short_line(self, font, colour, text, x):
        """One line, cut with an ellipsis at the right margin."""
        if self.c:
            if font.width(text) > RIGHT - x:
                while text and font.width(text + "\u2026") > RIGHT - x:
                    text = text[:-1]
                text += "\u2026"
            self.c.setFont(font.name, font.size)
            self.c.setFillColorRGB(*colour)
            self.c.drawString(x, PAGE_HEIGHT - (self.y + font.ascent), text)
        self.y += font.height

    def start_page(self):
        self.finish_page()
        self.page += 1
        self.y = TOP

    def finish_page(self):
        if not self.c or self.page == 0:
            return
        text = "Page %d of %d" % (self.page, self.total)
        self.c.setFont(self.footer.name, self.footer.size)
        self.c.setFillColorRGB(*MUTED)
        self.c.drawString((LEFT + RIGHT - self.footer.width(text)) / 2, FOOTER_FROM_BOTTOM, text)
        self.c.showPage()


def write_report(source, target):
    for name, file in FACES.items():
        pdfmetrics.registerFont(TTFont(name, FONT_FOLDER + file))
    with open(source, encoding="utf-8") as f:
        message = f.read()
    if message.startswith("\ufeff"):
        message = message[1:]
    records = segments_of(message)
    report = Report(records, msh_field(records, 8), msh_field(records, 11))
    pages = report.run(None, 0)
    c = canvas.Canvas(target, pagesize=(PAGE_WIDTH, PAGE_HEIGHT), pageCompression=1)
    c.setTitle("HL7 Message Report")
    c.setCreator("pdf_peer")
    report.run(c, pages)
    c.save()
    return pages


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    start = time.perf_counter()
    pages = write_report(sys.argv[1], sys.argv[2])
    print("%d pages in %.3f s" % (pages, time.perf_counter() - start))
