/*
 * Runs the diff command of tolvane-cli on small HL7 files and checks its exit status, standard
 * output and standard error. The status is 0 for identical messages, 1 for differing ones and 2
 * for wrong usage or unreadable input. Most inputs are written once by initTestCase() into a
 * folder that all tests share, and the data rows name them by file name, which the tests turn into
 * paths. JSON output is compared byte for byte, so the order of keys counts as well as the indent;
 * the JSON type used here keeps keys in the order they were added.
 */
#include "cli_run.h"

#include "core/diff/diff_engine.h"
#include "core/message/message_file.h"
#include "core/message/text_file.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

// The field separator itself counts as MSH-1, so the time is MSH-7 and MSG001 is MSH-10. The
// aligned tests replace these two texts to get messages that differ in just one field.
const QByteArray MSH = "MSH|^~\\&|LAB|HOSP|EHR|HOSP|20240101120000||ADT^A01|MSG001|P|2.5";
const QByteArray PID = "PID|1||12345^^^HOSP^MR||Doe^John";
const QByteArray PV1 = "PV1|1|I|W1^101^A";

} // namespace

class TestCliDiff : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void result_record_data();
    void result_record();
    void record_as_the_engine_gives_it_data();
    void record_as_the_engine_gives_it();
    void columns_and_html();
    void aligned_data();
    void aligned();
    void usage_and_unreadable_input_data();
    void usage_and_unreadable_input();

private:
    QString write(const QString& name, const QByteArray& bytes);
    // Lives as long as the test object, so files written by one test remain for those that follow.
    QTemporaryDir dir;
};

// Makes or overwrites a file in the shared folder and returns its full path. A short write counts
// as a failure too, and qFatal ends the whole run, since no test could mean anything without its
// input.
QString TestCliDiff::write(const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    // The file is closed as it goes out of scope here, so the program started by the caller sees
    // all the bytes.
    return path;
}

void TestCliDiff::initTestCase()
{
    QVERIFY(dir.isValid());
    write(u"three.hl7"_s, MSH + '\n' + PID + '\n' + PV1);
    // The CR after the last segment matters: read as a line end, it leaves a fourth, empty line,
    // which is why the expected hunk goes from three lines to four.
    write(u"three_cr.hl7"_s, MSH + '\r' + PID + '\r' + PV1 + '\r');
    write(u"three_bom.hl7"_s, "\xef\xbb\xbf" + MSH + '\n' + PID + '\n' + PV1);
    write(u"two.hl7"_s, MSH + '\n' + PID);
    // In Latin-1 the byte 0xFC is a whole character, but it can never occur in UTF-8, so the file
    // must be refused.
    write(u"latin1.hl7"_s, MSH + "\nPID|1||M\xfcller");
}

void TestCliDiff::result_record_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("expected");

    const std::string msh = MSH.toStdString();
    const std::string pid = PID.toStdString();
    const std::string pv1 = PV1.toStdString();
    // Builds the expected record in compact form. The keys have to be added in the order the
    // program prints them, because the comparison is made on text.
    const auto record = [](bool identical, json differences, json line_diff, const char* summary) {
        json result;
        result["identical"] = identical;
        // The count must be taken before the next line moves the array away.
        result["changes_count"] = differences.size();
        result["differences"] = std::move(differences);
        result["line_diff"] = std::move(line_diff);
        result["summary"] = summary;
        return QByteArray::fromStdString(result.dump());
    };
    QTest::newRow("same file") << u"three.hl7"_s << u"three.hl7"_s << 0
                               << record(true, json::array(), json::array(), "Messages are identical");
    // The file is read as text: its lone CRs become line ends, so only the final line end differs.
    QTest::newRow("CR line ends read as text")
        << u"three.hl7"_s << u"three_cr.hl7"_s << 0
        << record(true, json::array(),
                  json::array({"--- Original", "+++ Modified", "@@ -1,3 +1,4 @@", " " + msh, " " + pid, " " + pv1, "+"}),
                  "Messages are identical");
    // A byte-order mark before the first segment is not message text, as in the tab.
    QTest::newRow("byte-order mark") << u"three_bom.hl7"_s << u"three.hl7"_s << 0
                                     << record(true, json::array(), json::array(), "Messages are identical");
    json removed;
    removed["line"] = 3;
    removed["type"] = "removed";
    removed["message"] = "Segment 3 removed: PV1";
    // The left side has three lines and the right side two, hence -1,3 +1,2 in the hunk header.
    // PV1 is the third segment, which gives the 3 in the difference.
    QTest::newRow("segment removed")
        << u"three.hl7"_s << u"two.hl7"_s << 1
        << record(false, json::array({removed}),
                  json::array({"--- Original", "+++ Modified", "@@ -1,3 +1,2 @@", " " + msh, " " + pid, "-" + pv1}),
                  "Found 1 difference(s)");
}

