/*
 * Checks the HL7 v2 parser by feeding it literal messages and comparing names, descriptions,
 * fields, components, message type and version with expected values. The table-driven tests come
 * in pairs: a _data slot declares typed columns and fills rows, and Qt Test then runs the slot of
 * the same name once per row, which fetches the values by column name. Each test builds its own
 * parser, so no state passes between rows. The rows also record how odd input is read, such as
 * stray separators, blank lines or a byte-order mark.
 */
#include "core/message/hl7_parser.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Splits at "|" into 12 pieces, indexes 0 to 11. Several tests rely on these positions: index 7 is
// empty, index 8 is ADT^A01 and index 11 is 2.5.
const QString MSH = u"MSH|^~\\&|APP|FAC|REC|RFAC|20240101120000||ADT^A01|MSG001|P|2.5"_s;

} // namespace

// Qt Test finds the private slots by name, so renaming a test without its _data slot leaves its
// QFETCH calls with no columns to read.
class TestHl7Parser : public QObject
{
    Q_OBJECT

private slots:
    void segments_data();
    void segments();
    void fields_data();
    void fields();
    void components_data();
    void components();
    void message_type_and_version_data();
    void message_type_and_version();
    void to_string_joins_with_cr();
    void whitespace_set();
};

// One row per message: the names, descriptions and field counts of the records it parses to.
void TestHl7Parser::segments_data()
{
    // Values in a row must be streamed in this column order and with exactly these types; a
    // mismatch stops the test at run time, not at compile time.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("descriptions");
    QTest::addColumn<QList<int>>("field_counts");

    QTest::newRow("MSH with 12 fields") << MSH << QStringList{u"MSH"_s} << QStringList{u"Message Header"_s}
                                        << QList<int>{12};
    QTest::newRow("empty") << QString() << QStringList() << QStringList() << QList<int>();
    QTest::newRow("only spaces and line ends") << u"  \n\r\n \t \n"_s << QStringList() << QStringList()
                                               << QList<int>();
    QTest::newRow("blank lines skipped") << u"PID|1\n\n   \nPV1|1"_s << QStringList{u"PID"_s, u"PV1"_s}
                                         << QStringList{u"Patient Identification"_s, u"Patient Visit"_s}
                                         << QList<int>{2, 2};
    QTest::newRow("LF and CR LF alike") << u"PID|1\r\nPV1|1\nOBX|1"_s
                                        << QStringList{u"PID"_s, u"PV1"_s, u"OBX"_s}
                                        << QStringList{u"Patient Identification"_s, u"Patient Visit"_s,
                                                       u"Observation/Result"_s}
                                        << QList<int>{2, 2, 2};
    // Only LF ends a line here, so the CR stays in the middle piece: "PID", "1\rPV1" and "2" make
    // three fields.
    QTest::newRow("lone CR stays inside the line") << u"PID|1\rPV1|2"_s << QStringList{u"PID"_s}
                                                   << QStringList{u"Patient Identification"_s} << QList<int>{3};
    // The framing characters 0x0B, 0x1C and CR all belong to the whitespace set checked in
    // whitespace_set().
    QTest::newRow("MLLP framing trimmed") << u"\x0bPID|1\x1c\r"_s << QStringList{u"PID"_s}
                                          << QStringList{u"Patient Identification"_s} << QList<int>{2};
    // U+FEFF is not whitespace, so it stays part of the name. The name then matches no known
    // segment, and its description is empty.
    QTest::newRow("byte-order mark kept") << u"\uFEFFMSH|^~\\&"_s << QStringList{u"\uFEFFMSH"_s}
                                          << QStringList{QString()} << QList<int>{2};
    // The "x" line keeps the spaces away from the start of the message, where whitespace is
    // trimmed. It also shows the two fallbacks: no separator gives "Unknown segment" and no
    // fields, an unlisted name before a separator gives an empty description.
    QTest::newRow("leading spaces stay in the name") << u"x\n  PID|1"_s
                                                     << QStringList{u"x"_s, u"  PID"_s}
                                                     << QStringList{u"Unknown segment"_s, QString()}
                                                     << QList<int>{0, 2};
    // When the fourth character is "|", the three before it are the name, even if they contain a
    // separator: "A|B", not "A". The fields still split at both separators.
    QTest::newRow("fourth-character rule first") << u"A|B|C"_s << QStringList{u"A|B"_s} << QStringList{QString()}
                                                 << QList<int>{3};
    // Here the fourth character is not "|", so the name runs up to the first separator, whether
    // that makes it four characters or two.
    QTest::newRow("text before first separator") << u"ZZZZ|1\nAB|x"_s << QStringList{u"ZZZZ"_s, u"AB"_s}
                                                 << QStringList{QString(), QString()} << QList<int>{2, 2};
    QTest::newRow("MSH without separator") << u"MSH"_s << QStringList{u"MSH"_s}
                                           << QStringList{u"Unknown segment"_s} << QList<int>{0};
    QTest::newRow("MSH with one separator") << u"MSH|"_s << QStringList{u"MSH"_s}
                                            << QStringList{u"Message Header"_s} << QList<int>{2};
    // A separator at position 0 leaves no name before it, so the line is treated as if it had
    // none.
    QTest::newRow("leading separator is unknown") << u"|abc"_s << QStringList{u"|abc"_s}
                                                  << QStringList{u"Unknown segment"_s} << QList<int>{0};
    QTest::newRow("other field separator not split") << u"MSH#^~\\&#APP"_s << QStringList{u"MSH#^~\\&#APP"_s}
                                                     << QStringList{u"Unknown segment"_s} << QList<int>{0};
    // The lookup is literal and case-sensitive: ZPI does not match Zxx, and pid does not match
    // PID.
    QTest::newRow("Zxx is a key, not a pattern") << u"ZPI|1\nZxx|1\npid|1"_s
                                                 << QStringList{u"ZPI"_s, u"Zxx"_s, u"pid"_s}
                                                 << QStringList{QString(), u"User-defined Segment"_s, QString()}
                                                 << QList<int>{2, 2, 2};
    // The emoji takes two UTF-16 units, so "|" is the fourth code point but the fifth unit.
    // Cutting the name after three units would lose the B.
    QTest::newRow("names count code points") << u"😀AB|x"_s << QStringList{u"😀AB"_s} << QStringList{QString()}
                                             << QList<int>{2};
}

