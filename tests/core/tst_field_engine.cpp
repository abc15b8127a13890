/*
 * Runs HL7 texts through the field engine and compares what it finds with tables of expected
 * paths, raw texts, values and names. A stream is first split into messages and envelope lines, a
 * message is parsed into segments, a path is matched against a segment, and the hit is cut out of
 * the text and decoded. The structures hold offsets and no text: a segment's count from the start
 * of the parsed text, a hit's from the start of its segment, so a test has to slice in that order
 * and from the same text it parsed. Several tests repeat the work on UTF-8 bytes, where offsets
 * count bytes instead of UTF-16 units. The tests share nothing but the fixture files, which they
 * only read.
 */
#include "core/fields/field_engine.h"
#include "core/fields/field_names.h"
#include "core/message/text_file.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Gives an empty string when the file cannot be opened. A test whose table has rows without
// matches must check for that, as an empty message could pass such rows.
QString fixture(const QString& name)
{
    QFile file(QStringLiteral(TOLVANE_TEST_DATA "/fields/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()); // line ends as written: the engine reads CR, LF and CR LF
}

// "raw" and "value" of every match of path in a message, one string per match: "PID[1]-3[2].1 = raw / value".
QStringList query(const QString& text, const QString& path_text)
{
    // The path is taken without a check, so a row must give a valid one; what the parser refuses
    // is tested by path_grammar.
    const FieldPath path = *parse_field_path(path_text).path;
    const MessageStructure message = parse_message_structure(text);
    QStringList out;
    for (const SegmentStructure& segment : message.segments) {
        const QStringView line = QStringView(text).sliced(segment.start, segment.end - segment.start);
        for (const ElementHit& hit : match_path(segment, path)) {
            const QStringView raw = line.sliced(hit.start, hit.end - hit.start);
            // An element that is split further is no leaf and is shown as "null", because only a
            // leaf has a value to decode. All three texts go into one call of arg(), which fills
            // the places in a single pass, so a percent sign in the message is not taken for a
            // place.
            out << u"%1 = %2 / %3"_s.arg(format_field_path(hit.path), raw.toString(),
                                         hit.leaf ? decode_value(raw, message.delimiters) : u"null"_s);
        }
    }
    return out;
}

} // namespace

// Most tests are pairs: the slot ending in _data fills a table, and the slot of the same name runs
// once for each of its rows. A slot must be declared here to run at all.
class TestFieldEngine : public QObject
{
    Q_OBJECT

private slots:
    void delimiters_from_the_header_data();
    void delimiters_from_the_header();
    void paths_read_alike_with_any_delimiters_data();
    void paths_read_alike_with_any_delimiters();
    void utf8_bytes_read_as_the_text();
    void escapes_data();
    void escapes();
    void path_grammar_data();
    void path_grammar();
    void element_at_a_position_data();
    void element_at_a_position();
    void stream_with_envelope_and_junk();
    void stream_line_ends_and_framing_data();
    void stream_line_ends_and_framing();
    void names_follow_the_version_data();
    void names_follow_the_version();
};

// The expected text holds six characters in a fixed order, with "_" for a delimiter the header
// does not give. An empty text means that the line gives no delimiters at all.
void TestFieldEngine::delimiters_from_the_header_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected"); // field, component, repetition, escape, subcomponent, truncation; _ = none

    QTest::newRow("standard") << u"MSH|^~\\&|A"_s << u"|^~\\&_"_s;
    QTest::newRow("unusual") << u"MSH*:~\\&*A"_s << u"*:~\\&_"_s;
    // MSH-2 is one character long, so the other four are reported as missing rather than filled up
    // with the usual ones.
    QTest::newRow("only a component separator") << u"MSH|^|A"_s << u"|^____"_s;
    // MSH-1 is the separator itself, so "A" is MSH-3 and the seven bars after it lead to MSH-10;
    // the version in MSH-12 is therefore 2.7. The fifth character of MSH-2 counts as the
    // truncation character because of it, while the next row has the same line with 2.5 and drops
    // it.
    QTest::newRow("truncation from 2.7") << u"MSH|^~\\&#|A|||||||1|P|2.7"_s << u"|^~\\&#"_s;
    QTest::newRow("no truncation before 2.7") << u"MSH|^~\\&#|A|||||||1|P|2.5"_s << u"|^~\\&_"_s;
    QTest::newRow("batch header") << u"BHS|^~\\&|A"_s << u"|^~\\&_"_s;
    QTest::newRow("no separator") << u"MSH"_s << QString();
    QTest::newRow("not a header") << u"PID|1"_s << QString();
}

