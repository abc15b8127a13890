#!/usr/bin/python3
"""Writes the import fixtures with programs other than ours: openpyxl and xlwt for workbooks, Python's csv,
json and zipfile modules for the rest. Run it from anywhere; the files land beside this script.
Needs Debian's python3-openpyxl and python3-xlwt (the latter only to rewrite legacy_*.xls)."""

import csv
import datetime
import io
import json
import os
import re
import struct
import zipfile

import openpyxl

HERE = os.path.dirname(os.path.abspath(__file__))


def path(name):
    return os.path.join(HERE, name)


def save(workbook, name):
    workbook.save(path(name))


def rewrite_parts(name, replacements):
    """Rewrites parts of a workbook that openpyxl wrote, for cell forms openpyxl cannot write itself."""
    with zipfile.ZipFile(path(name)) as source:
        parts = {info.filename: source.read(info.filename) for info in source.infolist()}
    for part, text in replacements.items():
        parts[part] = text.encode("utf-8")
    with zipfile.ZipFile(path(name), "w", zipfile.ZIP_DEFLATED) as target:
        for part, data in parts.items():
            target.writestr(part, data)


def segment_sheet():
    workbook = openpyxl.Workbook()
    other = workbook.active
    other.title = "Ignored"
    other.append(["Segment", "Content"])
    other.append(["XXX", "XXX|from the second sheet"])
    sheet = workbook.create_sheet("Messages", 0)  # first in workbook order, written after "Ignored"
    sheet.append(["Segment", "Content", "Description"])
    sheet.append(["MSH", "MSH|^~\\&|LAB|HOSP|||20240102||ORU^R01|1|P|2.5", "Message Header"])
    sheet.append(["PID", "PID|1||123^^^MR||Ünal^Zoë", "Patient Identification"])
    sheet.append(["NTE", "   ", "spaces only"])
    sheet.append(["OBX", None, "no content"])
    sheet.append([None, "ZZZ|no segment name", None])
    sheet.append(["OBX", 42, "a number as content"])
    save(workbook, "segment_sheet.xlsx")


def field_sheet():
    workbook = openpyxl.Workbook()
    sheet = workbook.active
    sheet.title = "Fields"
    sheet.append(["Field_1", "Field_2", "Note", "Field_3", "Field_4", None, "Field_5"])
    sheet.append(["PID", "1", "ignored column", None, "123"])
    sheet.append(["OBX", 7, None, 1.5, True, None, datetime.datetime(2024, 1, 2)])
    sheet.append(["NTE", "007", None, "   ", "#N/A", None, "NULL"])
    sheet.append([None, "starts empty"])
    sheet.append(["  ", "   "])
    sheet.append([None, None, "only the note"])
    sheet.append(["EVN", None, None, None, False])
    save(workbook, "field_sheet.xlsx")


def number_header():
    for name, rows in (("number_header.xlsx", [["PID", "1"]]), ("number_header_no_rows.xlsx", [])):
        workbook = openpyxl.Workbook()
        sheet = workbook.active
        sheet.append(["Field_1", 5])
        for row in rows:
            sheet.append(row)
        save(workbook, name)


def inline_and_rich_text():
    """Inline strings, rich-text runs with a phonetic run, a formula's cached value, a formula string and
    cells placed by reference with a gap: forms that openpyxl reads but does not write, so its sheet and
    string parts are rewritten."""
    workbook = openpyxl.Workbook()
    sheet = workbook.active
    sheet.title = "Inline"
    sheet["A1"] = "Field_1"
    workbook.create_sheet("Second")["A1"] = "Segment"
    save(workbook, "inline_strings.xlsx")
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    sheet_xml = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        f'<worksheet xmlns="{main}"><sheetData>'
        '<row r="2"><c r="A2" t="inlineStr"><is><t>Field_1</t></is></c>'
        '<c r="B2" t="inlineStr"><is><r><rPr><b/></rPr><t>Field_</t></r><r><t>2</t></r></is></c>'
        '<c r="C2" t="inlineStr"><is><t>Field_3</t></is></c>'
        '<c r="D2" t="s"><v>0</v></c></row>'
        '<row r="4"><c r="A4" t="inlineStr"><is><t xml:space="preserve">PID</t></is></c>'
        '<c r="C4" t="s"><v>1</v></c>'
        '<c r="D4"><f>1+1</f><v>2</v></c></row>'
        '<row r="5"><c r="A5" t="str"><f>"OB"&amp;"X"</f><v>OBX</v></c>'
        '<c r="B5" t="e"><f>NA()</f><v>#N/A</v></c>'
        '<c r="C5" s="0"/><c r="D5" t="b"><v>0</v></c></row>'
        '</sheetData></worksheet>'
    )
    strings_xml = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        f'<sst xmlns="{main}" count="2" uniqueCount="2">'
        '<si><t>Field_4</t></si>'
        '<si><r><rPr><i/></rPr><t>12</t></r><r><t xml:space="preserve">3 </t></r>'
        '<rPh sb="0" eb="1"><t>phonetic, not read</t></rPh><phoneticPr fontId="1"/></si>'
        '</sst>'
    )
    with zipfile.ZipFile(path("inline_strings.xlsx")) as source:
        names = source.namelist()
        rels = source.read("xl/_rels/workbook.xml.rels").decode()
        types = source.read("[Content_Types].xml").decode()
    replacements = {"xl/worksheets/sheet1.xml": sheet_xml, "xl/sharedStrings.xml": strings_xml}
    if "xl/sharedStrings.xml" not in names:
        rels = rels.replace(
            "</Relationships>",
            '<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
            'sharedStrings" Target="sharedStrings.xml"/></Relationships>')
        types = types.replace(
            "</Types>",
            '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-'
            'officedocument.spreadsheetml.sharedStrings+xml"/></Types>')
        replacements["xl/_rels/workbook.xml.rels"] = rels
        replacements["[Content_Types].xml"] = types
    rewrite_parts("inline_strings.xlsx", replacements)