void TestHl7Parser::segments()
{
    QFETCH(QString, message);
    QFETCH(QStringList, names);
    QFETCH(QStringList, descriptions);
    QFETCH(QList<int>, field_counts);

    const std::vector<SegmentRecord> records = HL7Parser().parse_message(message);
    // Flattened into parallel lists so that a failed comparison reports the index that differs.
    // Names go first, so a wrong number of records shows up there.
    QStringList got_names;
    QStringList got_descriptions;
    QList<int> got_counts;
    for (const SegmentRecord& record : records) {
        got_names << record.name;
        got_descriptions << record.description;
        got_counts << int(record.fields.size());
    }
    QCOMPARE(got_names, names);
    QCOMPARE(got_descriptions, descriptions);
    QCOMPARE(got_counts, field_counts);
}

void TestHl7Parser::fields_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("content");

    QTest::newRow("empty pieces kept") << u"PID|1||"_s << QStringList{u"PID"_s, u"1"_s, QString(), QString()}
                                       << u"PID|1||"_s;
    // The separator itself is not stored as a field, so an index in MSH is one less than the HL7
    // field number: MSH-9 is at index 8.
    QTest::newRow("MSH pieces") << MSH
                                << QStringList{u"MSH"_s, u"^~\\&"_s, u"APP"_s, u"FAC"_s, u"REC"_s, u"RFAC"_s,
                                               u"20240101120000"_s, QString(), u"ADT^A01"_s, u"MSG001"_s, u"P"_s,
                                               u"2.5"_s}
                                << MSH;
    QTest::newRow("trailing spaces stay") << u"PID|1  "_s << QStringList{u"PID"_s, u"1  "_s} << u"PID|1  "_s;
    // Without a separator the list is empty, not a list holding the whole line; the text survives
    // only in content.
    QTest::newRow("no separator, no fields") << u"ZZZ"_s << QStringList() << u"ZZZ"_s;
}

void TestHl7Parser::fields()
{
    QFETCH(QString, line);
    QFETCH(QStringList, fields);
    QFETCH(QString, content);

    const SegmentRecord record = HL7Parser().parse_segment(line);
    QCOMPARE(record.fields.toList(), fields);
    QCOMPARE(record.content, content);
    // Exercises FieldList's own equality, which the comparison through toList() above does not
    // touch.
    QCOMPARE(record.fields, FieldList(fields));
}

