/*
 * Feeds CSV, JSON, XML and Excel input to the converter's imports and checks both the text they
 * return and the flag that says whether that text is a message. Most tests come as a data function
 * that lists rows and a test function that writes or finds the input, runs one import and compares
 * the result. Failures are part of the contract: an import without a message returns a readable
 * sentence, and the file and string conversions raise that sentence as a ConversionError. Further
 * tests hold the two JSON readings to the same result, bound the cost of oversized or deeply
 * nested input, and export sample messages to read them back. Generated files share one temporary
 * directory and one running number, so rows do not overwrite each other.
 */
#include "core/conversion/conversion_error.h"
#include "core/conversion/file_converter.h"
#include "core/conversion/imports.h"
#include "sample_messages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The four sentences for input that was read without failure but held no message. The tests expect
// them with has_message false, except for one CSV row whose segment content happens to be the same
// words.
const QString EXCEL_EMPTY = u"No valid segments found in Excel file."_s;
const QString CSV_EMPTY = u"No valid segments found in CSV file."_s;
const QString JSON_EMPTY = u"No valid HL7 content found in JSON file."_s;
const QString XML_EMPTY = u"No valid HL7 segments found in XML file."_s;
// Searched for inside the error text of a failed export in round_trip, where a match skips the row
// instead of failing it. A change to the wording thrown by the converter has to be repeated here,
// or JSON and CSV rows would fail rather than skip.
const QString NOT_AVAILABLE = u"not available yet"_s;

// Segment lines joined as an import joins them.
QString lines(const QStringList& segments)
{
    // A carriage return stands between segments and not after the last one, so a list of one
    // segment gives just that segment and an empty list gives an empty string.
    return segments.join(u'\r');
}

QString fixture(const QString& name)
{
    // The macro has to expand to a string literal: the compiler joins it with the adjacent literal
    // before QStringLiteral sees them, which would not work with a run-time value.
    return QStringLiteral(TOLVANE_TEST_DATA "/import/") + name;
}

// The first `count` code points of text.
QString first_code_points(const QString& text, qsizetype count)
{
    // Counts in UTF-16 units, because that is what left() takes, while the loop runs once per code
    // point. For "a", an emoji and "b" with count 2, units goes 0, 1, 3, and the result is "a"
    // plus the whole emoji; left(2) would cut the surrogate pair in half.
    qsizetype units = 0;
    // The bound on units stops the loop when the text has fewer code points than asked for, in
    // which case the whole text is returned. A high surrogate in the last position has no partner
    // and counts as one unit, so units cannot run past the end.
    for (qsizetype n = 0; n < count && units < text.size(); ++n)
        units += text[units].isHighSurrogate() && units + 1 < text.size() ? 2 : 1;
    return text.left(units);
}

} // namespace

// Qt Test runs each private slot as a test and takes its rows from the slot of the same name with
// _data appended, so the two names must be changed together. The private helpers above the slots
// are not run as tests.
class TestImports : public QObject
{
    Q_OBJECT

private:
    // The directory and its contents are removed when the test object is destroyed, so the tests
    // need no clean-up of their own.
    QTemporaryDir dir;
    // Raised before each use, in write_input and in round_trip, so the first generated file gets
    // number 1 and a number is not used twice within a run.
    int files = 0;
    FileConverter converter;

    // Gives back the path of a new file holding exactly these bytes. The extension includes its
    // dot. The QFile is closed when the function returns, so the bytes are flushed before an
    // import opens the path.
    QString write_input(const QByteArray& bytes, const QString& extension)
    {
        const QString path = dir.filePath(u"input_%1%2"_s.arg(++files).arg(extension));
        QFile file(path);
        // A short write counts as a failure too. It aborts the whole run, because a truncated
        // input would otherwise show up as a puzzling import result.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        // The path is a plain string and the file outlives this call; only the temporary
        // directory's removal ends it.
        return path;
    }

    // Declares the columns shared by the CSV, JSON and XML tables. The values streamed into each
    // row must follow this order and these exact types: a QByteArray, a QString, then a bool.
    static void text_columns()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("has_message");
    }

    // Exact when has_message; a sentence whose end comes from a library is compared by its beginning when
    // the expected text ends in "…".
    static void compare_result(const ImportResult& result, const QString& expected, bool has_message)
    {
        // The ellipsis is a marker and not part of the expected text, so chopped(1) removes it
        // before the comparison. "Error reading JSON file: …" thus accepts whatever reason the
        // parser gives after the colon and space.
        if (expected.endsWith(u'…'))
            QVERIFY2(result.text.startsWith(expected.chopped(1)), qPrintable(result.text));
        else
            QCOMPARE(result.text, expected);
        // Checked apart from the text, since the text alone cannot tell a message from a sentence.
        // The check macros return from this helper only and not from the test that called it,
        // which is why callers make it their last step.
        QCOMPARE(result.has_message, has_message);
    }