void TestFieldEngine::delimiters_from_the_header()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    const std::optional<Delimiters> d = delimiters_from_header(line);
    QCOMPARE(d.has_value(), !expected.isEmpty());
    if (!d)
        return;
    QString got;
    // The order must be that of the expected column. A delimiter that is missing is stored as 0,
    // which could not be seen in a failure message.
    for (char16_t c : {d->field, d->component, d->repetition, d->escape, d->subcomponent, d->truncation})
        got += c == 0 ? u'_' : QChar(c);
    QCOMPARE(got, expected);
    // The overload for bytes has to find the same delimiters as the one for text.
    QCOMPARE(delimiters_from_header(line.toUtf8()), d);
}

// The same message with "|^~\&" and with "*:~\&": every path finds the same elements, raw text and values
// the same once the delimiters are swapped back.
void TestFieldEngine::paths_read_alike_with_any_delimiters_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("expected"); // in the standard message

    // MSH-1 and MSH-2 are formatted without a repetition number, unlike the other fields, because
    // neither is ever split: MSH-2 consists of delimiters, and splitting it would break it up at
    // its own characters.
    QTest::newRow("MSH-1") << u"MSH-1"_s << QStringList{u"MSH[1]-1 = | / |"_s};
    QTest::newRow("MSH-2 is not split") << u"MSH-2"_s << QStringList{u"MSH[1]-2 = ^~\\& / ^~\\&"_s};
    QTest::newRow("MSH-9.2") << u"MSH-9.2"_s << QStringList{u"MSH[1]-9[1].2 = A01 / A01"_s};
    // With the separator counted as MSH-1, the piece after the n-th bar is field n + 1 in a header
    // but field n in other segments. Reading a header like the rest would give MSH-11 here.
    QTest::newRow("MSH-10 numbered as in the rest") << u"MSH-10"_s << QStringList{u"MSH[1]-10[1] = CTRL42 / CTRL42"_s};
    QTest::newRow("MSH-12") << u"MSH-12"_s << QStringList{u"MSH[1]-12[1] = 2.5.1 / 2.5.1"_s};
    // A path without a repetition number matches all repetitions, and each hit carries its own
    // number. The same holds for segments: OBX-5 below finds both OBX.
    QTest::newRow("every repetition") << u"PID-3.1"_s
                                      << QStringList{u"PID[1]-3[1].1 = 12345 / 12345"_s,
                                                     u"PID[1]-3[2].1 = 67890 / 67890"_s};
    QTest::newRow("one repetition") << u"PID-3[2].5"_s << QStringList{u"PID[1]-3[2].5 = SS / SS"_s};
    QTest::newRow("field with parts has no value")
        << u"PID-5"_s << QStringList{u"PID[1]-5[1] = DOE^JOHN^Q^JR / null"_s};
    // Matching skips components without text, so PID-3.2 gives nothing although both repetitions
    // go on to later components.
    QTest::newRow("empty components are no matches") << u"PID-3.2"_s << QStringList();
    // A part that is asked for one level deeper than the field goes is found only as number 1, and
    // then covers the same text: "M" is PID-8, PID-8.1 and PID-8.1.1, but there is no PID-8.2.
    QTest::newRow("a field without components is its own component 1")
        << u"PID-8.1"_s << QStringList{u"PID[1]-8[1].1 = M / M"_s};
    QTest::newRow("and its own subcomponent 1") << u"PID-8.1.1"_s << QStringList{u"PID[1]-8[1].1.1 = M / M"_s};
    QTest::newRow("no component 2 of a plain field") << u"PID-8.2"_s << QStringList();
    // The raw text keeps its escape sequences and the value has them replaced. An escaped "&" or
    // "^" does not split the field, so it remains a leaf with a value.
    QTest::newRow("every occurrence") << u"OBX-5"_s
                                      << QStringList{u"OBX[1]-5[1] = first \\T\\ second \\S\\ third / first & second ^ third"_s,
                                                     u"OBX[2]-5[1] = 72 / 72"_s};
    QTest::newRow("second occurrence") << u"OBX[2]-3.2"_s << QStringList{u"OBX[2]-3[1].2 = Heart rate / Heart rate"_s};
    // Only the second OBX has this subcomponent. The first gives no hit, and the number in
    // brackets still counts it.
    QTest::newRow("subcomponent") << u"OBX-6.1.2"_s << QStringList{u"OBX[2]-6[1].1.2 = beats per minute / beats per minute"_s};
    QTest::newRow("whole segment") << u"NK1"_s << QStringList{u"NK1[1] = NK1|1|DOE^JANE|SPO / null"_s};
    QTest::newRow("Z segment") << u"ZPI-2"_s << QStringList{u"ZPI[1]-2[1] = custom / custom"_s};
    QTest::newRow("beyond the segment") << u"NK1-9"_s << QStringList();
    QTest::newRow("no such segment") << u"PV1-2"_s << QStringList();
}