def legacy_xls():
    import xlwt

    workbook = xlwt.Workbook(encoding="utf-8")
    sheet = workbook.add_sheet("Messages")
    for row, values in enumerate([["Segment", "Content"],
                                  ["MSH", "MSH|^~\\&|OLD|SYS|||20240102||ADT^A01|9|P|2.3"],
                                  ["PID", "PID|1||987^^^MR||Müller^Jörg"],
                                  ["NTE", None],
                                  ["ZBM", "\ufeffZBM|begins with a byte-order mark"]]):
        for column, value in enumerate(values):
            if value is not None:
                sheet.write(row, column, value)
    workbook.add_sheet("Ignored").write(0, 0, "Segment")
    workbook.save(path("legacy_segments.xls"))

    workbook = xlwt.Workbook(encoding="utf-8")
    sheet = workbook.add_sheet("Fields")
    date_style = xlwt.easyxf(num_format_str="YYYY-MM-DD")
    rows = [["Field_1", "Field_2", "Field_3", "Field_4"],
            ["PID", 1, None, "123"],
            ["OBX", 1.5, datetime.date(2024, 1, 2), "007"]]
    for row, values in enumerate(rows):
        for column, value in enumerate(values):
            if value is None:
                continue
            if isinstance(value, datetime.date):
                sheet.write(row, column, value, date_style)
            else:
                sheet.write(row, column, value)
    workbook.save(path("legacy_fields.xls"))


def minimal_xlsx(name, sheet_bytes, compression):
    """A workbook whose one sheet part is sheet_bytes, stored with the given zip method."""
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    parts = {
        "[Content_Types].xml": '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/'
                               '2006/content-types"/>',
        "_rels/.rels": '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/'
                       f'2006/relationships"><Relationship Id="rId1" Type="{rel}/officeDocument" '
                       'Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": f'<?xml version="1.0"?><workbook xmlns="{main}" xmlns:r="{rel}"><sheets>'
                           '<sheet name="Bomb" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats'
                                      f'.org/package/2006/relationships"><Relationship Id="rId1" Type="{rel}/'
                                      'worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
    }
    with zipfile.ZipFile(path(name), "w", zipfile.ZIP_DEFLATED) as archive:
        for part, text in parts.items():
            archive.writestr(part, text)
        info = zipfile.ZipInfo("xl/worksheets/sheet1.xml", date_time=(2024, 1, 2, 0, 0, 0))
        info.compress_type = compression
        with archive.open(info, "w") as member:
            for chunk in sheet_bytes:
                member.write(chunk)