void TestCliDiff::result_record()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(int, status);
    QFETCH(QByteArray, expected);

    const CliRun run = run_cli({u"diff"_s, dir.filePath(left), dir.filePath(right)});
    QCOMPARE(run.exit_code, status);
    QVERIFY(run.err.isEmpty());
    QVERIFY(run.out.endsWith("\n"));
    // Indent 2, keys in the record's order.
    const json parsed = json::parse(run.out.toStdString());
    // The compact form checks content and key order alone, so a failure here is not one of layout.
    // The next line then checks the layout on the raw bytes.
    QCOMPARE(QByteArray::fromStdString(parsed.dump()), expected);
    QCOMPARE(run.out, QByteArray::fromStdString(parsed.dump(2)) + '\n');
}

// The record is written as the comparison goes, not through a JSON tree: it must still be the engine's
// record in the JSON writer's layout, escapes included.
void TestCliDiff::record_as_the_engine_gives_it_data()
{
    QTest::addColumn<QByteArray>("left");
    QTest::addColumn<QByteArray>("right");

    // The left side has a backslash followed by the letter b and, at its end, a real backspace,
    // which a wrong escape could confuse. JSON requires escapes below 0x20 but not for 0x7F.
    QTest::newRow("quotes, backslashes and control characters")
        << MSH + "\nPID|\"a\"\\b\x01\x1f\x7f\tx\f\b" << MSH + "\nPID|\"a\"\\c\x02";
    // The characters take two, three and four bytes in UTF-8, and the mark stands on the left side
    // only.
    QTest::newRow("byte-order mark, non-ASCII, CR LF")
        << "\xEF\xBB\xBF" + MSH + "\r\nZ\xC3\x9CX|\xE2\x82\xAC\r\n" << MSH + "\r\n\xF0\x9F\x98\x80|1";
    QTest::newRow("many hunks") << (MSH + "\nA\nB\nC\nD\nE\nF\nG\nH\nI\nJ")
                                << (MSH + "\nA\nX\nC\nD\nE\nF\nG\nH\nY\nJ\nK");
}

// Calls the engine in this process on the same two files, builds its result into a JSON tree and
// expects the program to print exactly the text of that tree. The expected values therefore follow
// the engine, while result_record() has them written out.
void TestCliDiff::record_as_the_engine_gives_it()
{
    QFETCH(QByteArray, left);
    QFETCH(QByteArray, right);

    // Each row overwrites the same two files, so they must be written before both the engine and
    // the program read them.
    const QString left_path = write(u"left.hl7"_s, left);
    const QString right_path = write(u"right.hl7"_s, right);
    // The files are read as the tab reads them: a leading byte-order mark is not message text.
    const ComparisonResult result = DiffEngine().compare(read_message_file(left_path), read_message_file(right_path));
    json differences = json::array();
    for (const SegmentDifference& difference : result.differences)
        differences.push_back({{"line", difference.line},
                               {"type", difference.type.toStdString()},
                               {"message", difference.message.toStdString()}});
    json line_diff = json::array();
    for (const QString& line : result.line_diff)
        line_diff.push_back(line.toStdString());
    json record;
    record["identical"] = result.identical;
    record["changes_count"] = result.changes_count;
    record["differences"] = std::move(differences);
    record["line_diff"] = std::move(line_diff);
    record["summary"] = result.summary.toStdString();

    const CliRun run = run_cli({u"diff"_s, left_path, right_path});
    QCOMPARE(run.exit_code, result.identical ? 0 : 1);
    // The output is not parsed first, because parsing would hide a different but equally valid
    // escape.
    QCOMPARE(run.out, QByteArray::fromStdString(record.dump(2)) + '\n');
}