void TestFieldEngine::paths_read_alike_with_any_delimiters()
{
    QFETCH(QString, path);
    QFETCH(QStringList, expected);
    const QString standard = fixture(u"adt_standard.hl7"_s);
    const QString unusual = fixture(u"adt_unusual.hl7"_s);
    // Without this check, rows that expect no match could pass on a fixture that was not found.
    QVERIFY(!standard.isEmpty() && !unusual.isEmpty());
    QCOMPARE(query(standard, path), expected);
    QStringList swapped = query(unusual, path);
    for (QString& line : swapped) {
        // Back to the standard delimiters, the path's own '-' and '.' untouched.
        const qsizetype eq = line.indexOf(u" = "_s);
        // Only the part after the first " = " is changed, and a formatted path contains no blank,
        // so the split is at the right place. The other delimiters are alike in both messages. A
        // "*" or ":" that is real text would be changed too, so the fields asked for must not
        // contain one.
        line = line.first(eq) + line.sliced(eq).replace(u'*', u'|').replace(u':', u'^');
    }
    QCOMPARE(swapped, expected);
}

// Letters such as "ü" take one UTF-16 unit but two bytes, so the offsets of the two runs drift
// apart. Counts and decoded text are compared for that reason, not positions. The fixture has to
// end with a line end, or NTE would become part of its last segment.
void TestFieldEngine::utf8_bytes_read_as_the_text()
{
    const QString text = fixture(u"adt_standard.hl7"_s) + u"NTE|1||Jürgen \\X4C\\ Ölund|x\r"_s;
    const QByteArray bytes = text.toUtf8();
    const StreamLayout wide = split_stream(text);
    const StreamLayout narrow = split_stream(bytes);
    QCOMPARE(wide.messages.size(), size_t(1));
    QCOMPARE(narrow.messages.size(), size_t(1));
    QCOMPARE(narrow.messages[0].segment_count, wide.messages[0].segment_count);
    const MessageStructure a = parse_message_structure(text, wide.messages[0]);
    const MessageStructure b = parse_message_structure(bytes, narrow.messages[0]);
    QCOMPARE(b.segments.size(), a.segments.size());
    QCOMPARE(b.version, u"2.5.1"_s);
    const SegmentStructure& nte = b.segments.back();
    QCOMPARE(nte.name, u"NTE"_s);
    const ElementHit hit = match_path(nte, *parse_field_path(u"NTE-3"_s).path).at(0);
    // Cut from the bytes with the offsets of the byte run; those of the text run would end in the
    // wrong place, or in the middle of a letter.
    const QByteArrayView line = QByteArrayView(bytes).sliced(nte.start, nte.end - nte.start);
    QCOMPARE(decode_value(line.sliced(hit.start, hit.end - hit.start), b.delimiters), u"Jürgen L Ölund"_s);
}