def sheet_of_spaces(total):
    yield b'<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">' \
          b'<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>Segment</t></is></c></row>'
    block = b" " * (1 << 20)
    for _ in range(total // len(block)):
        yield block
    yield b"</sheetData></worksheet>"


def understate_sizes(name, part):
    """Rewrites the sizes that the zip headers declare for one part to 1 KiB, as a forged archive would,
    so only the bytes actually inflated can tell."""
    data = bytearray(open(path(name), "rb").read())
    encoded = part.encode()
    for signature, size_offset, name_length_offset, name_offset in ((b"PK\x03\x04", 22, 26, 30),
                                                                    (b"PK\x01\x02", 24, 28, 46)):
        for match in re.finditer(re.escape(signature), data):
            start = match.start()
            name_length = struct.unpack_from("<H", data, start + name_length_offset)[0]
            if bytes(data[start + name_offset:start + name_offset + name_length]) == encoded:
                struct.pack_into("<I", data, start + size_offset, 1024)
    open(path(name), "wb").write(bytes(data))


def not_workbooks():
    with zipfile.ZipFile(path("zip_without_workbook.xlsx"), "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("notes.txt", "a zip archive, but no workbook in it")
    open(path("plain_text.xlsx"), "w").write("Segment,Content\nPID,PID|1\n")


def bombs():
    # 1.5 GiB of white space inside sheetData, in a few kilobytes: bzip2 packs runs tightly.
    minimal_xlsx("zip_bomb.xlsx", sheet_of_spaces(3 << 29), zipfile.ZIP_BZIP2)
    minimal_xlsx("zip_bomb_forged_size.xlsx", sheet_of_spaces(3 << 29), zipfile.ZIP_BZIP2)
    understate_sizes("zip_bomb_forged_size.xlsx", "xl/worksheets/sheet1.xml")
    laughs = ['<?xml version="1.0"?>', "<!DOCTYPE HL7Message [", ' <!ENTITY lol0 "lol">']
    for level in range(1, 10):
        laughs.append(f' <!ENTITY lol{level} "' + f"&lol{level - 1};" * 10 + '">')
    laughs += ["]>", "<HL7Message><PID>&lol9;</PID></HL7Message>", ""]
    open(path("billion_laughs.xml"), "w").write("\n".join(laughs))
    open(path("external_entity.xml"), "w").write(
        '<?xml version="1.0"?>\n<!DOCTYPE HL7Message [\n <!ENTITY host SYSTEM "file:///etc/hostname">\n]>\n'
        "<HL7Message><PID>PID|1||&host;</PID></HL7Message>\n")
    open(path("external_dtd.xml"), "w").write(
        '<?xml version="1.0"?>\n<!DOCTYPE HL7Message SYSTEM "file:///etc/hostname">\n'
        "<HL7Message><PID>PID|1||123</PID></HL7Message>\n")


def text_files():
    # A spreadsheet program's CSV: byte-order mark, CR LF rows, a quoted value spanning two lines.
    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\r\n")
    writer.writerow(["Segment", "Content"])
    writer.writerow(["MSH", "MSH|^~\\&|APP|FAC|||20240102||ADT^A01|1|P|2.5"])
    writer.writerow(["NTE", "NTE|1||first line\r\nsecond line, with \"quotes\""])
    writer.writerow(["PID", "PID|1||007"])
    open(path("spreadsheet.csv"), "w", encoding="utf-8-sig", newline="").write(buffer.getvalue())

    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\n")
    writer.writerow(["a", "b", "c", "d"])
    writer.writerow(["PID", "1", "", "123"])
    writer.writerow(["", "", "", ""])
    writer.writerow(["OBX", "1.50", "1e5", "NA"])
    open(path("no_segment_column.csv"), "w", encoding="utf-8", newline="").write(buffer.getvalue())

    json.dump({"MSH": "MSH|^~\\&|APP|FAC", "count": 2, "PID": "PID|1||123\nsecond line", "blank": "  "},
              open(path("members.json"), "w"), ensure_ascii=True)
    json.dump({"segments": [{"name": "MSH", "content": "MSH|^~\\&|A"}, {"content": None}, {"content": 0.0},
                            {"content": []}, {"content": "  "}, {"content": "PID|1"}]},
              open(path("segments.json"), "w"), indent=4)

    import xml.etree.ElementTree as tree
    root = tree.Element("HL7Message", {"type": "ADT^A01"})
    msh = tree.SubElement(root, "MSH", {"description": "Message Header"})
    msh.text = "\n   MSH|^~\\&|APP|FAC\n   "
    pid = tree.SubElement(root, "PID")
    for number, value in ((1, "PID"), (2, "1"), (4, "123"), (6, "  ")):
        tree.SubElement(pid, f"Field_{number}").text = value
    tree.SubElement(root, "NTE")
    tree.ElementTree(root).write(path("etree.xml"), encoding="ISO-8859-1", xml_declaration=True)
    # Latin-1 bytes under a Latin-1 declaration
    root = tree.Element("Message")
    tree.SubElement(root, "PID").text = "PID|1||123||Müller"
    tree.ElementTree(root).write(path("latin1.xml"), encoding="ISO-8859-1", xml_declaration=True)


if __name__ == "__main__":
    segment_sheet()
    field_sheet()
    number_header()
    inline_and_rich_text()
    legacy_xls()
    not_workbooks()
    bombs()
    text_files()
