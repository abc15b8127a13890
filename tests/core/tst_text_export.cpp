// The JSON, XML and CSV exports: their layouts to the byte, their failures, and every real sample message.
#include "core/conversion/conversion_error.h"
#include "core/conversion/csv_writer.h"
#include "core/conversion/file_converter.h"
#include "core/message/message_file.h"
#include "core/message/text_file.h"
#include "sample_messages.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <nlohmann/json.hpp>

#include <functional>

using namespace Qt::StringLiterals;
using ordered_json = nlohmann::ordered_json;

namespace {

// The three text exports. Test data tables carry a value as an int and the test casts it back, as
// line_ends_alike() does.
enum class Format { Json, Xml, Csv };

// CSV leaves the switch and is returned after it, so that every path through the function ends in
// a return. A ConversionError from the converter passes straight to the caller, which the failure
// tests rely on.
QString text_export(const FileConverter& converter, Format format, const QString& path)
{
    switch (format) {
    case Format::Json: return converter.hl7_to_json_string(path);
    case Format::Xml: return converter.hl7_to_xml_string(path);
    case Format::Csv: break;
    }
    return converter.hl7_to_csv_string(path);
}

// The counterpart of text_export() for the operations that write a file: same choice of format,
// but the result goes to the output path and only an exception reports a failure.
void file_export(const FileConverter& converter, Format format, const QString& input, const QString& output)
{
    switch (format) {
    case Format::Json: return converter.hl7_to_json(input, output);
    case Format::Xml: return converter.hl7_to_xml(input, output);
    case Format::Csv: return converter.hl7_to_csv(input, output);
    }
}

// nlohmann keeps its strings as UTF-8 in std::string, so each QString is encoded on the way into a
// JSON value, a parse or a comparison with dumped text.
std::string utf8(const QString& text)
{
    return text.toStdString();
}

// QString::fromStdString would drop a leading U+FEFF, which a segment name may well hold.
QString text_of(const std::string& bytes)
{
    // ConvertInitialBom makes the decoder hand on the leading bytes EF BB BF as U+FEFF. Without it
    // the segment name checked in byte_order_mark() would come back as plain MSH.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    // The size is passed explicitly, so a U+0000 inside a field does not end the text early.
    return decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

// The JSON document of a message built with nlohmann from the parser's own records: what the export's
// text must equal when dumped.
ordered_json expected_json(const QString& path)
{
    const HL7Parser parser;
    const std::vector<SegmentRecord> records = parser.parse_message(read_message_file(path));
    // A value the parser does not find becomes JSON null, while one that is present but empty
    // stays an empty string.
    const auto optional = [](const std::optional<QString>& value) {
        return value ? ordered_json(utf8(*value)) : ordered_json(nullptr);
    };
    // ordered_json keeps keys in the order they are inserted, so the order of these assignments is
    // the order in the dumped text. Swapping two of them would break every comparison with the
    // export.
    ordered_json document;
    document["version"] = optional(parser.get_version(records));
    document["message_type"] = optional(parser.get_message_type(records));
    document["segments"] = ordered_json::array();
    for (const SegmentRecord& record : records) {
        // Made an array from the start: a record without fields then dumps as [], where a
        // default-constructed value would dump as null.
        ordered_json fields = ordered_json::array();
        for (qsizetype i = 0; i < record.fields.size(); ++i)
            fields.push_back(utf8(record.fields.at(i)));
        document["segments"].push_back(ordered_json{{"name", utf8(record.name)},
                                                    {"content", utf8(record.content)},
                                                    {"fields", fields},
                                                    {"description", utf8(record.description)}});
    }
    return document;
}

// A small RFC 4180 reader, independent of the writer, for reading the CSV export back.
QList<QStringList> read_csv(const QString& text)
{
    // A row is added only when its line feed is reached, so the text must end with one. Anything
    // after the last line feed is not returned.
    QList<QStringList> rows;
    QStringList row;
    QString value;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // A doubled quote has to be tested before the single one, or its first half would
            // close the value. For the text """" the first quote opens, the next two give one
            // quote character, and the last one closes.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                value += c;
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                // Inside quotes a comma, CR or LF is part of the value and ends neither the value
                // nor the row.
                value += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row.append(value);
            value.clear();
        } else if (c == u'\n') {
            row.append(value);
            value.clear();
            rows.append(row);
            row.clear();
        } else {
            // Outside quotes only the quote, the comma and LF are special. A bare CR stays in the
            // value, so a writer that ended its rows with CR LF would show up as a difference in
            // the last column.
            value += c;
        }
    }
    return rows;
}