void TestCliDiff::columns_and_html()
{
    const QString three = dir.filePath(u"three.hl7"_s);
    const QString two = dir.filePath(u"two.hl7"_s);

    // Options may stand after the paths.
    CliRun run = run_cli({u"diff"_s, three, two, u"--columns"_s});
    QCOMPARE(run.exit_code, 1);
    // One string for each side. The left one marks the removed line with "< ", and the right one
    // ends in a line break, so an empty third line keeps both columns at the same height.
    const json columns = json::array({(MSH + '\n' + PID + "\n< " + PV1).toStdString(),
                                      (MSH + '\n' + PID + '\n').toStdString()});
    QCOMPARE(run.out, QByteArray::fromStdString(columns.dump(2)) + '\n');

    run = run_cli({u"diff"_s, u"--html"_s, three, three});
    QCOMPARE(run.exit_code, 0);
    QVERIFY(run.out.startsWith("<table style=\"width:100%; border-collapse: collapse; font-family: monospace;\">"));
    // The ampersand among the encoding characters of MSH-2 must be escaped in HTML.
    QVERIFY(run.out.contains("MSH|^~\\&amp;|LAB"));
    QVERIFY(run.out.endsWith("</td></tr></table>\n"));
    // One row for the header and one for each of the three segments.
    QCOMPARE(run.out.count("<tr>"), 4);
}

void TestCliDiff::aligned_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("expected");

    // Nothing on the left pairs with PV1, so its left position and its left text are null.
    QTest::newRow("segment inserted") << QStringList{u"two.hl7"_s, u"three.hl7"_s} << 1
                                      << QByteArray(R"x({"identical":false,"changes_count":1,"ignored_count":0,)x"
                                                    R"x("alignment":[{"left":1,"right":1,"segment":"MSH","kind":"equal"},)x"
                                                    R"x({"left":2,"right":2,"segment":"PID","kind":"equal"},)x"
                                                    R"x({"left":null,"right":3,"segment":"PV1","kind":"added"}],)x"
                                                    R"x("changes":[{"path":"PV1[1]","name":"Patient Visit","kind":)x"
                                                    R"x("added","left":null,"right":"PV1|1|I|W1^101^A"}],)x"
                                                    R"x("summary":"Found 1 difference(s)"})x");
    // The time in MSH-7 differs, but it is ignored: it adds to ignored_count only, the MSH pair
    // stays equal and the status is 0. No EVN segment is in these files, and naming one in the
    // list is no error.
    QTest::newRow("ignored, options after the paths")
        << QStringList{u"three.hl7"_s, u"other_time.hl7"_s, u"--aligned"_s, u"--ignore"_s, u"MSH-7,EVN-2"_s} << 0
        << QByteArray(R"x({"identical":true,"changes_count":0,"ignored_count":1,)x"
                      R"x("alignment":[{"left":1,"right":1,"segment":"MSH","kind":"equal"},)x"
                      R"x({"left":2,"right":2,"segment":"PID","kind":"equal"},)x"
                      R"x({"left":3,"right":3,"segment":"PV1","kind":"equal"}],)x"
                      R"x("changes":[],"summary":"Messages are identical, 1 ignored"})x");
    // The left file holds messages A and B, the right one only A. The pair A has no changes, so
    // the single change counted is the unmatched B, the second message on the left.
    QTest::newRow("many messages by key")
        << QStringList{u"batch_left.hl7"_s, u"batch_right.hl7"_s, u"--key"_s, u"MSH-10"_s} << 1
        << QByteArray(R"x({"identical":false,"changes_count":1,"ignored_count":0,"key":"MSH-10","messages":[)x"
                      R"x({"key":"A","left":1,"right":1,"changes_count":0,"ignored_count":0,)x"
                      R"x("alignment":[{"left":1,"right":1,"segment":"MSH","kind":"equal"}],"changes":[]}],)x"
                      R"x("unmatched_left":[{"message":2,"key":"B"}],"unmatched_right":[],)x"
                      R"x("summary":"Found 1 difference(s)"})x");
}