void TestFieldEngine::escapes_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("value");

    QTest::newRow("plain") << u"abc"_s << u"abc"_s;
    QTest::newRow("delimiters") << u"\\F\\\\S\\\\T\\\\R\\\\E\\"_s << u"|^&~\\"_s;
    // The hex digits are bytes of UTF-8, not characters: C3 A9 together give the one letter "é". A
    // single C3, as in a later row, is the first half of such a pair and is kept as written.
    QTest::newRow("hex as UTF-8") << u"caf\\XC3A9\\"_s << u"café"_s;
    QTest::newRow("line break") << u"a\\.br\\b"_s << u"a\nb"_s;
    QTest::newRow("other formatting kept") << u"\\H\\bold\\N\\ \\.sp2\\"_s << u"\\H\\bold\\N\\ \\.sp2\\"_s;
    QTest::newRow("unknown kept") << u"a\\Q\\b"_s << u"a\\Q\\b"_s;
    // Nothing is dropped when a sequence cannot be decoded. A last escape character without a
    // partner stays in the value, as do odd or invalid hex digits, unknown letters and an empty
    // sequence.
    QTest::newRow("unterminated kept") << u"a\\F"_s << u"a\\F"_s;
    QTest::newRow("odd hex kept") << u"\\X4\\"_s << u"\\X4\\"_s;
    QTest::newRow("not hex kept") << u"\\XZZ\\"_s << u"\\XZZ\\"_s;
    QTest::newRow("hex not UTF-8 kept") << u"\\XC3\\"_s << u"\\XC3\\"_s;
    QTest::newRow("empty sequence kept") << u"a\\\\b"_s << u"a\\\\b"_s;
    QTest::newRow("truncation without one given kept") << u"\\P\\"_s << u"\\P\\"_s;
    // The sequence that is kept must be passed over with its closing character. If reading went on
    // at that character, it would pair with the opening one of \F\, and the bar would not be
    // decoded.
    QTest::newRow("kept then decoded") << u"\\Q\\\\F\\"_s << u"\\Q\\|"_s;
}

void TestFieldEngine::escapes()
{
    QFETCH(QString, raw);
    QFETCH(QString, value);
    const Delimiters d;
    QCOMPARE(decode_value(raw, d), value);
    QCOMPARE(decode_value(raw.toUtf8(), d), value);

    // A header may give no escape character. With 0 there, no sequence is recognised, and each raw
    // text of the table comes back unchanged.
    Delimiters none;
    none.escape = 0;
    QCOMPARE(decode_value(raw, none), raw);
}

void TestFieldEngine::path_grammar_data()
{
    QTest::addColumn<QString>("text");
    // A valid path is formatted back to exactly the text it was read from, without numbers added
    // for the parts left out.
    QTest::addColumn<QString>("formatted"); // empty: an error
    QTest::addColumn<QString>("error");

    QTest::newRow("segment") << u"PID"_s << u"PID"_s << QString();
    QTest::newRow("field") << u"PID-5"_s << u"PID-5"_s << QString();
    QTest::newRow("component") << u"PID-5.1"_s << u"PID-5.1"_s << QString();
    QTest::newRow("all parts") << u"OBX[2]-5[3].1.2"_s << u"OBX[2]-5[3].1.2"_s << QString();
    QTest::newRow("digits in the name") << u"PV1-2"_s << u"PV1-2"_s << QString();
    QTest::newRow("lower case") << u"pid-5"_s << QString()
                                << u"segment name of three capital letters or digits expected at character 1 of 'pid-5'"_s;
    // Characters are counted from 1 and the error points at the first one that does not fit: in
    // "PI-5" that is the "-" at 3, where the third letter of the name should be.
    QTest::newRow("short name") << u"PI-5"_s << QString()
                                << u"segment name of three capital letters or digits expected at character 3 of 'PI-5'"_s;
    QTest::newRow("no field number") << u"PID-x"_s << QString() << u"field number expected at character 5 of 'PID-x'"_s;
    // A number that is out of range is reported at its first digit, character 5 here, and so is
    // one that is too large.
    QTest::newRow("zero") << u"PID-0"_s << QString() << u"field number counts from 1, not 0 at character 5 of 'PID-0'"_s;
    QTest::newRow("dot after the name") << u"PID.5"_s << QString()
                                        << u"'-' and a field number expected at character 4 of 'PID.5'"_s;
    QTest::newRow("open bracket") << u"PID[2-5"_s << QString() << u"']' expected at character 6 of 'PID[2-5'"_s;
    // Repetition numbers belong to a segment or a field. The bracket after ".1" is read as a
    // misplaced one with a message of its own, not as unexpected text.
    QTest::newRow("repetition of a component") << u"PID-5.1[2]"_s << QString()
                                               << u"only a segment or a field takes [k] at character 8 of 'PID-5.1[2]'"_s;
    QTest::newRow("trailing text") << u"PID-5.1.2.3"_s << QString() << u"unexpected '.' at character 10 of 'PID-5.1.2.3'"_s;
    QTest::newRow("empty") << QString() << QString() << u"segment name expected at character 1 of ''"_s;
    QTest::newRow("huge number") << u"PID-999999"_s << QString()
                                 << u"field number too large at character 5 of 'PID-999999'"_s;
}