// One segment element as read back from the XML. With pretty printing the text still holds the
// line breaks and indentation around the content; samples() allows for them.
struct XmlSegment
{
    QString name;
    QString description;
    QString text;         // the character data before the first child
    QStringList children; // "Field_n=text"
};

// Read from just inside the root: every segment element in order.
QList<XmlSegment> read_xml_segments(QXmlStreamReader& reader)
{
    QList<XmlSegment> segments;
    // The loop ends at the closing tag of the root, but just as quietly on malformed XML. Callers
    // therefore have to check hasError() on the reader afterwards.
    while (reader.readNextStartElement()) {
        XmlSegment segment{reader.name().toString(), reader.attributes().value(u"description"_s).toString(), {}, {}};
        // The reader may deliver character data in several pieces, so they are joined until
        // another kind of token comes. That token is the first child's start, or the segment's own
        // end if it has no children.
        while (reader.readNext() == QXmlStreamReader::Characters)
            segment.text += reader.text();
        // readElementText() leaves the reader on the child's end tag. The inner loop then moves on
        // to the next child or to the segment's end tag, which is where readNextStartElement() has
        // to continue from to find the next segment.
        while (reader.tokenType() == QXmlStreamReader::StartElement) {
            segment.children.append(reader.name().toString() + u'=' + reader.readElementText());
            // The body is empty on purpose: the indentation between two children is skipped, and
            // the loop's condition does the reading.
            while (reader.readNext() == QXmlStreamReader::Characters) {
            }
        }
        segments.append(segment);
    }
    return segments;
}

} // namespace