void TestHl7Parser::components_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("component");
    // The marker separates a missing value from a present but empty one, which value_or with an
    // empty string would merge.
    QTest::addColumn<QString>("field_value"); // "<absent>" for none
    QTest::addColumn<QString>("component_value");

    const QString absent = u"<absent>"_s;
    QTest::newRow("MSH index 8 is the type") << MSH << 8 << 1 << u"ADT^A01"_s << u"A01"_s;
    // An empty field is present but has no component 0, unlike the empty piece between two "^"
    // further down, which counts as a component.
    QTest::newRow("empty field") << u"PID|1||123"_s << 2 << 0 << QString() << absent;
    QTest::newRow("out of range") << u"PID|1"_s << 5 << 0 << absent << absent;
    QTest::newRow("negative index") << u"PID|1"_s << -1 << 0 << absent << absent;
    QTest::newRow("negative component") << u"PID|a^b"_s << 1 << -1 << u"a^b"_s << absent;
    QTest::newRow("empty component kept") << u"PID|a^^c"_s << 1 << 1 << u"a^^c"_s << QString();
    QTest::newRow("component past the end") << u"PID|a^b"_s << 1 << 2 << u"a^b"_s << absent;
}

void TestHl7Parser::components()
{
    QFETCH(QString, line);
    QFETCH(int, field);
    QFETCH(int, component);
    QFETCH(QString, field_value);
    QFETCH(QString, component_value);

    const HL7Parser parser;
    const SegmentRecord record = parser.parse_segment(line);
    QCOMPARE(parser.get_field_value(record, field).value_or(u"<absent>"_s), field_value);
    QCOMPARE(parser.get_component_value(record, field, component).value_or(u"<absent>"_s), component_value);
}

void TestHl7Parser::message_type_and_version_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("version");

    const QString absent = u"<absent>"_s;
    QTest::newRow("MSH") << MSH << u"ADT^A01"_s << u"2.5"_s;
    QTest::newRow("no MSH") << u"PID|1"_s << absent << absent;
    QTest::newRow("MSH without separator") << u"MSH"_s << absent << absent;
    // The search stops at the first MSH even though the second has both values. Its index 8 exists
    // but is empty, so an empty type is reported as absent.
    QTest::newRow("first MSH only") << u"MSH|^~\\&|||||||||\n"_s + MSH << absent << absent;
    QTest::newRow("byte-order mark hides MSH") << u"\uFEFF"_s + MSH << absent << absent;
    QTest::newRow("MSH after PID") << u"PID|1\n"_s + MSH << u"ADT^A01"_s << u"2.5"_s;
}

void TestHl7Parser::message_type_and_version()
{
    QFETCH(QString, message);
    QFETCH(QString, type);
    QFETCH(QString, version);

    const HL7Parser parser;
    const std::vector<SegmentRecord> records = parser.parse_message(message);
    QCOMPARE(parser.get_message_type(records).value_or(u"<absent>"_s), type);
    QCOMPARE(parser.get_version(records).value_or(u"<absent>"_s), version);
}

void TestHl7Parser::to_string_joins_with_cr()
{
    const HL7Parser parser;
    // The fields are left empty on purpose: the expected text can come only from content, so
    // joining must not rebuild segments from their fields.
    const std::vector<SegmentRecord> records = {{u"MSH"_s, u"MSH|a"_s, {}, {}}, {u"PID"_s, u"PID|b"_s, {}, {}}};
    QCOMPARE(parser.to_string(records), u"MSH|a\rPID|b"_s);
    QCOMPARE(parser.to_string({}), QString());
}

void TestHl7Parser::whitespace_set()
{
    const char32_t blanks[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x85, 0xA0, 0x1680,
                               0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t c : blanks)
        QVERIFY2(is_hl7_whitespace(c), qPrintable(QString::number(uint(c), 16)));
    // Mostly the direct neighbours of accepted characters, such as 0x0E after 0x0D and 0x200B
    // after 0x200A, to catch a range that is one too wide.
    const char32_t others[] = {0x00, 0x08, 0x0E, 0x1B, 0x21, 0x84, 0x200B, 0xFEFF, 0x3001};
    for (char32_t c : others)
        QVERIFY2(!is_hl7_whitespace(c), qPrintable(QString::number(uint(c), 16)));
    QCOMPARE(trimmed(u"\u3000 a b \u00A0"_s), u"a b"_s);
}

// Runs with a QCoreApplication, so no display is needed. The .moc include has to follow because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestHl7Parser)
#include "tst_hl7_parser.moc"