void TestFieldEngine::path_grammar()
{
    QFETCH(QString, text);
    QFETCH(QString, formatted);
    QFETCH(QString, error);
    const FieldPathParse parse = parse_field_path(text);
    QCOMPARE(parse.error, error);
    // A refused text gives no path, so the error and the path are not present together in any row.
    QCOMPARE(parse.path.has_value(), !formatted.isEmpty());
    if (parse.path)
        QCOMPARE(format_field_path(*parse.path), formatted);
}

void TestFieldEngine::element_at_a_position_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("raw");

    // Offsets count from 0 and can be read as places between characters: 3 lies before the first
    // bar, 4 before the "1". The end of an element still belongs to it, so 26, just after "456"
    // and before the next bar, finds PID-3[2].
    const QString pid = u"PID|1||123^^^H&1.2&ISO~456||DOE^JOHN"_s;
    QTest::newRow("name") << pid << 1 << u"PID"_s << pid;
    QTest::newRow("field") << pid << 4 << u"PID-1[1]"_s << u"1"_s;
    // PID-2 starts and ends at 6. It is found by position although it is empty, whereas matching
    // by a path skips empty components.
    QTest::newRow("empty field") << pid << 6 << u"PID-2[1]"_s << QString();
    QTest::newRow("component") << pid << 8 << u"PID-3[1].1"_s << u"123"_s;
    // The deepest part is chosen: "1.2" covers 15 to 18 as the second subcomponent of component 4.
    // The "." in it is plain text.
    QTest::newRow("subcomponent") << pid << 17 << u"PID-3[1].4.2"_s << u"1.2"_s;
    QTest::newRow("second repetition") << pid << 26 << u"PID-3[2]"_s << u"456"_s;
    // The offset equals the length of the line, one past its last character, and still gives the
    // last element, as when a cursor stands at the end.
    QTest::newRow("end of the line") << pid << int(pid.size()) << u"PID-5[1].2"_s << u"JOHN"_s;
    const QString msh = u"MSH|^~\\&|APP"_s;
    // The bar is at 3 and ends at 4, where MSH-2 begins. A place that touches two elements goes to
    // the earlier one.
    QTest::newRow("MSH-1") << msh << 4 << u"MSH-1"_s << u"|"_s;
    QTest::newRow("MSH-2 whole") << msh << 6 << u"MSH-2"_s << u"^~\\&"_s;
    QTest::newRow("MSH-3") << msh << 10 << u"MSH-3[1]"_s << u"APP"_s;
}

void TestFieldEngine::element_at_a_position()
{
    QFETCH(QString, line);
    QFETCH(int, offset);
    QFETCH(QString, path);
    QFETCH(QString, raw);
    const SegmentStructure segment = parse_segment_structure(line, Delimiters{});
    const std::optional<ElementHit> hit = element_at(segment, offset);
    QVERIFY(hit);
    QCOMPARE(format_field_path(hit->path), path);
    QCOMPARE(line.sliced(hit->start, hit->end - hit->start), raw);
    // A position found again by its path.
    const std::optional<ElementHit> again = find_element(segment, hit->path);
    QVERIFY(again);
    QCOMPARE(again->start, hit->start);
    QCOMPARE(again->end, hit->end);
}