private slots:
    // Qt Test calls this slot before the others and runs none of them if it fails, so later tests
    // can rely on the directory being there.
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Rows for two ways of reading a CSV file. With Segment and Content columns, each Content
    // value is a whole segment and is taken as written. Without a Segment column, the values of a
    // row are the fields of one segment and are joined with "|". The rows named "field path" cover
    // the second way.
    void csv_data()
    {
        text_columns();
        QTest::newRow("Segment path") << "Segment,Content\nMSH,MSH|^~\\&|A\nPID,PID|1\n"_ba
                                      << lines({u"MSH|^~\\&|A"_s, u"PID|1"_s}) << true;
        // Columns are found by name and not by position: Content comes first here, and the
        // additional Description column has no effect.
        QTest::newRow("columns in another order") << "Content,Description,Segment\nPID|1,x,PID\n"_ba << u"PID|1"_s << true;
        // Were the mark kept, the first column would be named U+FEFF followed by "Segment", and
        // the row would be read as loose fields instead of by its Content value.
        QTest::newRow("byte-order mark dropped") << "\xEF\xBB\xBFSegment,Content\r\nPID,PID|1\r\n"_ba << u"PID|1"_s
                                                 << true;
        QTest::newRow("lone CR line ends") << "Segment,Content\rPID,PID|1\rOBX,OBX|1"_ba
                                           << lines({u"PID|1"_s, u"OBX|1"_s}) << true;
        QTest::newRow("quotes doubled inside quotes")
            << "Segment,Content\nNTE,\"NTE|1||say \"\"hi\"\", ok\"\n"_ba << u"NTE|1||say \"hi\", ok"_s << true;
        // A line break inside a value stays inside its segment, as HL7's hexadecimal escape: as it stands it
        // would end the segment wherever the message is read.
        QTest::newRow("CR LF inside quotes kept escaped") << "Segment,Content\r\nNTE,\"NTE|a\r\nb\"\r\nPID,PID|1\r\n"_ba
                                                          << u"NTE|a\\X0D0A\\b\rPID|1"_s << true;
        // A lone LF becomes X0A between two escape characters, while the CR LF pair in the row
        // before becomes X0D0A. Without an MSH segment to name another one, the escape character
        // is the backslash.
        QTest::newRow("LF inside quotes kept escaped") << "Segment,Content\nNTE,\"a\nb\"\n"_ba << u"a\\X0A\\b"_s << true;
        // The third of the encoding characters after "MSH|" is the escape character, here "#" in
        // "^~#&". The two adjacent LFs share one sequence, #X0A0A#, and the CR further on gets its
        // own, #X0D#.
        QTest::newRow("line breaks escaped with the message's escape character")
            << "Segment,Content\nMSH,MSH|^~#&|A\nNTE,\"a\n\nb\rc\"\n"_ba << u"MSH|^~#&|A\ra#X0A0A#b#X0D#c"_s
            << true;
        QTest::newRow("blank lines skipped, before the header too")
            << "\n  \nSegment,Content\n\n \t \nPID,PID|1\n"_ba << u"PID|1"_s << true;
        // Spaces count as content when the value is a whole segment. Compare the field path below,
        // where a value of spaces becomes an empty field.
        QTest::newRow("content of spaces taken") << "Segment,Content\nNTE,   \n"_ba << u"   "_s << true;
        QTest::newRow("content untrimmed") << "Segment,Content\nPID, PID|1 \n"_ba << u" PID|1 "_s << true;
        // Only a mark at the very start of the file is dropped. Inside a value it is data and has
        // to reach the message.
        QTest::newRow("byte-order mark inside a value kept")
            << "Segment,Content\nMSH,\xEF\xBB\xBFMSH|A\n"_ba << u"\uFEFFMSH|A"_s << true;
        // A Segment column without a Content column does not fall back to the field path: no row
        // has content, so the result is the sentence for an empty import.
        QTest::newRow("no Content column") << "Segment,Name\nPID,PID|1\n"_ba << CSV_EMPTY << false;
        QTest::newRow("fewer values than the header") << "Segment,Content\nPID\n"_ba << CSV_EMPTY << false;
        QTest::newRow("header only") << "Segment,Content\n"_ba << CSV_EMPTY << false;
        // The first non-blank line is taken as column names whatever it holds. With a single line,
        // nothing is left to become a segment.
        QTest::newRow("no header line: the first line is lost") << "PID,1,,123\n"_ba << CSV_EMPTY << false;
        // No value is interpreted: 007 keeps its zeros, 1.50 its last digit, 1e5 its exponent, and
        // NA, NULL and N/A stay text instead of turning into missing values.
        QTest::newRow("values as written") << "a,b,c\nPID,007,1.50\nOBX,1e5,NA\nNTE,NULL,N/A\n"_ba
                                           << lines({u"PID|007|1.50"_s, u"OBX|1e5|NA"_s, u"NTE|NULL|N/A"_s}) << true;
        // The empty third value keeps its place, so 123 stays the fourth part: PID|1||123.
        // Dropping it would move 123 into another field.
        QTest::newRow("field path keeps positions") << "a,b,c,d\nPID,1,,123\n"_ba << u"PID|1||123"_s << true;
        QTest::newRow("field path leading empty value") << "a,b,c\n,x,y\n"_ba << u"|x|y"_s << true;
        QTest::newRow("field path blank value is an empty field") << "a,b,c\nPID,  ,3\n"_ba << u"PID||3"_s << true;
        // Empty values are removed at the end of a row only, so "PID,1,," gives PID|1 and not
        // PID|1||.
        QTest::newRow("field path trailing empties dropped") << "a,b,c,d\nPID,1,,\n"_ba << u"PID|1"_s << true;
        QTest::newRow("field path row without values adds nothing")
            << "a,b\n, \nPID,1\n"_ba << u"PID|1"_s << true;
        QTest::newRow("field path kept values untrimmed") << "a,b\n PID , 1 \n"_ba << u" PID | 1 "_s << true;
        QTest::newRow("field path short row") << "a,b,c\nPID,1\n"_ba << u"PID|1"_s << true;
        // The content is word for word the sentence for an empty import, yet it is a message. A
        // caller that compared the text instead of reading has_message would get this wrong.
        QTest::newRow("segment content that reads like a sentence") << "Segment,Content\nX,No valid segments found in CSV file.\n"_ba
                                                                    << CSV_EMPTY << true;
        QTest::newRow("more values than the header")
            << "Segment,Content\nPID,PID|1\nOBX,OBX|1,extra\n"_ba
            << u"Error reading CSV file: line 3 has 3 values, more than the 2 column names on line 1"_s << false;
        // The offset counts bytes from zero: the header with its line end takes 16, "PID," brings
        // it to 20 and "caf" to 23, which is where 0xE9 stands.
        QTest::newRow("not UTF-8") << "Segment,Content\nPID,caf\xE9\n"_ba
                                   << u"Error reading CSV file: the file is not valid UTF-8: byte 0xE9 at byte offset 23 "
                                      "(line 2) does not belong to a UTF-8 sequence"_s
                                   << false;
        QTest::newRow("quote never closed")
            << "Segment,Content\nPID,\"PID|1\nOBX,OBX|1\n"_ba
            << u"Error reading CSV file: line 2: the quoted value that begins there is never closed"_s << false;
        QTest::newRow("text after a closing quote")
            << "a,b\n\"x\"y,1\n"_ba << u"Error reading CSV file: line 2: a value in quotes is followed by text before the next comma"_s
            << false;
        QTest::newRow("empty file") << QByteArray() << u"Error reading CSV file: the file holds no line with column names"_s
                                    << false;
        QTest::newRow("export of an empty message") << "\n"_ba
                                                    << u"Error reading CSV file: the file holds no line with column names"_s
                                                    << false;
        // 16384 commas separate 16385 values, one more than the limit, so this row sits right at
        // the boundary.
        QTest::newRow("too many columns") << QByteArray(16384, ',')
                                          << u"Error reading CSV file: line 1 has more than 16384 values"_s << false;
    }

    // Goes through a real file instead of a string, so opening, decoding and the byte-order mark
    // are covered along with the parsing.
    void csv()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, expected);
        QFETCH(bool, has_message);
        compare_result(converter.csv_to_hl7_string(write_input(input, u".csv"_s)), expected, has_message);
    }

    // Rows for two layouts. A non-empty "segments" array gives one segment per element from its
    // "content". If "segments" is absent or empty, the string members of the top-level object are
    // taken in document order. Any other kind of value in a place that is read fails with its
    // path.
    void json_data()
    {
        text_columns();
        QTest::newRow("segments path") << R"({"segments": [{"content": "MSH|^~\\&|A"}, {"content": "PID|1"}]})"_ba
                                       << lines({u"MSH|^~\\&|A"_s, u"PID|1"_s}) << true;
        // Null, false, zero in any spelling, and empty strings, arrays and objects count as no
        // content and are passed over. The last element shows that they do not end the reading.
        QTest::newRow("empty contents add nothing")
            << R"({"segments": [{}, {"content": null}, {"content": false}, {"content": 0}, {"content": 0.0},
                  {"content": -0}, {"content": ""}, {"content": []}, {"content": {}}, {"content": "PID|1"}]})"_ba
            << u"PID|1"_s << true;
        QTest::newRow("spaces taken untrimmed") << R"({"segments": [{"content": "  "}, {"content": " PID|1 "}]})"_ba
                                                << lines({u"  "_s, u" PID|1 "_s}) << true;
        QTest::newRow("escaped LF kept escaped") << R"({"segments": [{"content": "NTE|a\nb"}]})"_ba
                                                 << u"NTE|a\\X0A\\b"_s << true;
        QTest::newRow("line breaks escaped with the message's escape character")
            << R"({"segments": [{"content": "MSH|^~#&|A"}, {"content": "NTE|a\r\nb"}]})"_ba
            << u"MSH|^~#&|A\rNTE|a#X0D0A#b"_s << true;
        QTest::newRow("other members not read")
            << R"({"segments": [{"name": "XXX", "content": "PID|1", "fields": [1, {"a": true}], "description": 5}]})"_ba
            << u"PID|1"_s << true;
        // One unusable element fails the whole import even though segments[0] was fine; a message
        // with a segment silently missing would be worse. Elements are numbered from zero.
        QTest::newRow("content true") << R"({"segments": [{"content": "PID|1"}, {"content": true}]})"_ba
                                      << u"Error reading JSON file: segments[1].content is a boolean, not a string"_s << false;
        QTest::newRow("content number") << R"({"segments": [{"content": 5}]})"_ba
                                        << u"Error reading JSON file: segments[0].content is a number, not a string"_s << false;
        QTest::newRow("content non-empty array") << R"({"segments": [{"content": ["PID"]}]})"_ba
                                                 << u"Error reading JSON file: segments[0].content is an array, not a string"_s
                                                 << false;
        QTest::newRow("content non-empty object") << R"({"segments": [{"content": {"a": 1}}]})"_ba
                                                  << u"Error reading JSON file: segments[0].content is an object, not a string"_s
                                                  << false;
        QTest::newRow("segments holds strings") << R"({"segments": ["PID|1"]})"_ba
                                                << u"Error reading JSON file: segments[0] is a string, not an object"_s << false;
        // Only string members with something other than white space count: the number, the array
        // and the blank string are passed over. PID comes before MSH because the file has it so,
        // and " NTE " keeps its spaces.
        QTest::newRow("members in document order")
            << R"({"PID": "PID|1", "count": 2, "MSH": "MSH|^~\\&|A", "list": ["x"], "blank": " \t", "NTE": " NTE "})"_ba
            << lines({u"PID|1"_s, u"MSH|^~\\&|A"_s, u" NTE "_s}) << true;
        QTest::newRow("byte-order mark inside values kept")
            << "{\"segments\": [{\"content\": \"\xEF\xBB\xBFMSH|A\"}], \"x\": 1}"_ba << u"\uFEFFMSH|A"_s << true;
        QTest::newRow("byte-order mark inside members kept")
            << "{\"MSH\": \"\xEF\xBB\xBFMSH|A\"}"_ba << u"\uFEFFMSH|A"_s << true;
        // Falling back to the members finds only a number here, so the result is the sentence for
        // an empty import and not an error.
        QTest::newRow("segments empty, no string members") << R"({"segments": [], "n": 1})"_ba << JSON_EMPTY << false;
        QTest::newRow("segments empty, string members") << R"({"segments": [], "PID": "PID|1"})"_ba << u"PID|1"_s << true;
        // This and the next three rows show that null, false, 0 and an empty object are treated
        // like an empty array: the members decide. Non-empty values of another type, as in the
        // rows after them, are errors.
        QTest::newRow("segments null falls back") << R"({"PID": "PID|1", "segments": null})"_ba << u"PID|1"_s << true;
        QTest::newRow("segments false falls back") << R"({"segments": false, "PID": "PID|1"})"_ba << u"PID|1"_s << true;
        QTest::newRow("segments 0 falls back") << R"({"segments": 0, "PID": "PID|1"})"_ba << u"PID|1"_s << true;
        QTest::newRow("segments empty object falls back") << R"({"segments": {}, "PID": "PID|1"})"_ba << u"PID|1"_s << true;
        QTest::newRow("segments a string") << R"({"segments": "PID|1"})"_ba
                                           << u"Error reading JSON file: the member \"segments\" is a string, not an array of "
                                              "segments"_s
                                           << false;
        QTest::newRow("segments an object") << R"({"segments": {"PID": "PID|1"}})"_ba
                                            << u"Error reading JSON file: the member \"segments\" is an object, not an array of "
                                               "segments"_s
                                            << false;
        QTest::newRow("segments true") << R"({"segments": true})"_ba
                                       << u"Error reading JSON file: the member \"segments\" is a boolean, not an array of "
                                          "segments"_s
                                       << false;
        QTest::newRow("segments 2") << R"({"segments": 2})"_ba
                                    << u"Error reading JSON file: the member \"segments\" is a number, not an array of segments"_s
                                    << false;
        QTest::newRow("top level array") << R"([{"content": "PID|1"}])"_ba
                                         << u"Error reading JSON file: the top level is an array, not an object"_s << false;
        QTest::newRow("top level string") << R"("PID|1")"_ba
                                          << u"Error reading JSON file: the top level is a string, not an object"_s << false;
        QTest::newRow("top level null") << "null"_ba << u"Error reading JSON file: the top level is a null, not an object"_s
                                        << false;
        // JSON differs from CSV here: a mark at the start of the file is refused, while one inside
        // a string is kept as data.
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF{\"PID\": \"PID|1\"}"_ba
                                         << u"Error reading JSON file: the file begins with a byte-order mark (U+FEFF), which "
                                            "JSON text does not allow"_s
                                         << false;
        QTest::newRow("not JSON") << "{\"PID\": \"PID|1\",\n oops}"_ba
                                  << u"Error reading JSON file: parse error at line 2, column 2: syntax error while parsing object key …"_s << false;
        QTest::newRow("not UTF-8") << "{\"PID\": \"caf\xE9\"}"_ba << u"Error reading JSON file: parse error at line 1…"_s
                                   << false;
        QTest::newRow("empty file") << QByteArray() << u"Error reading JSON file: …"_s << false;
        // The 600 brackets and 600 braces exceed the limit of 512 levels, so a depth count that
        // looked inside strings would refuse this file. The escaped quote between them catches a
        // scanner that takes it for the end of the string.
        QTest::newRow("brackets inside strings do not nest")
            << "{\"PID\": \"PID|" + QByteArray(600, '[') + "\\\"" + QByteArray(600, '{') + "\"}"
            << u"PID|"_s + QString(600, u'[') + u'"' + QString(600, u'{') << true;
        // Read in one pass: "segments" after the members still decides, and a syntax error after a failure
        // of interpretation is the one reported, as when the whole text was parsed first.
        QTest::newRow("segments after the members")
            << R"({"MSH": "MSH|x", "segments": [{"content": "PID|1"}]})"_ba << u"PID|1"_s << true;
        // MSH is seen before "segments" turns out to be empty and NTE after it, and both belong to
        // the result. Members therefore have to be held until the whole object has been read.
        QTest::newRow("empty segments after the members")
            << R"({"MSH": "MSH|x", "segments": [], "NTE": "NTE|1"})"_ba << lines({u"MSH|x"_s, u"NTE|1"_s}) << true;
        // The 5 in the array is an error of meaning, and "oops" at column 19 an error of syntax.
        // The second is expected, so the first must not end the reading at once.
        QTest::newRow("syntax error after a bad element")
            << "{\"segments\": [5], oops}"_ba
            << u"Error reading JSON file: parse error at line 1, column 19: syntax error while parsing object key …"_s
            << false;
        // A repeated name would silently keep one value of two: refused where the import reads it.
        QTest::newRow("member named twice")
            << R"({"MSH": "MSH|a", "PID": "PID|1", "MSH": "MSH|b"})"_ba
            << u"Error reading JSON file: the top-level object has the member \"MSH\" twice; a name may appear once"_s
            << false;
        QTest::newRow("segments named twice")
            << R"({"segments": [{"content": "PID|1"}], "segments": []})"_ba
            << u"Error reading JSON file: the top-level object has the member \"segments\" twice; a name may appear "
               "once"_s
            << false;
        QTest::newRow("content named twice")
            << R"({"segments": [{"content": "PID|1"}, {"content": "PID|2", "content": "PID|3"}]})"_ba
            << u"Error reading JSON file: segments[1] has the member \"content\" twice; a name may appear once"_s << false;
        // Here "a" and "name" are repeated, but the import uses neither, so no choice between two
        // values affects the message and the file is accepted.
        QTest::newRow("names repeated where the import does not read")
            << R"({"segments": [{"content": "PID|1", "fields": [{"a": 1, "a": 2}], "name": "x", "name": "y"}]})"_ba
            << u"PID|1"_s << true;
        // The layout exported for a message without segments. Its members are null or an empty
        // array, so it reads as having no content and not as damaged.
        QTest::newRow("export of an empty message")
            << "{\n  \"version\": null,\n  \"message_type\": null,\n  \"segments\": []\n}"_ba << JSON_EMPTY << false;
    }

    void json()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, expected);
        QFETCH(bool, has_message);
        compare_result(converter.json_to_hl7_string(write_input(input, u".json"_s)), expected, has_message);
    }

    // The JSON import reads a document with its fast reading and, where that declines, with the complete one:
    // whatever the fast reading gives must be what the complete one gives, and where the two parsers could read
    // a text differently (or the text is an error) the fast reading declines.
    void json_readings_agree_data()
    {
        // The "fast" column states whether the quick reading should give a result. Pinning it in
        // both directions also notices a quick reading that starts to decline ordinary documents,
        // which would leave the results correct and only cost time.
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("fast");
        QTest::addColumn<qsizetype>("max_message");
        const qsizetype any = MAX_IMPORT_MESSAGE;
        // Builds a document of exactly the given depth: the outer object is the first level and
        // levels - 1 arrays fill the rest, so nested(512) holds 511 arrays.
        const auto nested = [](int levels) {
            return "{\"PID\": \"PID|1\", \"deep\": " + QByteArray(levels - 1, '[') + QByteArray(levels - 1, ']') + "}";
        };
        QTest::newRow("an export") << R"({"version": "2.5", "segments": [{"name": "MSH", "content": "MSH|^~\\&|A",
            "fields": ["MSH", "^~\\&"], "description": ""}, {"content": "PID|1"}]})"_ba << true << any;
        QTest::newRow("every escape") << "{\"segments\": [{\"content\": \"A\\\"\\\\\\/\\b\\f\\n\\r\\tB\"}]}"_ba << true << any;
        QTest::newRow("\\u escapes") << R"({"segments": [{"content": "\u00e9\u20AC\u0000\u001f"}]})"_ba << true << any;
        QTest::newRow("surrogate pair") << R"({"segments": [{"content": "A\uD83D\uDE00B"}]})"_ba << true << any;
        QTest::newRow("escaped names") << R"({"seg\u006dents": [{"cont\u0065nt": "PID|1"}]})"_ba << true << any;
        // The JSON text has two backslashes before "uDC00": an escaped backslash followed by plain
        // letters. A search for surrogate escapes that ignored the first backslash would decline
        // this document for no reason.
        QTest::newRow("escaped backslash before u") << R"({"PID": "PID|\\uDC00"})"_ba << true << any;
        // One character for each encoded length from one to four bytes: U+007F, é, € and an emoji.
        QTest::newRow("UTF-8 of every length") << "{\"PID\": \"PID|\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}"_ba << true
                                               << any;
        QTest::newRow("numbers") << R"({"segments": [{"content": "PID|1", "fields": [1, -0, 0.5, 1E-5, -1.5e+300,
            12345678901234567890123, 1e-400]}], "n": 1e-320})"_ba << true << any;
        QTest::newRow("segments a zero of many digits falls back") << R"({"segments": -0.000e+99, "PID": "PID|1"})"_ba
                                                                   << true << any;
        // 1e-400 is not zero as written but rounds to zero in a double, so whether "segments"
        // counts as empty would depend on how a parser treats the number. The quick reading
        // declines, unlike in the row before, where every digit of the mantissa is zero.
        QTest::newRow("segments a tiny number") << R"({"segments": 1e-400, "PID": "PID|1"})"_ba << false << any;
        QTest::newRow("number too large for RapidJSON") << R"({"x": 1e400, "PID": "PID|1"})"_ba << false << any;
        // 1.5e308 still fits in a double, whose largest value is about 1.797e308, but 2e308 does
        // not. The number lies in a member the import does not use, and the document is declined
        // all the same.
        QTest::newRow("number past the largest double") << R"({"x": [1.5e308, 2e308], "PID": "PID|1"})"_ba << false
                                                         << any;
        QTest::newRow("number below the largest double") << R"({"x": 9.9e307, "PID": "PID|1"})"_ba << true << any;
        QTest::newRow("white space around") << " \t\r\n{\"PID\" : \"PID|1\"}\n\r\t "_ba << true << any;
        // With the next row, this fixes the boundary: 512 levels are read and 513 are not.
        QTest::newRow("512 levels") << nested(512) << true << any;
        QTest::newRow("513 levels") << nested(513) << false << any;
        QTest::newRow("names repeated where not read") << R"({"PID": "PID|1", "x": {"a": 1, "a": 2}})"_ba << true << any;
        QTest::newRow("member named twice") << R"({"PID": "PID|1", "PID": "PID|2"})"_ba << false << any;
        QTest::newRow("content named twice") << R"({"segments": [{"content": "A", "content": "B"}]})"_ba << false << any;
        QTest::newRow("top level array") << R"([{"content": "PID|1"}])"_ba << false << any;
        // Finding no message is a result and not a reason to decline: the quick reading still
        // gives a value, and it has to equal the complete one.
        QTest::newRow("no message") << R"({"segments": [], "n": 1})"_ba << true << any;
        // "PID|123" has seven characters against a limit of five. This is the one row that lowers
        // the limit; building a message beyond the real one would be costly.
        QTest::newRow("message past its limit") << R"({"segments": [{"content": "PID|123"}]})"_ba << false << qsizetype(5);
        // This row and the next four break surrogate pairing in a value that is read, in one that
        // is not, in a member name, at the end of a string and before an ordinary letter. The
        // whole document is declined each time, wherever the fault lies.
        QTest::newRow("lone low surrogate read") << R"({"segments": [{"content": "A\uDC00"}]})"_ba << false << any;
        QTest::newRow("lone low surrogate not read") << R"({"PID": "PID|1", "x": ["\udfff"]})"_ba << false << any;
        QTest::newRow("lone low surrogate in a name") << R"({"PID": "PID|1", "x": {"\uDC00": 1}})"_ba << false << any;
        QTest::newRow("lone high surrogate") << R"({"PID": "PID|\uD800"})"_ba << false << any;
        QTest::newRow("high surrogate before a letter") << R"({"PID": "PID|\uD800\u0041"})"_ba << false << any;
        QTest::newRow("not UTF-8 where not read") << "{\"PID\": \"PID|1\", \"x\": [\"caf\xE9\"]}"_ba << false << any;
        // 0xC0 0xAF is a two-byte spelling of "/", which UTF-8 allows only as the single byte
        // 0x2F.
        QTest::newRow("overlong UTF-8") << "{\"PID\": \"PID|\xC0\xAF\"}"_ba << false << any;
        // These three bytes would encode U+D800, half of a surrogate pair, which UTF-8 does not
        // allow.
        QTest::newRow("UTF-8 of a surrogate") << "{\"PID\": \"PID|\xED\xA0\x80\"}"_ba << false << any;
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF{\"PID\": \"PID|1\"}"_ba << false << any;
        // The _ba suffix takes the length of the literal from the compiler, so the NUL and the "x"
        // after it are part of the input. Building the array from a plain char pointer would stop
        // at the NUL and test a valid document.
        QTest::newRow("NUL after the document") << "{\"PID\": \"PID|1\"}\0x"_ba << false << any;
        QTest::newRow("NUL inside a string") << "{\"PID\": \"PID|\0\"}"_ba << false << any;
        QTest::newRow("control character in a string") << "{\"PID\": \"PID|\x01\"}"_ba << false << any;
        QTest::newRow("bad escape") << R"({"PID": "PID|\x41"})"_ba << false << any;
        QTest::newRow("short \\u escape") << R"({"PID": "PID|\u004"})"_ba << false << any;
        QTest::newRow("trailing garbage") << R"({"PID": "PID|1"} x)"_ba << false << any;
        QTest::newRow("two documents") << R"({"PID": "PID|1"}{})"_ba << false << any;
        QTest::newRow("leading zero") << R"({"PID": "PID|1", "n": 01})"_ba << false << any;
        QTest::newRow("form feed between values") << "{\"PID\": \"PID|1\"\f}"_ba << false << any;
        QTest::newRow("truncated") << "{\"segments\": [{\"content\": \"PID|1"_ba << false << any;
        QTest::newRow("empty") << QByteArray() << false << any;
    }

    // Calls the two readings directly, without a file. The relation is one-sided: a quick result
    // needs an equal complete result, but when the quick reading declines, the complete one may
    // succeed or fail.
    void json_readings_agree()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, fast);
        QFETCH(qsizetype, max_message);
        const ImportLimits limits{max_message, MAX_FIELD_GAP};
        // Stays empty when the complete reading throws, which is expected for the malformed rows.
        // The exception itself is not a failure of this test.
        std::optional<QString> complete;
        try {
            complete = json_complete_reading(input, limits);
        } catch (const ConversionError&) {
        }
        const std::optional<QString> quick = json_fast_reading(input, limits);
        QCOMPARE(quick.has_value(), fast);
        if (quick) {
            // Comes before the comparison because dereferencing an empty optional is undefined. It
            // fails if the quick reading accepted a document that the complete one rejects.
            QVERIFY(complete);
            QCOMPARE(*quick, *complete);
        }
    }

    // Rows for two kinds of document. Under an HL7Message root, each child gives its own trimmed
    // text or, without text, its Field_ children placed by number. Under another root, a child's
    // name matters too: it stands for an empty element and begins a segment built from Field_
    // children.
    void xml_data()
    {
        text_columns();
        // The MSH element has both text and Field_ children. The text wins, so the segment is not
        // built a second time from the fields, and the indentation around it is trimmed away.
        QTest::newRow("own export layout, text trimmed")
            << "<?xml version=\"1.0\" ?>\n<HL7Message type=\"ADT^A01\">\n  <MSH description=\"Message Header\">\n"
               "    MSH|^~\\&amp;|APP\n    <Field_1>MSH</Field_1>\n    <Field_2>^~\\&amp;</Field_2>\n  </MSH>\n"
               "  <PID description=\"\">PID|1||123</PID>\n</HL7Message>\n"_ba
            << lines({u"MSH|^~\\&|APP"_s, u"PID|1||123"_s}) << true;
        // Field_3 is absent, so 123 is placed fourth with an empty field before it: PID|1||123.
        QTest::newRow("Field_ children placed by number")
            << "<HL7Message><PID><Field_1>PID</Field_1><Field_2>1</Field_2><Field_4>123</Field_4></PID></HL7Message>"_ba
            << u"PID|1||123"_s << true;
        // XML parsers turn CR LF into a single LF before handing over text, so the escape is X0A
        // and the CR is already gone. The line breaks around the text are trimmed first and leave
        // no escape behind.
        QTest::newRow("line break inside a text kept escaped")
            << "<HL7Message><NTE>\n  NTE|1||first\r\nsecond  \n</NTE><PID><Field_1>PID</Field_1><Field_2>a\nb</Field_2>"
               "</PID></HL7Message>"_ba
            << lines({u"NTE|1||first\\X0A\\second"_s, u"PID|a\\X0A\\b"_s}) << true;
        QTest::newRow("numbers out of document order")
            << "<HL7Message><PID><Field_3>c</Field_3><Field_1>PID</Field_1></PID></HL7Message>"_ba << u"PID||c"_s << true;
        QTest::newRow("blank Field_ child is an empty field at its place")
            << "<HL7Message><PID><Field_1> PID </Field_1><Field_2>  </Field_2><Field_3>x</Field_3></PID></HL7Message>"_ba
            << u"PID||x"_s << true;
        QTest::newRow("trailing empty fields dropped")
            << "<HL7Message><PID><Field_1>PID</Field_1><Field_3> </Field_3><Field_5/></PID></HL7Message>"_ba << u"PID"_s
            << true;
        QTest::newRow("leading gap") << "<HL7Message><X><Field_2>a</Field_2></X></HL7Message>"_ba << u"|a"_s << true;
        // One suffix that is not a number makes numbering unusable for the whole element. The
        // fields are then joined as they stand, and Field_4 comes third without a gap before it.
        QTest::newRow("suffix not a number: document order")
            << "<HL7Message><PID><Field_1>PID</Field_1><Field_x>1</Field_x><Field_4>123</Field_4></PID></HL7Message>"_ba
            << u"PID|1|123"_s << true;
        QTest::newRow("repeated number: document order, nothing lost")
            << "<HL7Message><PID><Field_1>PID</Field_1><Field_2>a</Field_2><Field_2>b</Field_2></PID></HL7Message>"_ba
            << u"PID|a|b"_s << true;
        // Zero is not a usable field number, so document order applies. In that order a blank
        // field is left out instead of kept as an empty one, giving PID|1 and not PID||1.
        QTest::newRow("Field_0: document order")
            << "<HL7Message><PID><Field_4>PID</Field_4><Field_0> </Field_0><Field_2>1</Field_2></PID></HL7Message>"_ba
            << u"PID|1"_s << true;
        // A field number sets how many separators precede the field, so a few bytes of input could
        // ask for a very long segment. Numbers above 65536 fail the import before that.
        QTest::newRow("Field_ number too large")
            << "<HL7Message>\n<PID><Field_99999999>x</Field_99999999></PID></HL7Message>"_ba
            << u"Error parsing XML: the element Field_99999999 (line 2) is numbered above 65536, the highest field "
               "number read"_s
            << false;
        // Names are compared with case, so field_2 is as unknown as Note and neither adds a field.
        QTest::newRow("other children ignored")
            << "<HL7Message><PID><Note>n</Note><Field_1>PID</Field_1><field_2>x</field_2></PID></HL7Message>"_ba << u"PID"_s
            << true;
        QTest::newRow("nested HL7Message skipped")
            << "<HL7Message><HL7Message>PID|9</HL7Message><PID>PID|1</PID></HL7Message>"_ba << u"PID|1"_s << true;
        QTest::newRow("child without text or fields adds nothing")
            << "<HL7Message><NTE/><PID> <Field_1> </Field_1></PID><OBX>OBX|1</OBX></HL7Message>"_ba << u"OBX|1"_s << true;
        QTest::newRow("no child contributes") << "<HL7Message><NTE/><PID>  </PID></HL7Message>"_ba << XML_EMPTY << false;
        QTest::newRow("text before the first child only")
            << "<HL7Message><PID>PID|1<Field_1>x</Field_1>more</PID></HL7Message>"_ba << u"PID|1"_s << true;
        QTest::newRow("nothing below the Field_ level")
            << "<HL7Message><PID><Field_1>PID<b>bold</b>tail</Field_1></PID></HL7Message>"_ba << u"PID"_s << true;
        QTest::newRow("comments, CDATA and references")
            << "<HL7Message><PID>PID|<!-- no -->1|<![CDATA[a&b<c>]]>|&amp;&#233;</PID></HL7Message>"_ba
            << u"PID|1|a&b<c>|&é"_s << true;
        QTest::newRow("byte-order mark inside text kept")
            << "<HL7Message><MSH>\xEF\xBB\xBFMSH|A</MSH></HL7Message>"_ba << u"\uFEFFMSH|A"_s << true;
        QTest::newRow("other root: empty element gives its name")
            << "<Message><PID/></Message>"_ba << u"PID"_s << true;
        // The element's name comes first and the fields follow in document order: Field_4 becomes
        // the second part, and the blank Field_2 is left out.
        QTest::newRow("other root: Field_ children in document order")
            << "<Message><PID><Field_1>1</Field_1><Field_4> 123 </Field_4><Field_2> </Field_2></PID></Message>"_ba
            << u"PID|1|123"_s << true;
        QTest::newRow("other root: text") << "<Message><Patient> John </Patient></Message>"_ba << u"John"_s << true;
        // The name is cut to three characters, not bytes. The first three bytes of "Ñoño" would
        // give only "Ño", since Ñ takes two. "Observation" becomes "Obs" in front of its field 7.
        QTest::newRow("other root: prefix of three characters")
            << "<Message><\xC3\x91o\xC3\xB1o/><Observation><Field_1>7</Field_1></Observation></Message>"_ba
            << lines({u"Ñoñ"_s, u"Obs|7"_s}) << true;
        QTest::newRow("other root: no children") << "<Message/>"_ba << XML_EMPTY << false;
        QTest::newRow("export of an empty message") << "<?xml version=\"1.0\" ?>\n<HL7Message/>\n"_ba << XML_EMPTY << false;
        // The root's start tag takes 12 columns, the PID tag 5 and its text 5, so the mismatched
        // end tag spans columns 23 to 28 and the error points at its last character.
        QTest::newRow("not well-formed") << "<HL7Message><PID>PID|1</OBX></HL7Message>"_ba
                                         << u"Error parsing XML: Opening and ending tag mismatch. (line 1, column 28)"_s << false;
        QTest::newRow("not UTF-8") << "<HL7Message><PID>caf\xE9</PID></HL7Message>"_ba
                                   << u"Error parsing XML: Encountered incorrectly encoded content. …"_s << false;
        QTest::newRow("empty file") << QByteArray() << u"Error parsing XML: Premature end of document. …"_s << false;
        QTest::newRow("undefined entity") << "<HL7Message><PID>&nope;</PID></HL7Message>"_ba
                                          << u"Error parsing XML: Entity 'nope' not declared. …"_s << false;
    }

    void xml()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, expected);
        QFETCH(bool, has_message);
        compare_result(converter.xml_to_hl7_string(write_input(input, u".xml"_s)), expected, has_message);
    }

    // Files written by other programs: openpyxl, xlwt and Python's csv, json and ElementTree.
    void fixtures_data()
    {
        QTest::addColumn<QString>("conversion");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("has_message");
        // The numeric cell comes out as plain 42, and the content of three spaces is kept as a
        // segment, as in the CSV import.
        QTest::newRow("xlsx Segment sheet, second sheet ignored")
            << u"excel_to_hl7"_s << u"segment_sheet.xlsx"_s
            << lines({u"MSH|^~\\&|LAB|HOSP|||20240102||ORU^R01|1|P|2.5"_s, u"PID|1||123^^^MR||Ünal^Zoë"_s, u"   "_s,
                      u"ZZZ|no segment name"_s, u"42"_s})
            << true;
        // Cells give their stored value and not their displayed one: a boolean as TRUE or FALSE,
        // an error as its code, a date as its serial number. The text 007 keeps its zeros, and
        // empty cells between values stay as empty fields.
        QTest::newRow("xlsx Field_ sheet: values as stored, positions kept")
            << u"excel_to_hl7"_s << u"field_sheet.xlsx"_s
            << lines({u"PID|1||123"_s, u"OBX|7|1.5|TRUE|45293"_s, u"NTE|007||#N/A|NULL"_s, u"|starts empty"_s,
                      u"EVN|||FALSE"_s})
            << true;
        QTest::newRow("xlsx number header") << u"excel_to_hl7"_s << u"number_header.xlsx"_s
                                            << u"Error reading Excel file: cell B1 holds the number 5, not a column name"_s
                                            << false;
        // The same kind of header as in the row before, but with no data below it. The result is
        // the sentence for an empty import, so the header is only an error once a row needs its
        // names.
        QTest::newRow("xlsx number header, no data row")
            << u"excel_to_hl7"_s << u"number_header_no_rows.xlsx"_s << EXCEL_EMPTY << false;
        QTest::newRow("xlsx inline strings, rich text, formulas, gaps")
            << u"excel_to_hl7"_s << u"inline_strings.xlsx"_s << lines({u"PID||123 |2"_s, u"OBX|#N/A||FALSE"_s}) << true;
        QTest::newRow("xls Segment sheet") << u"excel_to_hl7"_s << u"legacy_segments.xls"_s
                                           << lines({u"MSH|^~\\&|OLD|SYS|||20240102||ADT^A01|9|P|2.3"_s,
                                                     u"PID|1||987^^^MR||Müller^Jörg"_s,
                                                     u"\uFEFFZBM|begins with a byte-order mark"_s})
                                           << true;
        QTest::newRow("xls Field_ sheet, date as serial")
            << u"excel_to_hl7"_s << u"legacy_fields.xls"_s << lines({u"PID|1||123"_s, u"OBX|1.5|45293|007"_s}) << true;
        // FreeXL crashes on this file; it reads in a process of its own, whose end is the sentence (under a
        // sanitizer the reader reports the fault and exits instead of taking the signal).
        QTest::newRow("xls that crashes its reader")
            << u"excel_to_hl7"_s << u"crashes_reader.xls"_s
            << u"Error reading Excel file: the .xls workbook is damaged: …"_s << false;
        QTest::newRow("zip without a workbook")
            << u"excel_to_hl7"_s << u"zip_without_workbook.xlsx"_s
            << u"Error reading Excel file: the archive holds no workbook (no xl/workbook.xml)"_s << false;
        // The kind of workbook is decided by content, so a text file is refused whatever its
        // extension says.
        QTest::newRow("text named .xlsx") << u"excel_to_hl7"_s << u"plain_text.xlsx"_s
                                          << u"Error reading Excel file: the file is neither an .xlsx workbook (a zip archive) "
                                             "nor an .xls workbook (an OLE container)"_s
                                          << false;
        QTest::newRow("CSV from a spreadsheet program")
            << u"csv_to_hl7"_s << u"spreadsheet.csv"_s
            << lines({u"MSH|^~\\&|APP|FAC|||20240102||ADT^A01|1|P|2.5"_s,
                      u"NTE|1||first line\\X0D0A\\second line, with \"quotes\""_s, u"PID|1||007"_s})
            << true;
        QTest::newRow("CSV without Segment column")
            << u"csv_to_hl7"_s << u"no_segment_column.csv"_s << lines({u"PID|1||123"_s, u"OBX|1.50|1e5|NA"_s}) << true;
        QTest::newRow("JSON members") << u"json_to_hl7"_s << u"members.json"_s
                                      << lines({u"MSH|^~\\&|APP|FAC"_s, u"PID|1||123\\X0A\\second line"_s}) << true;
        QTest::newRow("JSON segments") << u"json_to_hl7"_s << u"segments.json"_s
                                       << lines({u"MSH|^~\\&|A"_s, u"  "_s, u"PID|1"_s}) << true;
        QTest::newRow("XML in ISO-8859-1 by ElementTree")
            << u"xml_to_hl7"_s << u"etree.xml"_s << lines({u"MSH|^~\\&|APP|FAC"_s, u"PID|1||123"_s}) << true;
        QTest::newRow("XML declared Latin-1, other root")
            << u"xml_to_hl7"_s << u"latin1.xml"_s << u"PID|1||123||Müller"_s << true;
    }

    // Runs a stored file through the import its row names.
    void fixtures()
    {
        QFETCH(QString, conversion);
        QFETCH(QString, file);
        QFETCH(QString, expected);
        QFETCH(bool, has_message);
        const QString path = fixture(file);
        // Checked first, so that a missing test file is reported by its path and not as an
        // unexpected "Cannot open" sentence from the import.
        QVERIFY2(QFile::exists(path), qPrintable(path));
        // XML is what remains when no other name matches, so a misspelled conversion in a row
        // would run the XML import without notice.
        const ImportResult result = conversion == u"excel_to_hl7"   ? converter.excel_to_hl7_string(path)
                                    : conversion == u"csv_to_hl7"   ? converter.csv_to_hl7_string(path)
                                    : conversion == u"json_to_hl7"  ? converter.json_to_hl7_string(path)
                                                                    : converter.xml_to_hl7_string(path);
        compare_result(result, expected, has_message);
    }

    // Inputs built to exhaust memory, time or the stack, or to read other files: each ends with a sentence.
    void hostile_input_data()
    {
        QTest::addColumn<QString>("conversion");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // The declared sizes already exceed the limit in the first archive; in the second, as its
        // row name says, they are forged, and the ratio to the compressed size is what stops it.
        // Both limits are needed, since neither covers the other's case.
        QTest::newRow("zip bomb") << u"excel_to_hl7"_s << fixture(u"zip_bomb.xlsx"_s)
                                  << u"Error reading Excel file: the workbook inflates to more than 1024 MiB (part "
                                     "xl/worksheets/sheet1.xml); it is not read further"_s;
        QTest::newRow("zip bomb with forged sizes")
            << u"excel_to_hl7"_s << fixture(u"zip_bomb_forged_size.xlsx"_s)
            << u"Error reading Excel file: part xl/worksheets/sheet1.xml inflates to more than 250 times its compressed "
               "size; it is not read further"_s;
        QTest::newRow("billion laughs")
            << u"xml_to_hl7"_s << fixture(u"billion_laughs.xml"_s)
            << u"Error parsing XML: the document declares the entity 'lol0' in its document type declaration; documents "
               "that declare entities are not read (line 13, column 2)"_s;
        QTest::newRow("external entity naming /etc/hostname")
            << u"xml_to_hl7"_s << fixture(u"external_entity.xml"_s)
            << u"Error parsing XML: the document declares the entity 'host' in its document type declaration; documents "
               "that declare entities are not read (line 4, column 2)"_s;
        // The one row here that ends with a message: the document only names an external DTD,
        // which is not fetched, and its content is read as usual.
        QTest::newRow("external DTD never loaded") << u"xml_to_hl7"_s << fixture(u"external_dtd.xml"_s) << u"PID|1||123"_s;

        const QString secret_path = dir.filePath(u"secret.txt"_s);
        QFile secret(secret_path);
        if (!secret.open(QIODevice::WriteOnly) || secret.write("SECRET-7f3a") != 11)
            qFatal("cannot write the secret");
        // Closing flushes the text to disk. The file has to be complete and readable while the
        // imports run, or the entity row would have nothing to reveal and could not fail.
        secret.close();
        // Like write_input, but under a name the row chooses, without the running number. The file
        // closes when the lambda returns, before an import opens the path.
        const auto write = [this](const QString& name, const QByteArray& bytes) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                qFatal("cannot write %s", qPrintable(name));
            return file.fileName();
        };
        QTest::newRow("external entity naming a local file")
            << u"xml_to_hl7"_s
            << write(u"entity.xml"_s, "<?xml version=\"1.0\"?><!DOCTYPE HL7Message [<!ENTITY s SYSTEM \"file://"
                                          + QFile::encodeName(secret_path) + "\">]><HL7Message><PID>&s;</PID></HL7Message>")
            << u"Error parsing XML: the document declares the entity 's' in its document type declaration; documents that "
               "declare entities are not read (line 1, column %1)"_s.arg(73 + QFile::encodeName(secret_path).size());
        // Cuts a good workbook to its first 2048 bytes, so the container's header is intact and
        // points at data that is no longer there.
        QFile legacy(fixture(u"legacy_segments.xls"_s));
        if (!legacy.open(QIODevice::ReadOnly))
            qFatal("cannot read legacy_segments.xls");
        QTest::newRow("xls cut short")
            << u"excel_to_hl7"_s << write(u"cut.xls"_s, legacy.read(2048))
            << u"Error reading Excel file: the .xls workbook is damaged: its OLE container refers to data beyond the "
               "end of the file (the file is cut short or damaged)"_s;
        // Recursive parsing of this depth could exhaust the stack. The sentence about levels shows
        // that the reading stops at the limit of 512.
        QTest::newRow("100,000 nested JSON arrays")
            << u"json_to_hl7"_s << write(u"deep.json"_s, QByteArray(100000, '[') + QByteArray(100000, ']'))
            << u"Error reading JSON file: line 1: arrays and objects nest deeper than 512 levels"_s;
        // Only the outermost object has a member name, so the nested braces are a syntax error as
        // well. The depth sentence is expected, so the depth check has to come before the parser's
        // complaint.
        QTest::newRow("100,000 nested JSON objects")
            << u"json_to_hl7"_s << write(u"deep_objects.json"_s, "{\"a\":" + QByteArray(100000, '{') + QByteArray(100000, '}') + "}")
            << u"Error reading JSON file: line 1: arrays and objects nest deeper than 512 levels"_s;
        // Each start tag takes three columns, so the 513th element, the first beyond the limit,
        // ends at column 513 x 3 = 1539. The elements are never closed, which does not matter
        // because the reading stops long before the end of the text.
        QByteArray deep_xml;
        for (int i = 0; i < 100000; ++i)
            deep_xml += "<a>";
        QTest::newRow("100,000 nested XML elements")
            << u"xml_to_hl7"_s << write(u"deep.xml"_s, deep_xml)
            << u"Error parsing XML: elements nest deeper than 512 levels (line 1, column 1539)"_s;
    }

    // Compares the text alone and leaves out has_message, because the table mixes failures with
    // one document that reads well. CSV has no rows here, and its conversion name would end up in
    // the XML import.
    void hostile_input()
    {
        QFETCH(QString, conversion);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const ImportResult result = conversion == u"excel_to_hl7" ? converter.excel_to_hl7_string(path)
                                    : conversion == u"json_to_hl7" ? converter.json_to_hl7_string(path)
                                                                   : converter.xml_to_hl7_string(path);
        QCOMPARE(result.text, expected);
        QVERIFY(!result.text.contains(u"SECRET"_s));
    }

    void missing_file_data()
    {
        QTest::addColumn<QString>("conversion");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("workbook") << u"excel_to_hl7"_s << u"Error reading Excel file: Cannot open "_s;
        QTest::newRow("CSV") << u"csv_to_hl7"_s << u"Error reading CSV file: Cannot open "_s;
        QTest::newRow("JSON") << u"json_to_hl7"_s << u"Error reading JSON file: Cannot open "_s;
        QTest::newRow("XML") << u"xml_to_hl7"_s << u"Error parsing XML: Cannot open "_s;
    }

    // Uses convert_string, which reports an import without a message by throwing instead of
    // through has_message. The extension-less path does not matter, because the conversion name
    // alone picks the import.
    void missing_file()
    {
        QFETCH(QString, conversion);
        QFETCH(QString, prefix);
        const QString path = dir.filePath(u"does_not_exist"_s);
        // Declared outside the try block so that the checks below can use it after the exception
        // has been handled.
        QString text;
        try {
            converter.convert_string(conversion, path);
            QFAIL("an import without a message must not give text");
        } catch (const ConversionError& e) {
            text = e.text();
        }
        // Only the beginning and the file name are compared; the reason in between or after them
        // comes from the system and may vary.
        QVERIFY2(text.startsWith(prefix), qPrintable(text));
        QVERIFY2(text.contains(u"does_not_exist"_s), qPrintable(text));
    }

    // An import without a message fails its file operation with the sentence and writes nothing; one with a
    // message writes it exactly: single CRs, no line end after the last segment.
    void file_operation()
    {
        // A header without rows reads without error and yields no segments, which makes it the
        // input for a failing file operation.
        const QString no_message = write_input("Segment,Content\n"_ba, u".csv"_s);
        const QString fresh = dir.filePath(u"fresh.hl7"_s);
        // Holds known bytes before the conversion, so the test can tell an untouched output from
        // one that was emptied or rewritten. The other output, fresh, must not come into being at
        // all.
        const QString existing = dir.filePath(u"existing.hl7"_s);
        {
            QFile file(existing);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("before");
        }
        // Runs the same failing import against an output that does not exist and one that does; in
        // both cases the sentence has to arrive as the exception's text.
        for (const QString& output : {fresh, existing}) {
            try {
                converter.csv_to_hl7(no_message, output);
                QFAIL("the file operation succeeded without a message");
            } catch (const ConversionError& e) {
                QCOMPARE(e.text(), CSV_EMPTY);
            }
        }
        QVERIFY(!QFile::exists(fresh));
        QFile before(existing);
        QVERIFY(before.open(QIODevice::ReadOnly));
        QCOMPARE(before.readAll(), "before"_ba);
        // Lists hidden files too, so that a temporary file left beside the output under a similar
        // name would show up as a second entry.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(u"existing"_s), QStringList{u"existing.hl7"_s});

        const QString message = write_input("Segment,Content\r\nMSH,MSH|^~\\&|A\r\nPID,PID|1\r\n"_ba, u".csv"_s);
        // Writes over the existing file, this time with a message. The CR LF line ends of the CSV
        // must not reach the output, which is compared byte for byte.
        converter.convert_file(u"csv_to_hl7"_s, message, existing);
        QFile after(existing);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), "MSH|^~\\&|A\rPID|1"_ba);
    }

    // Our own exports of every sample message read back into the segments they came from.
    void round_trip_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("format");
        const QList<SampleMessage> messages = sample_messages();
        // Each format is combined with each sample message and one more file of literal escapes.
        // The format comes first in the row name, which keeps names distinct across formats.
        for (const QString& format : {u"json"_s, u"csv"_s, u"xml"_s, u"xlsx"_s}) {
            for (const SampleMessage& message : messages)
                QTest::newRow(qPrintable(format + u' ' + message.name)) << message.path << format;
            // Text that a workbook would otherwise read as character escapes comes back as it was.
            QTest::newRow(qPrintable(format + u" literal _xHHHH_"_s))
                << QStringLiteral(TOLVANE_TEST_DATA "/import/literal_escapes.hl7") << format;
        }
    }

    // Exports a message, imports the export and compares the result with the segments read
    // straight from the message, adjusted for what each format is known to alter.
    void round_trip()
    {
        QFETCH(QString, message);
        QFETCH(QString, format);
        const QString exported = dir.filePath(u"export_%1.%2"_s.arg(++files).arg(format));
        // The export's name follows the file extension except for xlsx, whose conversion is called
        // hl7_to_excel.
        const QString export_id = format == u"xlsx" ? u"hl7_to_excel"_s : u"hl7_to_"_s + format;
        try {
            converter.convert_file(export_id, message, exported);
        } catch (const ConversionError& e) {
            // Tested before the format, so an export that is not available is skipped for any
            // format. Beyond that, a failed JSON or CSV export is a real failure, as both can
            // carry any segment text.
            if (e.text().contains(NOT_AVAILABLE))
                QSKIP(qPrintable(e.text()));
            // XML cannot carry some segment names and characters, nor a worksheet some characters: such a
            // message has no export to read back.
            if (format == u"xml" || format == u"xlsx")
                QSKIP(qPrintable(u"no export: "_s + e.text()));
            QFAIL(qPrintable(e.text()));
        }

        QStringList expected_lines;
        // Builds the expectation from the converter's own reading of the message, so this test
        // covers export and import but would not notice a fault that read_segments shares with the
        // export.
        for (const SegmentRecord& segment : converter.read_segments(message)) {
            QString content = segment.content;
            // The XML import trims an element's text, so spaces at the ends of a segment are not
            // expected back.
            if (format == u"xml")
                content = trimmed(content);
            else if (format == u"xlsx")
                content = first_code_points(content, 32767);
            // Tested after trimming, since a segment of spaces turns empty for XML and adds
            // nothing there, while the other formats return it.
            if (!content.isEmpty())
                expected_lines << content;
        }
        const ImportResult result = format == u"json"  ? converter.json_to_hl7_string(exported)
                                    : format == u"csv" ? converter.csv_to_hl7_string(exported)
                                    : format == u"xml" ? converter.xml_to_hl7_string(exported)
                                                       : converter.excel_to_hl7_string(exported);
        QCOMPARE(result.text, lines(expected_lines));
        QVERIFY(result.has_message);
    }
};

QTEST_GUILESS_MAIN(TestImports)
#include "tst_imports.moc"
