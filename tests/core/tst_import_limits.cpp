// The imports' limits at their boundary: one step under is read, one step over is refused with a sentence
// that names the limit. Workbooks are built here as zip archives, byte by byte, so that entry counts and
// compression ratios are exactly what each case needs.
#include "core/conversion/csv_reader.h"
#include "core/conversion/file_converter.h"
#include "core/conversion/import_limits.h"
#include "core/conversion/imports.h"
#include "core/conversion/xlsx_reader.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <array>

using namespace Qt::StringLiterals;

namespace {

quint32 crc32(const QByteArray& data)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : data)
        c = table[(c ^ quint8(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Raw deflate data: qCompress gives a length, a zlib header, the deflate stream and a checksum.
QByteArray deflate(const QByteArray& data)
{
    const QByteArray z = qCompress(data, 9);
    return z.mid(6, z.size() - 10);
}

// A zip archive of stored or deflated entries.
class ZipWriter
{
public:
    void add(const QByteArray& name, const QByteArray& data, bool compress = true)
    {
        const QByteArray stored = compress ? deflate(data) : data;
        const quint16 method = compress ? 8 : 0;
        const quint32 crc = crc32(data);
        QByteArray local;
        put32(local, 0x04034b50);
        put16(local, 20);
        put16(local, 0);
        put16(local, method);
        put16(local, 0);
        put16(local, 0x21);
        put32(local, crc);
        put32(local, quint32(stored.size()));
        put32(local, quint32(data.size()));
        put16(local, quint16(name.size()));
        put16(local, 0);
        local += name;
        QByteArray entry;
        put32(entry, 0x02014b50);
        put16(entry, 20);
        put16(entry, 20);
        put16(entry, 0);
        put16(entry, method);
        put16(entry, 0);
        put16(entry, 0x21);
        put32(entry, crc);
        put32(entry, quint32(stored.size()));
        put32(entry, quint32(data.size()));
        put16(entry, quint16(name.size()));
        put16(entry, 0);
        put16(entry, 0);
        put16(entry, 0);
        put16(entry, 0);
        put32(entry, 0);
        put32(entry, quint32(body.size()));
        entry += name;
        body += local + stored;
        directory += entry;
        ++entries;
    }

    QByteArray finish() const
    {
        QByteArray end;
        put32(end, 0x06054b50);
        put16(end, 0);
        put16(end, 0);
        put16(end, quint16(entries));
        put16(end, quint16(entries));
        put32(end, quint32(directory.size()));
        put32(end, quint32(body.size()));
        put16(end, 0);
        return body + directory + end;
    }

    qint64 entries = 0;

private:
    QByteArray body;
    QByteArray directory;

    static void put16(QByteArray& out, quint16 v)
    {
        out += char(v & 0xFF);
        out += char(v >> 8);
    }
    static void put32(QByteArray& out, quint32 v)
    {
        put16(out, quint16(v & 0xFFFF));
        put16(out, quint16(v >> 16));
    }
};

const QByteArray MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const QByteArray REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

QByteArray inline_cell(const QByteArray& reference, const QByteArray& text)
{
    return "<c r=\"" + reference + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// A workbook of one sheet of the given rows (the markup inside <sheetData>).
QByteArray workbook_of_rows(const QByteArray& rows)
{
    ZipWriter zip;
    zip.add("[Content_Types].xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
    zip.add("xl/workbook.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + MAIN_NS
                                   + "\" xmlns:r=\"" + REL_NS
                                   + "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
    zip.add("xl/_rels/workbook.xml.rels",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
            "Type=\"" + REL_NS + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
    zip.add("xl/worksheets/sheet1.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + MAIN_NS
                                            + "\"><sheetData>" + rows + "</sheetData></worksheet>");
    return zip.finish();
}

QByteArray column_letters(qsizetype column)
{
    QByteArray letters;
    for (qsizetype n = column + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(char('A' + (n - 1) % 26));
    return letters;
}

// `count` attributes on one element.
QByteArray attributes(qsizetype count)
{
    QByteArray text;
    for (qsizetype i = 0; i < count; ++i)
        text += " a" + QByteArray::number(i) + "=\"" + QByteArray::number(i) + "\"";
    return text;
}

// A workbook of one sheet whose rows are Segment/Content and MSH/MSH|x, with `padding` inside the sheet
// part before its data and `fillers` further entries that are never read; the sheet stored, not deflated,
// when `stored_sheet`.
QByteArray workbook(const QByteArray& padding, qint64 fillers, bool stored_sheet = false)
{
    ZipWriter zip;
    zip.add("[Content_Types].xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
    zip.add("_rels/.rels",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
            "Type=\"" + REL_NS + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    zip.add("xl/workbook.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + MAIN_NS
                                   + "\" xmlns:r=\"" + REL_NS
                                   + "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
    zip.add("xl/_rels/workbook.xml.rels",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
            "Type=\"" + REL_NS + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
    zip.add("xl/worksheets/sheet1.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + MAIN_NS + "\">" + padding
                + "<sheetData><row r=\"1\">" + inline_cell("A1", "Segment") + inline_cell("B1", "Content")
                + "</row><row r=\"2\">" + inline_cell("A2", "MSH") + inline_cell("B2", "MSH|x")
                + "</row></sheetData></worksheet>",
            !stored_sheet);
    for (qint64 n = 0; n < fillers; ++n)
        zip.add("filler/" + QByteArray::number(n), QByteArray(), false);
    return zip.finish();
}

// An XML comment of `size` bytes whose deflated size makes the sheet part inflate by about `ratio` times.
QByteArray padding_with_ratio(qsizetype size, double ratio)
{
    QRandomGenerator random(5);
    qsizetype noise = qsizetype(double(size) / ratio); // random hex compresses to about half a byte each
    for (int attempt = 0; attempt < 8; ++attempt) {
        QByteArray body(size - 7 - noise, 'a');
        for (qsizetype i = 0; i < noise; ++i)
            body += "0123456789abcdef"[random.bounded(16)];
        const QByteArray padding = "<!--" + body + "-->";
        const double got = double(padding.size()) / double(deflate(padding).size());
        if (std::abs(got - ratio) / ratio < 0.01)
            return padding;
        noise = qsizetype(double(noise) * got / ratio);
    }
    return {};
}

} // namespace

class TestImportLimits : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    FileConverter converter;

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    // One step under gives the message, one step over the error sentence naming the limit.
    void check_boundary(const ImportResult& under, const ImportResult& over, const QString& error_start,
                        const QString& named)
    {
        QVERIFY2(under.has_message, qPrintable(under.text));
        QCOMPARE(under.text, u"MSH|x"_s);
        QVERIFY(!over.has_message);
        QVERIFY2(over.text.startsWith(error_start) && over.text.contains(named), qPrintable(over.text));
    }

private slots:
    void json_nesting_depth();
    void xml_nesting_depth();
    void xml_entities();
    void csv_column_count();
    void xlsx_entry_count();
    void xlsx_compression_ratio();
    void xlsx_checksum();
    void field_gap_data();
    void field_gap();
    void message_size_data();
    void message_size();
    void xml_attribute_count();
    void xlsx_attribute_count();
};

void TestImportLimits::json_nesting_depth()
{
    // The top object, "segments" and its element are three levels; the arrays inside "deep" the rest.
    const auto document = [](int depth) {
        const QByteArray arrays(depth - 3, '[');
        const QByteArray closes(depth - 3, ']');
        return "{\"segments\": [{\"content\": \"MSH|x\", \"deep\": " + arrays + closes + "}]}";
    };
    const int limit = FileConverter::MAX_JSON_DEPTH;
    check_boundary(converter.json_to_hl7_string(write(u"under.json"_s, document(limit))),
                   converter.json_to_hl7_string(write(u"over.json"_s, document(limit + 1))),
                   u"Error reading JSON file: "_s, u"deeper than %1 levels"_s.arg(limit));
}

void TestImportLimits::xml_nesting_depth()
{
    // The root and its child are two levels; the elements inside the child the rest.
    const auto document = [](qsizetype depth) {
        QByteArray inner;
        for (qsizetype i = 2; i < depth; ++i)
            inner += "<a>";
        for (qsizetype i = 2; i < depth; ++i)
            inner += "</a>";
        return "<HL7Message><MSH>MSH|x" + inner + "</MSH></HL7Message>";
    };
    const qsizetype limit = FileConverter::MAX_XML_DEPTH;
    check_boundary(converter.xml_to_hl7_string(write(u"under.xml"_s, document(limit))),
                   converter.xml_to_hl7_string(write(u"over.xml"_s, document(limit + 1))),
                   u"Error parsing XML: "_s, u"deeper than %1 levels"_s.arg(limit));
}

// No declared entity is ever expanded, however small: the expansion limit is never even approached. The
// predefined entities and character references, which cannot grow, are read in any number.
void TestImportLimits::xml_entities()
{
    QByteArray many;
    for (int i = 0; i < FileConverter::XML_ENTITY_EXPANSION_LIMIT + 1; ++i)
        many += "&amp;&#x41;";
    const ImportResult plain = converter.xml_to_hl7_string(
        write(u"predefined.xml"_s, "<HL7Message><MSH>MSH|" + many + "</MSH></HL7Message>"));
    QVERIFY(plain.has_message);
    QCOMPARE(plain.text.size(), 4 + 2 * (FileConverter::XML_ENTITY_EXPANSION_LIMIT + 1));

    const QByteArray one = "<!DOCTYPE HL7Message [<!ENTITY e \"x\">]><HL7Message><MSH>MSH|&e;</MSH></HL7Message>";
    QByteArray laughs = "<!DOCTYPE HL7Message [<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY l" + QByteArray::number(i) + " \"" + QByteArray("&l").append(QByteArray::number(i - 1)).append(";").repeated(10) + "\">";
    laughs += "]><HL7Message><MSH>MSH|&l9;</MSH></HL7Message>";
    for (const QByteArray& document : {one, laughs}) {
        const ImportResult result = converter.xml_to_hl7_string(write(u"entity.xml"_s, document));
        QVERIFY(!result.has_message);
        QVERIFY2(result.text.startsWith(u"Error parsing XML: "_s) && result.text.contains(u"entit"_s),
                 qPrintable(result.text));
    }
}

void TestImportLimits::csv_column_count()
{
    const auto table = [](qsizetype columns) {
        QByteArray header = "Segment,Content";
        QByteArray row = "MSH,MSH|x";
        for (qsizetype i = 2; i < columns; ++i) {
            header += ",c" + QByteArray::number(i);
            row += ",";
        }
        return header + "\n" + row + "\n";
    };
    const qsizetype limit = CsvReader::MAX_COLUMNS;
    check_boundary(converter.csv_to_hl7_string(write(u"under.csv"_s, table(limit))),
                   converter.csv_to_hl7_string(write(u"over.csv"_s, table(limit + 1))),
                   u"Error reading CSV file: "_s, u"more than %1 values"_s.arg(limit));
}

void TestImportLimits::xlsx_entry_count()
{
    const qint64 limit = XlsxReader::MAX_ENTRIES;
    const qint64 parts = 5; // the parts of workbook(), fillers aside
    check_boundary(converter.excel_to_hl7_string(write(u"under.xlsx"_s, workbook({}, limit - parts))),
                   converter.excel_to_hl7_string(write(u"over.xlsx"_s, workbook({}, limit - parts + 1))),
                   u"Error reading Excel file: "_s, u"more than the %1"_s.arg(limit));
}

// A part of a few MiB that inflates by just under and just over the ratio allowed.
void TestImportLimits::xlsx_compression_ratio()
{
    const double limit = double(XlsxReader::MAX_COMPRESSION_RATIO);
    const qsizetype size = qsizetype(XlsxReader::RATIO_CHECK_FLOOR) + (qsizetype(1) << 20);
    const QByteArray under = padding_with_ratio(size, limit * 0.96);
    const QByteArray over = padding_with_ratio(size, limit * 1.04);
    QVERIFY(!under.isEmpty() && !over.isEmpty());
    check_boundary(converter.excel_to_hl7_string(write(u"under_ratio.xlsx"_s, workbook(under, 0))),
                   converter.excel_to_hl7_string(write(u"over_ratio.xlsx"_s, workbook(over, 0))),
                   u"Error reading Excel file: "_s,
                   u"more than %1 times its compressed size"_s.arg(XlsxReader::MAX_COMPRESSION_RATIO));
}

// A sheet whose bytes changed after its checksum was taken is refused, never read as it stands: a stored
// part inflates without complaint, so only the checksum tells.
void TestImportLimits::xlsx_checksum()
{
    const QByteArray sound = workbook({}, 0, true);
    QByteArray changed = sound;
    const qsizetype at = changed.indexOf("MSH|x");
    QVERIFY(at > 0);
    changed[at + 4] = 'y';
    QCOMPARE(converter.excel_to_hl7_string(write(u"sound.xlsx"_s, sound)).text, u"MSH|x"_s);
    const ImportResult result = converter.excel_to_hl7_string(write(u"changed.xlsx"_s, changed));
    QVERIFY(!result.has_message);
    QCOMPARE(result.text, u"Error reading Excel file: part xl/worksheets/sheet1.xml does not match its checksum "
                          "(CRC-32): the workbook is damaged"_s);
}

void TestImportLimits::field_gap_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("xml Field_ numbers") << u"xml"_s;
    QTest::newRow("xlsx cell columns") << u"xlsx"_s;
}

// A gap in the Field_ numbers or between the cells of a row costs the file nothing but one empty field
// each: a segment may open MAX_FIELD_GAP of them, one more is refused.
void TestImportLimits::field_gap()
{
    QFETCH(QString, format);
    const qsizetype limit = MAX_FIELD_GAP;
    const auto document = [&](qsizetype gap) {
        const qsizetype last = gap + 2; // Field_1, then Field_{gap + 2}
        if (format == u"xml")
            return "<HL7Message><PID><Field_1>PID</Field_1><Field_" + QByteArray::number(last) + ">x</Field_"
                + QByteArray::number(last) + "></PID></HL7Message>";
        QByteArray header = "<row r=\"1\">";
        for (qsizetype n = 0; n < last; ++n)
            header += inline_cell(column_letters(n) + "1", "Field_" + QByteArray::number(n + 1));
        return workbook_of_rows(header + "</row><row r=\"2\">" + inline_cell("A2", "PID")
                                + inline_cell(column_letters(last - 1) + "2", "x") + "</row>");
    };
    const auto import = [&](const QString& name, const QByteArray& bytes) {
        const QString path = write(name + u'.' + format, bytes);
        return format == u"xml" ? converter.xml_to_hl7_string(path) : converter.excel_to_hl7_string(path);
    };
    const ImportResult under = import(u"under_gap"_s, document(limit));
    QVERIFY2(under.has_message, qPrintable(under.text));
    QCOMPARE(under.text, u"PID"_s + QString(limit + 1, u'|') + u"x"_s);
    const ImportResult over = import(u"over_gap"_s, document(limit + 1));
    QVERIFY(!over.has_message);
    QVERIFY2(over.text.contains(u"would open %1 empty fields in its segment, more than the %2 a segment may have"_s
                                    .arg(limit + 1)
                                    .arg(limit)),
             qPrintable(over.text));
    // The amplifying file: a small document whose every element asks for 65,535 empty fields.
    if (format == u"xml") {
        const QByteArray element = "<A><Field_65536>x</Field_65536></A>";
        const ImportResult amplified = import(u"amplified"_s, "<HL7Message>" + element.repeated(10000) + "</HL7Message>");
        QVERIFY2(!amplified.has_message && amplified.text.contains(u"empty fields"_s), qPrintable(amplified.text));
    }
}

void TestImportLimits::message_size_data()
{
    QTest::addColumn<QString>("format");
    for (const char* format : {"xlsx", "csv", "json", "xml"})
        QTest::newRow(format) << QString::fromLatin1(format);
}

// The message an import builds stops at its limit: 2,000 rows of one 1,000-character segment, a few KiB
// of workbook, give 2,001,999 characters, read under a limit of exactly that and refused under one less,
// before the last segment is added. The limits are given here; the imports' own is MAX_IMPORT_MESSAGE.
void TestImportLimits::message_size()
{
    QFETCH(QString, format);
    const QByteArray content = "OBX|1|TX|||" + QByteArray(989, 'x');
    const int rows = 2000;
    QByteArray bytes;
    if (format == u"xlsx") {
        QByteArray sheet = "<row r=\"1\">" + inline_cell("A1", "Segment") + inline_cell("B1", "Content") + "</row>";
        for (int r = 2; r <= rows + 1; ++r)
            sheet += "<row r=\"" + QByteArray::number(r) + "\">" + inline_cell("B" + QByteArray::number(r), content)
                + "</row>";
        bytes = workbook_of_rows(sheet);
    } else if (format == u"csv") {
        bytes = "Segment,Content\n" + ("OBX," + content + "\n").repeated(rows);
    } else if (format == u"json") {
        bytes = "{\"segments\": [" + ("{\"content\": \"" + content + "\"},").repeated(rows - 1) + "{\"content\": \""
            + content + "\"}]}";
    } else {
        bytes = "<HL7Message>" + ("<OBX>" + content + "</OBX>").repeated(rows) + "</HL7Message>";
    }
    const QString path = write(u"large."_s + format, bytes);
    const qsizetype size = rows * content.size() + rows - 1;
    const auto import = [&](qsizetype limit) {
        const ImportLimits limits{.max_message = limit};
        return format == u"xlsx"  ? excel_to_hl7_text(path, limits)
               : format == u"csv" ? csv_to_hl7_text(path, limits)
               : format == u"json" ? json_to_hl7_text(path, limits)
                                   : xml_to_hl7_text(path, limits);
    };
    const ImportResult under = import(size);
    QVERIFY2(under.has_message, qPrintable(under.text));
    QCOMPARE(under.text.size(), size);
    const ImportResult over = import(size - 1);
    QVERIFY(!over.has_message);
    QVERIFY2(over.text.endsWith(u"the message would be longer than %1 characters (%2 Mi), the most an import builds"_s
                                    .arg(size - 1)
                                    .arg((size - 1) >> 20)),
             qPrintable(over.text));
}

// Attributes are counted before the XML reader sees them (it compares each with every one before it): an
// element of MAX_XML_ATTRIBUTES is read, one more refused, and text that only looks like attributes, in
// comments, sections, instructions, declarations and quoted values, is not counted.
void TestImportLimits::xml_attribute_count()
{
    const qsizetype limit = MAX_XML_ATTRIBUTES;
    const QByteArray lookalikes = "<?pi " + QByteArray("a=1 ").repeated(300) + "?><!DOCTYPE HL7Message [<!-- it's "
                                  + QByteArray("a=1 ").repeated(300) + " -->]>";
    const auto document = [&](qsizetype count) {
        return lookalikes + "<HL7Message><MSH" + attributes(count) + " q='" + QByteArray("=").repeated(300)
            + "'>MSH|x<!--" + QByteArray("b=2 ").repeated(300) + "--><![CDATA[" + QByteArray("<c d=1>").repeated(300)
            + "]]></MSH></HL7Message>";
    };
    const ImportResult under = converter.xml_to_hl7_string(write(u"under_attributes.xml"_s, document(limit - 1)));
    QVERIFY2(under.has_message, qPrintable(under.text));
    QVERIFY(under.text.startsWith(u"MSH|x"_s));
    const ImportResult over = converter.xml_to_hl7_string(write(u"over_attributes.xml"_s, document(limit)));
    QCOMPARE(over.text, u"Error parsing XML: an element has more than %1 attributes (line 1), the most an element "
                        "may have"_s.arg(limit));
    // The file that took 22 s: one element with 100,000 attributes, refused at once.
    const ImportResult many = converter.xml_to_hl7_string(
        write(u"many_attributes.xml"_s, "<HL7Message><MSH" + attributes(100000) + ">MSH|x</MSH></HL7Message>"));
    QVERIFY(!many.has_message);

    // Attribute-list declarations, each of whose definitions the reader compares with those before it: in
    // all MAX_XML_ATTRIBUTES of them are read, one more refused before the reader sees them.
    const auto declared = [](qsizetype count) {
        const QByteArray forms[] = {" CDATA #REQUIRED", " CDATA #IMPLIED", " CDATA #FIXED 'v'", " (x|y) \"x\""};
        QByteArray lists = "<!ATTLIST MSH";
        for (qsizetype i = 0; i < count; ++i) {
            if (i == count / 2)
                lists += "><!-- \"#x\" --><!ATTLIST PID";
            lists += " d" + QByteArray::number(i) + forms[i % 4];
        }
        return "<!DOCTYPE HL7Message SYSTEM \"none\" [" + lists + ">]><HL7Message><MSH>MSH|x</MSH></HL7Message>";
    };
    const ImportResult declared_under = converter.xml_to_hl7_string(write(u"under_declared.xml"_s, declared(limit)));
    QVERIFY2(declared_under.has_message, qPrintable(declared_under.text));
    const ImportResult declared_over = converter.xml_to_hl7_string(write(u"over_declared.xml"_s, declared(limit + 1)));
    QCOMPARE(declared_over.text, u"Error parsing XML: the document type declaration declares more than %1 attributes "
                                 "(line 1), the most a document may declare"_s.arg(limit));
}

void TestImportLimits::xlsx_attribute_count()
{
    const qsizetype limit = MAX_XML_ATTRIBUTES;
    check_boundary(converter.excel_to_hl7_string(write(u"under.xlsx"_s, workbook("<x" + attributes(limit) + "/>", 0))),
                   converter.excel_to_hl7_string(write(u"over.xlsx"_s, workbook("<x" + attributes(limit + 1) + "/>", 0))),
                   u"Error reading Excel file: part xl/worksheets/sheet1.xml: "_s,
                   u"more than %1 attributes"_s.arg(limit));
}

QTEST_GUILESS_MAIN(TestImportLimits)
#include "tst_import_limits.moc"