void TestCliDiff::aligned()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, expected);

    // The constant is copied first because replace() changes the array it is called on.
    write(u"other_time.hl7"_s, QByteArray(MSH).replace("20240101120000", "20240202") + '\n' + PID + '\n' + PV1);
    write(u"batch_right.hl7"_s, QByteArray(MSH).replace("MSG001", "A"));
    write(u"batch_left.hl7"_s, QByteArray(MSH).replace("MSG001", "A") + "\n" + QByteArray(MSH).replace("MSG001", "B"));
    QStringList full{u"diff"_s, u"--aligned"_s};
    // Only file names become paths; options and their values, such as MSH-7,EVN-2, pass through as
    // they are.
    for (const QString& argument : arguments)
        full << (argument.endsWith(u".hl7"_s) ? dir.filePath(argument) : argument);
    const CliRun run = run_cli(full);
    QCOMPARE(run.exit_code, status);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    const json parsed = json::parse(run.out.toStdString());
    QCOMPARE(QByteArray::fromStdString(parsed.dump()), expected);
    QCOMPARE(run.out, QByteArray::fromStdString(parsed.dump(2)) + '\n');
}

void TestCliDiff::usage_and_unreadable_input_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("one path") << QStringList{u"three.hl7"_s} << QByteArray("diff takes two files");
    QTest::newRow("three paths") << QStringList{u"three.hl7"_s, u"two.hl7"_s, u"two.hl7"_s}
                                 << QByteArray("diff takes two files");
    QTest::newRow("both forms") << QStringList{u"--columns"_s, u"--html"_s, u"three.hl7"_s, u"two.hl7"_s}
                                << QByteArray("exclude each other");
    QTest::newRow("unknown option") << QStringList{u"--wide"_s, u"three.hl7"_s, u"two.hl7"_s}
                                    << QByteArray("wide");
    QTest::newRow("missing file") << QStringList{u"three.hl7"_s, u"absent.hl7"_s} << QByteArray("absent.hl7");
    // The option --exact has a meaning only for the aligned form, so it is refused without it.
    QTest::newRow("aligned options alone") << QStringList{u"--exact"_s, u"three.hl7"_s, u"two.hl7"_s}
                                           << QByteArray("need --aligned");
    QTest::newRow("aligned with columns") << QStringList{u"--aligned"_s, u"--columns"_s, u"three.hl7"_s, u"two.hl7"_s}
                                          << QByteArray("--aligned excludes");
    // The value is joined to its option with an equals sign because the test turns any argument
    // that does not start with two dashes into a path.
    QTest::newRow("bad ignore path") << QStringList{u"--aligned"_s, u"--ignore=PID-x"_s, u"three.hl7"_s, u"two.hl7"_s}
                                     << QByteArray("--ignore: field number expected");
    QTest::newRow("key without a field") << QStringList{u"--aligned"_s, u"--key=MSH"_s, u"three.hl7"_s, u"two.hl7"_s}
                                         << QByteArray("--key: a field path is needed");
    QTest::newRow("aligned, missing file") << QStringList{u"--aligned"_s, u"three.hl7"_s, u"absent.hl7"_s}
                                           << QByteArray("absent.hl7");
    QTest::newRow("not UTF-8") << QStringList{u"latin1.hl7"_s, u"three.hl7"_s} << QByteArray("not valid UTF-8");
}

void TestCliDiff::usage_and_unreadable_input()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, error);
    QStringList full{u"diff"_s};
    for (const QString& argument : arguments)
        full << (argument.startsWith(u"--") ? argument : dir.filePath(argument));
    const CliRun run = run_cli(full);
    // Status 1 already means that the messages differ, so a script can tell a failed comparison
    // from a real difference.
    QCOMPARE(run.exit_code, 2);
    QVERIFY(run.out.isEmpty());
    // Only a fragment of the message is fixed by each row, and the whole error text is shown when
    // the check fails.
    QVERIFY2(run.err.startsWith("tolvane-cli: ") && run.err.contains(error), run.err.constData());
}

QTEST_GUILESS_MAIN(TestCliDiff)
#include "tst_cli_diff.moc"