// Each test writes its message to a file and exports it through FileConverter, so that reading,
// decoding and parsing are covered too. Results are compared with literal text, with a document
// built by nlohmann, or with what the small CSV and XML readers above get back. The temporary
// folder is shared by all the tests, so files of earlier tests are still in it when a later one
// runs.
class TestTextExport : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Numbers the input files, so that each call of write_input() gets a new path and never
    // overwrites an input that a test still uses.
    int counter = 0;

    QString write_input(const QByteArray& bytes)
    {
        const QString path = dir.filePath(u"input_%1.hl7"_s.arg(++counter));
        QFile file(path);
        // QVERIFY cannot be used here: on failure it returns without a value, which does not
        // compile in a function returning a QString. The run is aborted instead.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write a test input");
        // The file is closed, and its buffer written out, by its destructor on return, before the
        // caller can hand the path to a converter.
        return path;
    }

    // Writes the bytes to a new file and returns its export as text. Invalid input leaves as a
    // ConversionError, so a test expecting a refusal wraps the call in try.
    QString export_of(Format format, const QByteArray& bytes, bool pretty = true)
    {
        return text_export(FileConverter({.pretty_print = pretty}), format, write_input(bytes));
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void worked_examples()
    {
        // There is no MSH segment, so the version and message type are null. The empty field
        // between the two separators is kept as "", and the text ends without a line feed.
        const QStringList json = {
            u"{"_s,
            u"  \"version\": null,"_s,
            u"  \"message_type\": null,"_s,
            u"  \"segments\": ["_s,
            u"    {"_s,
            u"      \"name\": \"PID\","_s,
            u"      \"content\": \"PID|1||123\","_s,
            u"      \"fields\": ["_s,
            u"        \"PID\","_s,
            u"        \"1\","_s,
            u"        \"\","_s,
            u"        \"123\""_s,
            u"      ],"_s,
            u"      \"description\": \"Patient Identification\""_s,
            u"    }"_s,
            u"  ]"_s,
            u"}"_s,
        };
        QCOMPARE(export_of(Format::Json, "PID|1||123"), json.join(u'\n'));

        // Fields are numbered from 1 with the segment name as Field_1. An empty field is left out
        // but still counts: PID|1||123 gives Field_1, Field_2 and Field_4.
        const QStringList xml = {
            u"<?xml version=\"1.0\" ?>"_s,
            u"<HL7Message>"_s,
            u"  <MSH description=\"Message Header\">"_s,
            u"    MSH|^~\\&amp;|APP"_s,
            u"    <Field_1>MSH</Field_1>"_s,
            u"    <Field_2>^~\\&amp;</Field_2>"_s,
            u"    <Field_3>APP</Field_3>"_s,
            u"  </MSH>"_s,
            u"  <PID description=\"Patient Identification\">"_s,
            u"    PID|1||123"_s,
            u"    <Field_1>PID</Field_1>"_s,
            u"    <Field_2>1</Field_2>"_s,
            u"    <Field_4>123</Field_4>"_s,
            u"  </PID>"_s,
            u"</HL7Message>"_s,
        };
        // join() puts line feeds only between the lines. The one added here is the line feed the
        // pretty XML ends with, unlike the JSON.
        QCOMPARE(export_of(Format::Xml, "MSH|^~\\&|APP\nPID|1||123\n"), xml.join(u'\n') + u'\n');

        // The input ends its first line with CR and its last with nothing, yet every row of the
        // export ends with LF. The contents hold no comma, quote or line end and so stay unquoted.
        QCOMPARE(export_of(Format::Csv, "MSH|^~\\&|APP\rPID|1||123"),
                 u"Segment,Content\nMSH,MSH|^~\\&|APP\nPID,PID|1||123\n"_s);
    }

    void empty_message_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty file") << QByteArray();
        // Besides spaces, tabs and line ends this holds a vertical tab and a no-break space (C2
        // A0). Lines made only of these count as blank and give no segment.
        QTest::newRow("white space and line ends only") << QByteArray(" \t\r\n \r\r\n\x0b \xc2\xa0\n");
    }

    void empty_message()
    {
        QFETCH(QByteArray, bytes);
        QCOMPARE(export_of(Format::Json, bytes),
                 u"{\n  \"version\": null,\n  \"message_type\": null,\n  \"segments\": []\n}"_s);
        QCOMPARE(export_of(Format::Xml, bytes), u"<?xml version=\"1.0\" ?>\n<HL7Message/>\n"_s);
        // Without segments the CSV has no header row either and is a single line feed, while JSON
        // and XML keep their outer structure.
        QCOMPARE(export_of(Format::Csv, bytes), u"\n"_s);
        QCOMPARE(export_of(Format::Json, bytes, false), u"{\"version\":null,\"message_type\":null,\"segments\":[]}"_s);
        QCOMPARE(export_of(Format::Xml, bytes, false), u"<?xml version=\"1.0\" ?><HL7Message/>"_s);
    }

    void line_ends_alike_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("JSON") << int(Format::Json);
        QTest::newRow("XML") << int(Format::Xml);
        QTest::newRow("CSV") << int(Format::Csv);
    }

    void line_ends_alike()
    {
        QFETCH(int, format);
        const QByteArray lf = "MSH|^~\\&|APP|FAC|REC|RFAC|20240101||ADT^A01|7|P|2.5\nPID|1||123\nPV1|1|I\n";
        QByteArray cr = lf;
        cr.replace('\n', '\r');
        QByteArray crlf = lf;
        crlf.replace("\n", "\r\n");
        const QString expected = export_of(Format(format), lf);
        // Makes sure that the reference export reaches the last segment. Otherwise three exports
        // that all lost the same lines would still compare equal.
        QVERIFY(expected.contains(u"PV1"));
        QCOMPARE(export_of(Format(format), cr), expected);
        QCOMPARE(export_of(Format(format), crlf), expected);
    }

    // One leading byte-order mark is dropped from a message file; a second is text of the first segment.
    void byte_order_mark()
    {
        // The bytes EF BB BF twice. The second mark becomes part of the first segment's name, so
        // that segment is no longer known as MSH: its description is empty and neither version nor
        // message type is found.
        const QByteArray bytes = "\xef\xbb\xbf\xef\xbb\xbfMSH|^~\\&|APP|FAC|REC|RFAC|20240101||ADT^A01|7|P|2.5\rPID|1\r";
        const ordered_json json = ordered_json::parse(utf8(export_of(Format::Json, bytes)));
        QCOMPARE(text_of(json["segments"][0]["name"]), u"\uFEFFMSH"_s);
        QCOMPARE(text_of(json["segments"][0]["description"]), QString());
        QVERIFY(json["version"].is_null()); // the first segment does not count as MSH
        QVERIFY(json["message_type"].is_null());
        QVERIFY(export_of(Format::Csv, bytes).startsWith(u"Segment,Content\n\uFEFFMSH,\uFEFFMSH|"_s));
        try {
            export_of(Format::Xml, bytes);
            QFAIL("the XML export accepted a name beginning with U+FEFF");
        } catch (const ConversionError& e) {
            // The message spells out the invisible character as [U+FEFF]; printed as itself, the
            // name would look like an ordinary MSH.
            QVERIFY2(e.text().contains(u"segment 1 is named \"[U+FEFF]MSH\""_s), e.what());
        }
    }

    // Every export fails on a file that is not UTF-8, and its file operation leaves the output as it was.
    void invalid_utf8()
    {
        // The bad byte FC is at offset 20, counted from 0: 12 bytes of MSH line, 1 for the CR, and
        // 7 for "PID|1|M" come before it.
        const QString input = write_input("MSH|^~\\&|APP\rPID|1|M\xfcller\r");
        const QString output = dir.filePath(u"existing.out"_s);
        const QByteArray before = "an earlier result\n";
        for (Format format : {Format::Json, Format::Xml, Format::Csv}) {
            // Written anew for each format, so that a format which damaged the file cannot affect
            // the check of the next one.
            write_binary_file(output, before);
            const FileConverter converter;
            try {
                text_export(converter, format, input);
                QFAIL("the text operation accepted invalid UTF-8");
            } catch (const ConversionError& e) {
                QVERIFY2(e.text().contains(u"not valid UTF-8"_s) && e.text().contains(u"offset 20"_s), e.what());
            }
            QVERIFY_THROWS_EXCEPTION(ConversionError, file_export(converter, format, input, output));
            QCOMPARE(read_bytes(output), before);
        }
        // The hidden flag is needed because names that begin with a dot are not listed without it.
        // The folder is shared, so this also covers saves made by earlier tests.
        QCOMPARE(QDir(dir.path()).entryList({u".*.tmp"_s}, QDir::Files | QDir::Hidden), QStringList());
    }

    void xml_failures_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("reason");
        // The line under test is always the second segment of the message. The rows down to the
        // non-ASCII letter are refused for the name; the later ones for a character, which is
        // reported before any complaint about the name.
        QTest::newRow("name begins with a digit") << QByteArray("1AB|x") << u"segment 2 is named \"1AB\""_s;
        QTest::newRow("name begins with spaces") << QByteArray("  PID|1") << u"segment 2 is named \"  PID\""_s;
        QTest::newRow("name begins with a tab") << QByteArray("\tNTE|1") << u"segment 2 is named \"[U+0009]NTE\""_s;
        // With the separator in first place the name is not empty: the whole line is taken as the
        // name.
        QTest::newRow("line begins with the separator") << QByteArray("|abc") << u"segment 2 is named \"|abc\""_s;
        // A namespace-aware XML reader would take the part before the colon for a prefix.
        QTest::newRow("name with a colon") << QByteArray("A:B|1") << u"segment 2 is named \"A:B\""_s;
        QTest::newRow("name begins with a hyphen") << QByteArray("-AB|1") << u"segment 2 is named \"-AB\""_s;
        // The literal is split because B and C are hexadecimal digits and would otherwise be read
        // as part of the escape \x84. The D in the last row of this table needs the same.
        QTest::newRow("non-ASCII letter in the name") << QByteArray("\xc3\x84" "BC|1") << u"named \"ÄBC\""_s;
        // Positions count from 1 and run over the whole segment line: P, I, D, the separator and a
        // are 1 to 5, so the control character is at 6.
        QTest::newRow("control character in a field")
            << QByteArray("PID|a\x01z") << u"segment 2 (\"PID\") holds the character U+0001 at position 6"_s;
        // The line has no separator, so the escape character lies in the name itself. The message
        // then gives only the segment's number, where the row above also quotes its name.
        QTest::newRow("escape character in the content")
            << QByteArray("ZZZ \x1b[0m") << u"segment 2 holds the character U+001B at position 5"_s;
        QTest::newRow("non-character U+FFFF")
            << QByteArray("OBX|1|\xef\xbf\xbf") << u"holds the character U+FFFF at position 7"_s;
        QTest::newRow("control character in the name")
            << QByteArray("P\x02" "D|1") << u"segment 2 holds the character U+0002 at position 2"_s;
    }

    void xml_failures()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, reason);
        // The segments on either side are valid, so the export can be refused only because of the
        // middle one, and the error has to give the number 2.
        const QString input = write_input("MSH|^~\\&|APP\r" + line + "\rPV1|1\r");
        const FileConverter converter;
        try {
            converter.hl7_to_xml_string(input);
            QFAIL("the XML export succeeded");
        } catch (const ConversionError& e) {
            QVERIFY2(e.text().startsWith(u"Cannot convert to XML: "_s) && e.text().contains(reason), e.what());
        }
        const QString output = dir.filePath(u"failed.xml"_s);
        // The file operation must fail as the text operation does, and it must not leave an empty
        // or partial file at a path where there was none before.
        QVERIFY_THROWS_EXCEPTION(ConversionError, converter.hl7_to_xml(input, output));
        QVERIFY(!QFile::exists(output));
        // The same message is fine as JSON and CSV.
        const QString json = converter.hl7_to_json_string(input);
        QCOMPARE(ordered_json::parse(utf8(json))["segments"].size(), size_t(3));
        // Three segments and the header row.
        QCOMPARE(read_csv(converter.hl7_to_csv_string(input)).size(), 4);
    }

    void xml_layout_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("segments"); // the lines between the root's tags
        QTest::addColumn<QString>("root");
        // Such a segment has no field elements, so its text stays on one line with the tags and
        // gets no indentation.
        QTest::newRow("line without a separator")
            << QByteArray("ZZZ") << u"  <ZZZ description=\"Unknown segment\">ZZZ</ZZZ>\n"_s << u"<HL7Message>"_s;
        // Only a field of length zero is left out. A single space is content and is written as
        // Field_3, while the empty Field_2 is missing.
        QTest::newRow("field of spaces kept, empty field left out")
            << QByteArray("ZPI|| |x") << u"  <ZPI description=\"\">\n    ZPI|| |x\n    <Field_1>ZPI</Field_1>\n"
                                         "    <Field_3> </Field_3>\n    <Field_4>x</Field_4>\n  </ZPI>\n"_s
            << u"<HL7Message>"_s;
        // Quotes are escaped in element text as well as in attributes. The type attribute comes
        // from Field_9 and the version from Field_12; Field_8 is empty and therefore absent.
        QTest::newRow("escapes in text and attribute")
            << QByteArray("MSH|^~\\&|A<B>\"C\"|D|E|F|G||T&\"1\"|9|P|2<5")
            << u"  <MSH description=\"Message Header\">\n    MSH|^~\\&amp;|A&lt;B&gt;&quot;C&quot;|D|E|F|G||"
               "T&amp;&quot;1&quot;|9|P|2&lt;5\n    <Field_1>MSH</Field_1>\n    <Field_2>^~\\&amp;</Field_2>\n"
               "    <Field_3>A&lt;B&gt;&quot;C&quot;</Field_3>\n    <Field_4>D</Field_4>\n    <Field_5>E</Field_5>\n"
               "    <Field_6>F</Field_6>\n    <Field_7>G</Field_7>\n    <Field_9>T&amp;&quot;1&quot;</Field_9>\n"
               "    <Field_10>9</Field_10>\n    <Field_11>P</Field_11>\n    <Field_12>2&lt;5</Field_12>\n"
               "  </MSH>\n"_s
            << u"<HL7Message type=\"T&amp;&quot;1&quot;\" version=\"2&lt;5\">"_s;
        // An empty message type gives no type attribute at all, not an empty one. The empty
        // segments column tells xml_layout() to compare only the root's tags.
        QTest::newRow("empty message type: version only")
            << QByteArray("MSH|^~\\&|||||||||P|2.5\n") << QString() << u"<HL7Message version=\"2.5\">"_s;
        QTest::newRow("non-ASCII and tab as themselves")
            << QByteArray("NTE|1|Caf\xc3\xa9\t\xf0\x9f\x98\x80")
            << u"  <NTE description=\"\">\n    NTE|1|Café\t😀\n    <Field_1>NTE</Field_1>\n    <Field_2>1</Field_2>\n"
               "    <Field_3>Café\t😀</Field_3>\n  </NTE>\n"_s
            << u"<HL7Message>"_s;
    }

    void xml_layout()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, segments);
        QFETCH(QString, root);
        const QString xml = export_of(Format::Xml, message);
        const QString head = u"<?xml version=\"1.0\" ?>\n"_s + root + u'\n';
        // This check and the next have to come before the cut below, which removes exactly these
        // two texts and needs them to be there.
        QVERIFY2(xml.startsWith(head), qPrintable(xml));
        QVERIFY(xml.endsWith(u"</HL7Message>\n"_s));
        if (!segments.isEmpty())
            QCOMPARE(xml.sliced(head.size()).chopped(qsizetype(strlen("</HL7Message>\n"))), segments);
    }

    // Every character below U+0020 but LF and CR (which end lines in a file), the quote, the backslash,
    // DEL and characters beyond ASCII: the text is what nlohmann writes, in both layouts.
    void json_escapes()
    {
        QByteArray line = "NTE|1|";
        // Starts at 0, so U+0000 is included; QByteArray keeps it as an ordinary byte. LF and CR
        // are left out because they would split the segment in the file.
        for (char c = 0; c < 0x20; ++c) {
            if (c != '\n' && c != '\r')
                line += c;
        }
        // DEL, U+2028 and a byte-order mark in the middle of a line are not escaped by nlohmann's
        // default dump, so the export has to write them as themselves too.
        line += "|\"quoted\"|back\\slash|\x7f|Caf\xc3\xa9|\xf0\x9f\x98\x80|\xe2\x80\xa8|\xef\xbb\xbf";
        const QString input = write_input("MSH|^~\\&|A|B|C|D|E||ORU^R01|1|P|2.5\r" + line + "\r");
        const QString pretty = FileConverter().hl7_to_json_string(input);
        QCOMPARE(utf8(pretty), expected_json(input).dump(2));
        QVERIFY(pretty.contains(u"\\u0000\\u0001"_s) && pretty.contains(u"\\u001f"_s));
        QVERIFY(pretty.contains(u"\\b\\t\\u000b\\f\\u000e"_s));
        QVERIFY(pretty.contains(u"Café|😀"_s));
        QCOMPARE(utf8(FileConverter({.pretty_print = false}).hl7_to_json_string(input)), expected_json(input).dump());
    }

    void csv_quoting_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << u"PID|1||123^^^H"_s << u"PID|1||123^^^H"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("comma") << u"NTE|1|a, b"_s << u"\"NTE|1|a, b\""_s;
        // Each quote inside is doubled and the whole is put in quotes, so the value ends in three:
        // two for the last quote of the text and one that closes.
        QTest::newRow("quote") << u"NTE|\"x\""_s << u"\"NTE|\"\"x\"\"\""_s;
        QTest::newRow("only a quote") << u"\""_s << u"\"\"\"\""_s;
        QTest::newRow("LF") << u"a\nb"_s << u"\"a\nb\""_s;
        // A lone CR needs quotes as LF does, since some readers end a row at it.
        QTest::newRow("CR") << u"a\rb"_s << u"\"a\rb\""_s;
        QTest::newRow("CR LF") << u"a\r\nb"_s << u"\"a\r\nb\""_s;
        QTest::newRow("spaces and tabs stay bare") << u" a\tb "_s << u" a\tb "_s;
    }

    void csv_quoting()
    {
        QFETCH(QString, value);
        QFETCH(QString, written);
        // Begins with text already in the string, to show that append_csv_value() adds to it and
        // changes nothing before it.
        QString out = u"x,"_s;
        append_csv_value(out, value);
        QCOMPARE(out, u"x,"_s + written);
    }

    void csv_export_quotes_what_needs_it()
    {
        // The comma in the last line is part of the segment name, so both columns of that row need
        // quotes. In the NTE row only the content does.
        const QString csv = export_of(Format::Csv, "MSH|^~\\&|A\rNTE|1|L|Smith, \"Jr\"\rZ,Y|2\r");
        QCOMPARE(csv, u"Segment,Content\nMSH,MSH|^~\\&|A\nNTE,\"NTE|1|L|Smith, \"\"Jr\"\"\"\n\"Z,Y\",\"Z,Y|2\"\n"_s);
    }

    // Large input is parsed a slice at a time; odd lines at every place must come out as parsing it whole.
    void large_message_as_parsed_whole()
    {
        QByteArray bytes = "MSH|^~\\&|APP|FAC|REC|RFAC|20240101||ORU^R01|7|P|2.5.1\n";
        // Two of the eleven lines are blank and give no segment. The others mix leading and
        // trailing white space, missing separators and characters of two and three bytes, so that
        // a cut between slices can meet each of them.
        const QList<QByteArray> odd = {"  PID|1|leading spaces", "OBX|1|trailing spaces  ", "", " \t ",
                                       "ZZZ no separator", "A|B|C", "\tNTE|tab first", "OBX|2|\xc3\xa9\xe2\x82\xac|",
                                       "NTE|1|back\\slash \"q\"", "|starts with the separator", "OBX|3"};
        // Every seventh line ends with CR LF. As 7 and 11 have no common factor, each of the odd
        // lines occurs with both kinds of line end, the pattern repeating after 77 lines.
        for (int i = 0; bytes.size() < 3'000'000; ++i)
            bytes += odd[i % odd.size()] + (i % 7 == 0 ? "\r\n" : "\n");
        bytes += "  PID|last line  \n\n";
        const QString input = write_input(bytes);
        const ordered_json expected = expected_json(input);
        // Guards the test itself: the input has to be large enough for slicing to matter. About 3
        // MB of these lines give roughly 170,000 segments.
        QVERIFY(expected["segments"].size() > 100'000);
        QCOMPARE(utf8(FileConverter().hl7_to_json_string(input)), expected.dump(2));

        // The file operation encodes as it goes: its bytes are the text operation's.
        const QString output = dir.filePath(u"large.json"_s);
        FileConverter().hl7_to_json(input, output);
        // Compared as bytes, without decoding, so that a character damaged where two pieces of
        // encoded output meet would be noticed.
        QCOMPARE(read_bytes(output), QByteArray::fromStdString(expected.dump(2)));
        const QString csv_output = dir.filePath(u"large.csv"_s);
        FileConverter().hl7_to_csv(input, csv_output);
        QCOMPARE(QString::fromUtf8(read_bytes(csv_output)), FileConverter().hl7_to_csv_string(input));
    }

    void compact_xml_reads_back()
    {
        const QString input = write_input("MSH|^~\\&|APP||||||ADT^A01|1|P|2.5\rPID|1||123&<x>\rZZZ\r");
        const QString xml = FileConverter({.pretty_print = false}).hl7_to_xml_string(input);
        // Compact output has no line feed anywhere, not even after the closing root tag.
        QVERIFY(!xml.contains(u'\n'));
        QVERIFY2(xml.startsWith(u"<?xml version=\"1.0\" ?><HL7Message type=\"ADT^A01\" version=\"2.5\">"
                                "<MSH description=\"Message Header\">MSH|^~\\&amp;|APP||||||ADT^A01|1|P|2.5<Field_1>"_s),
                 qPrintable(xml));
        QXmlStreamReader reader(xml);
        QVERIFY(reader.readNextStartElement());
        QStringList texts;
        for (const XmlSegment& segment : read_xml_segments(reader))
            texts.append(segment.text);
        // read_xml_segments() stops without a word on malformed XML, so this is checked before the
        // texts: a syntax error is then reported as such and not as a missing segment.
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        // The reader turns the entities back into characters, and with no indentation each text is
        // exactly the segment's content.
        QCOMPARE(texts, QStringList({u"MSH|^~\\&|APP||||||ADT^A01|1|P|2.5"_s, u"PID|1||123&<x>"_s, u"ZZZ"_s}));
    }

    void samples_data()
    {
        QTest::addColumn<QString>("path");
        for (const SampleMessage& message : sample_messages())
            QTest::newRow(qPrintable(message.name)) << message.path;
    }

    // Every sample message: the JSON reads back as the parser's records, the CSV as their names and contents,
    // and the XML is well-formed and holds them, or is refused for a name or character XML cannot hold.
    void samples()
    {
        QFETCH(QString, path);
        const FileConverter converter;
        const HL7Parser parser;
        const std::vector<SegmentRecord> records = parser.parse_message(read_message_file(path));

        const QString json = converter.hl7_to_json_string(path);
        const ordered_json document = ordered_json::parse(utf8(json));
        // Exactly the three keys version, message_type and segments, so an extra key would fail
        // here.
        QCOMPARE(document.size(), size_t(3));
        QCOMPARE(document["segments"].size(), records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            const ordered_json& segment = document["segments"][i];
            QCOMPARE(text_of(segment["name"]), records[i].name);
            QCOMPARE(text_of(segment["content"]), records[i].content);
            QStringList fields;
            for (const auto& field : segment["fields"])
                fields.append(text_of(field));
            QCOMPARE(fields, records[i].fields.toList());
            QCOMPARE(text_of(segment["description"]), records[i].description);
        }
        // The loop above shows which segment or field differs; this compares the complete text,
        // including the order of keys, the indentation and the escapes.
        QCOMPARE(json.toStdString(), expected_json(path).dump(2));

        const QList<QStringList> rows = read_csv(converter.hl7_to_csv_string(path));
        QCOMPARE(rows.size(), qsizetype(records.size()) + (records.empty() ? 0 : 1));
        // Row 0 is the header, so record i is in row i + 1.
        for (size_t i = 0; i < records.size(); ++i)
            QCOMPARE(rows[qsizetype(i) + 1], QStringList({records[i].name, records[i].content}));

        QString xml;
        try {
            xml = converter.hl7_to_xml_string(path);
        } catch (const ConversionError& e) {
            // Deliberately narrower than what XML allows: a name with a non-ASCII letter also
            // counts as a reason for refusal, in line with the row for such a name in
            // xml_failures_data().
            const QRegularExpression ascii_name(u"^[A-Za-z_][A-Za-z0-9._-]*$"_s);
            // The control characters other than tab, LF and CR, and the two non-characters U+FFFE
            // and U+FFFF.
            const QRegularExpression forbidden(u"[\\x{0}-\\x{8}\\x{b}\\x{c}\\x{e}-\\x{1f}\\x{fffe}\\x{ffff}]"_s);
            const bool refusable = std::any_of(records.begin(), records.end(), [&](const SegmentRecord& r) {
                return !ascii_name.match(r.name).hasMatch() || forbidden.match(r.content).hasMatch();
            });
            // A refusal is accepted only if some segment gives a reason for it. The test then
            // ends, as there is no XML to read; JSON and CSV have been checked by this point.
            QVERIFY2(refusable, e.what());
            return;
        }
        QXmlStreamReader reader(xml);
        QVERIFY(reader.readNextStartElement());
        QCOMPARE(reader.name(), u"HL7Message");
        // Tells a missing attribute from an empty one. It reads the element the reader is on, so
        // it has to be used before read_xml_segments() moves past the root's start tag.
        const auto attribute = [&](const QString& name) {
            return reader.attributes().hasAttribute(name) ? std::optional(reader.attributes().value(name).toString())
                                                          : std::nullopt;
        };
        // Stands in for a missing value on both sides, so that QCOMPARE works on plain strings and
        // prints a readable difference.
        const QString absent = u"(absent)"_s;
        QCOMPARE(attribute(u"type"_s).value_or(absent), parser.get_message_type(records).value_or(absent));
        QCOMPARE(attribute(u"version"_s).value_or(absent), parser.get_version(records).value_or(absent));
        const QList<XmlSegment> segments = read_xml_segments(reader);
        QCOMPARE(segments.size(), qsizetype(records.size()));
        for (size_t i = 0; i < records.size(); ++i) {
            const SegmentRecord& record = records[i];
            const XmlSegment& segment = segments[qsizetype(i)];
            QCOMPARE(segment.name, record.name);
            QCOMPARE(segment.description, record.description);
            QStringList expected;
            for (qsizetype f = 0; f < record.fields.size(); ++f) {
                // Empty fields have no element, but f + 1 still counts them, which keeps the
                // numbers in step with the export. The number is filled in before the text: a
                // field that itself holds something like %1 would otherwise be changed by the
                // second arg().
                if (!record.fields.view(f).isEmpty())
                    expected.append(u"Field_%1=%2"_s.arg(f + 1).arg(record.fields.at(f)));
            }
            QCOMPARE(segment.children, expected);
            // With field elements the content stands on a line of its own, with a line feed and
            // four spaces before it and again before the first child. Without any, the text is the
            // bare content.
            QCOMPARE(segment.text, expected.isEmpty() ? record.content : u"\n    "_s + record.content + u"\n    "_s);
        }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    }
};

// Runs with a QCoreApplication and so needs no display; text exports do not use fonts or page
// layout.
QTEST_GUILESS_MAIN(TestTextExport)
#include "tst_text_export.moc"