void TestFieldEngine::stream_with_envelope_and_junk()
{
    const QString text = fixture(u"stream.hl7"_s);
    const StreamLayout layout = split_stream(text);
    QCOMPARE(layout.messages.size(), size_t(4));
    QList<int> lines, segments, batches;
    for (const MessageSpan& m : layout.messages) {
        lines << m.first_line;
        segments << m.segment_count;
        batches << m.batch;
    }
    // Lines count from 1 over the whole stream, with junk, envelope and blank lines included; the
    // message numbers below would shift if a line were added to the fixture.
    QCOMPARE(lines, (QList<int>{4, 7, 11, 14}));
    QCOMPARE(segments, (QList<int>{2, 2, 3, 2}));
    // Each message carries the number of its batch, which goes up with the second BHS.
    QCOMPARE(batches, (QList<int>{1, 1, 2, 2}));
    QStringList envelope;
    for (const EnvelopeLine& e : layout.envelope)
        envelope << u"%1@%2"_s.arg(e.name).arg(e.span.number);
    QCOMPARE(envelope, (QStringList{u"FHS@2"_s, u"BHS@3"_s, u"BTS@9"_s, u"BHS@10"_s, u"BTS@16"_s, u"FTS@17"_s}));
    QStringList warnings;
    for (const StreamWarning& w : layout.warnings)
        warnings << u"%1: %2"_s.arg(w.line).arg(w.text);
    // The trailer of the second batch gives 3 messages where 2 were found. The first one agrees
    // with its batch and gives no warning. The wrong count does not change the messages
    // themselves.
    QCOMPARE(warnings, (QStringList{u"1: text before the first MSH belongs to no message"_s,
                                    u"16: BTS-1 says 3 messages, 2 found"_s}));
    // The junk is kept: the warning points at it.
    QCOMPARE(QStringView(text).sliced(layout.warnings[0].start, layout.warnings[0].end - layout.warnings[0].start),
             u"junk before the file header"_s);
    // The message ends at its last segment, not at the blank line or the trailer after it.
    QCOMPARE(QStringView(text).sliced(layout.messages[0].start, layout.messages[0].end - layout.messages[0].start),
             u"MSH|^~\\&|LAB|H|EHR|H|20240101||ADT^A01|1|P|2.5\nPID|1||111^^^MR"_s);

    // The same stream as bytes.
    const StreamLayout narrow = split_stream(text.toUtf8());
    // Offsets in bytes and in UTF-16 units agree only as long as the text is ASCII; other letters
    // in the fixture would shift the spans of the byte run.
    QCOMPARE(narrow.messages, layout.messages);
    QCOMPARE(narrow.warnings, layout.warnings);
}

void TestFieldEngine::stream_line_ends_and_framing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("segment_counts");
    QTest::addColumn<QStringList>("warnings");

    QTest::newRow("CR") << u"MSH|^~\\&|A\rPID|1\rMSH|^~\\&|B\rPID|2\r"_s << QList<int>{2, 2} << QStringList();
    // A line holding just blanks counts as empty. It neither ends the message nor adds to its
    // segments, so PID still belongs to the first MSH.
    QTest::newRow("CR LF and blank lines") << u"MSH|^~\\&|A\r\n\r\nPID|1\r\n  \r\nMSH|^~\\&|B"_s << QList<int>{2, 1}
                                           << QStringList();
    // In MLLP framing a message starts with 0x0B and ends with 0x1C and CR. These bytes are no
    // segments and no stray text, so the row expects no warnings.
    QTest::newRow("MLLP") << u"\x0bMSH|^~\\&|A\rPID|1\r\x1c\r\x0bMSH|^~\\&|B\rPID|2\r\x1c\r"_s << QList<int>{2, 2}
                          << QStringList();
    // A mark that was not skipped would keep the first line from starting with MSH and turn it
    // into text before the first message.
    QTest::newRow("byte-order mark") << u"\uFEFFMSH|^~\\&|A\rPID|1"_s << QList<int>{2} << QStringList();
    // BTS counts messages and FTS counts batches: BTS-1 is right with 1, and only the 2 in FTS-1
    // is reported.
    QTest::newRow("FTS count") << u"FHS|^~\\&\rBHS|^~\\&\rMSH|^~\\&\rBTS|1\rFTS|2"_s << QList<int>{1}
                               << QStringList{u"FTS-1 says 2 batches, 1 found"_s};
    QTest::newRow("not a count") << u"MSH|^~\\&\rBTS|x"_s << QList<int>{1} << QStringList{u"BTS-1 'x' is not a count"_s};
    // A trailer closes the message before it, so "stray" is not added as a segment. The next MSH
    // starts a message again, even without a new BHS.
    QTest::newRow("text after a trailer") << u"MSH|^~\\&\rBTS|0\rstray\rMSH|^~\\&"_s << QList<int>{1, 1}
                                          << QStringList{u"BTS-1 says 0 messages, 1 found"_s,
                                                         u"text after BTS belongs to no message"_s};
    // Two lines before any MSH give one warning, not one for each line.
    QTest::newRow("no message at all") << u"PID|1\rPV1|1"_s << QList<int>()
                                       << QStringList{u"text before the first MSH belongs to no message"_s};
}

void TestFieldEngine::stream_line_ends_and_framing()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, segment_counts);
    QFETCH(QStringList, warnings);
    // Both overloads run on the same row, so a difference in how bytes and text are split shows
    // here.
    for (const StreamLayout& layout : {split_stream(text), split_stream(text.toUtf8())}) {
        QList<int> counts;
        for (const MessageSpan& m : layout.messages)
            counts << m.segment_count;
        QCOMPARE(counts, segment_counts);
        QStringList texts;
        for (const StreamWarning& w : layout.warnings)
            texts << w.text;
        QCOMPARE(texts, warnings);
    }
}

void TestFieldEngine::names_follow_the_version_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type"); // of the field

    QTest::newRow("2.3 sex") << u"2.3"_s << u"PID-8"_s << u"Sex"_s << u"IS"_s;
    QTest::newRow("2.8 administrative sex") << u"2.8"_s << u"PID-8"_s << u"Administrative Sex"_s << u"IS"_s;
    // The name of a part is led by the names of the elements around it, joined with "›". The type
    // stays that of the field, also when the path goes down to a component or subcomponent.
    QTest::newRow("2.3 message type") << u"2.3"_s << u"MSH-9.1"_s << u"Message Type › Message Type"_s << u"CM"_s;
    QTest::newRow("2.8 message code") << u"2.8"_s << u"MSH-9.1"_s << u"Message Type › Message Code"_s << u"MSG"_s;
    QTest::newRow("2.3 universal service ID") << u"2.3"_s << u"OBR-4"_s << u"Universal Service ID"_s << u"CE"_s;
    QTest::newRow("2.8 universal service identifier")
        << u"2.8"_s << u"OBR-4"_s << u"Universal Service Identifier"_s << u"CWE"_s;
    QTest::newRow("2.8 date/time type") << u"2.8"_s << u"PID-7"_s << u"Date/Time of Birth"_s << u"DTM"_s;
    QTest::newRow("unknown version reads as 2.5.1") << u"9.9"_s << u"PID-7"_s << u"Date/Time of Birth"_s << u"TS"_s;
    // A field that the version does not have yet gives neither a name nor a type, the same as a Z
    // segment or a number beyond the table, instead of a name borrowed from a later version.
    QTest::newRow("not yet in 2.3") << u"2.3"_s << u"PID-39"_s << QString() << QString();
    QTest::newRow("given name") << u"2.5"_s << u"PID-5.2"_s << u"Patient Name › Given Name"_s << u"XPN"_s;
    QTest::newRow("subcomponent") << u"2.5.1"_s << u"PID-3.4.1"_s
                                  << u"Patient Identifier List › Assigning Authority › Namespace ID"_s << u"CX"_s;
    QTest::newRow("segment") << u"2.5"_s << u"ORC"_s << u"Common Order"_s << QString();
    QTest::newRow("Z segment") << u"2.5"_s << u"ZPI-1"_s << QString() << QString();
    QTest::newRow("beyond the table") << u"2.5"_s << u"NTE-9"_s << QString() << QString();
}

void TestFieldEngine::names_follow_the_version()
{
    QFETCH(QString, version);
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, type);
    const FieldPath p = *parse_field_path(path).path;
    // The version text is turned into a number once, and both lookups get that number, so the name
    // and the type come from the same version.
    const int v = names_version(version);
    QCOMPARE(element_name(p, v), name);
    // A path that names just a segment has no field to look up, so the type column of such a row
    // is not compared.
    if (p.field) {
        const std::optional<FieldDefinition> definition = field_definition(p.segment, *p.field, v);
        QCOMPARE(definition ? definition->type : QString(), type);
    }
}

// Starts no GUI application, as nothing here draws or needs fonts; the tests can run without a
// display.
QTEST_GUILESS_MAIN(TestFieldEngine)
#include "tst_field_engine.moc"
