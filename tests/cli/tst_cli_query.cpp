/*
 * Runs the command line tool through run_cli and checks its exit status, stdout and stderr for the
 * query, messages, validate --each and --help commands. Input comes from fixture files under
 * FIELDS, except in the test of query's output lines, which writes its own file to a temporary
 * directory. The tests share no state beyond that constant path, so they can run in any order.
 * Across them, status 0 stands for a good result, 1 for no match, warnings or invalid messages,
 * and 2 for bad arguments or unreadable input.
 */
#include "cli_run.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// TOLVANE_TEST_DATA must be a string literal macro, since it is joined to the suffix at compile
// time. The trailing slash lets callers append a bare file name.
const QString FIELDS = QStringLiteral(TOLVANE_TEST_DATA "/fields/");

} // namespace

// query, messages and validate --each over files of many messages.
class TestCliQuery : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this slot with the test by the _data suffix and calls the test once for each
    // row, so the two names must change together.
    void query_exit_statuses_data();
    void query_exit_statuses();
    void query_lines();
    void messages_and_warnings();
    void validate_each();
    void help_lists_the_commands();
};

void TestCliQuery::query_exit_statuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("error"); // the one stderr line, without its prefix

    const QString stream = FIELDS + u"stream.hl7"_s;
    QTest::newRow("matches") << QStringList{u"PID-3.1"_s, stream} << 0 << 4 << QString();
    QTest::newRow("none") << QStringList{u"PV1-2"_s, stream} << 1 << 0 << QString();
    QTest::newRow("empty elements are no matches") << QStringList{u"PID-3.2"_s, stream} << 1 << 0 << QString();
    // Positions in the message count from 1: character 4 of 'PID.3' is the dot.
    QTest::newRow("bad path") << QStringList{u"PID.3"_s, stream} << 2 << 0
                              << u"query: bad path: '-' and a field number expected at character 4 of 'PID.3'"_s;
    // A failed input does not discard earlier results: the four matches from the first file are
    // still printed, yet the status is 2 rather than 0.
    QTest::newRow("unreadable input after a readable one")
        << QStringList{u"PID-3.1"_s, stream, FIELDS + u"missing.hl7"_s} << 2 << 4
        << u"Cannot open %1: No such file or directory"_s.arg(FIELDS + u"missing.hl7"_s);
    QTest::newRow("no input") << QStringList{u"PID-3.1"_s} << 2 << 0 << u"usage: tolvane-cli query <path> <input>..."_s;
}

void TestCliQuery::query_exit_statuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exit_code);
    QFETCH(int, lines);
    QFETCH(QString, error);
    const CliRun run = run_cli(QStringList{u"query"_s} + arguments);
    QCOMPARE(run.exit_code, exit_code);
    QCOMPARE(int(run.out.count('\n')), lines);
    // The whole of stderr is compared, so a row with an empty error also proves that nothing was
    // printed there.
    QCOMPARE(QString::fromUtf8(run.err), error.isEmpty() ? QString() : u"tolvane-cli: "_s + error + u'\n');
}

void TestCliQuery::query_lines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"two.hl7"_s);
    QFile file(path);
    // The literals below are split after some \xa7 escapes because a hex escape takes in every hex
    // digit that follows; without the split, a following A or 2 would become part of it.
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Two messages, the second with other delimiters and a non-ASCII field separator.
    file.write("MSH|^~\\&|A|B|C|D|20240101||ORU^R01|1|P|2.5\rOBX|1|ST|X||a \\T\\ b|u\rOBX|2|ST|Y||c~d\r"
               "MSH\xc2\xa7^~\\&\xc2\xa7" "A\xc2\xa7\xc2\xa7\xc2\xa7\xc2\xa7\xc2\xa7\xc2\xa7ORU^R01\xc2\xa7" "2\xc2\xa7P"
               "\xc2\xa7" "2.3\rOBX\xc2\xa7" "1\xc2\xa7ST\xc2\xa7Z\xc2\xa7\xc2\xa7J\xc3\xbcrgen\r");
    // Closing flushes the buffered bytes, so the command finds the complete file.
    file.close();
    const CliRun run = run_cli({u"query"_s, u"OBX-5"_s, path});
    QCOMPARE(run.exit_code, 0);
    // Trimming drops the final newline, which would otherwise give an empty fifth element.
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 4);
    QStringList got;
    for (const QByteArray& line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        QCOMPARE(o.keys().size(), 6);
        QCOMPARE(o[u"file"_s].toString(), path);
        // A JSON null is spelled out so that it can't pass for an empty string.
        got << u"%1 %2 %3 %4 %5"_s.arg(o[u"message"_s].toInt())
                   .arg(o[u"path"_s].toString(), o[u"name"_s].toString(), o[u"raw"_s].toString(),
                        o[u"value"_s].isNull() ? u"null"_s : o[u"value"_s].toString());
    }
    QCOMPARE(got, (QStringList{u"1 OBX[1]-5[1] Observation Value a \\T\\ b a & b"_s,
                               u"1 OBX[2]-5[1] Observation Value c c"_s, u"1 OBX[2]-5[2] Observation Value d d"_s,
                               u"2 OBX[1]-5[1] Observation Value Jürgen Jürgen"_s}));
    // A Z segment has no name.
    const QJsonObject z = QJsonDocument::fromJson(run_cli({u"query"_s, u"MSH-9.2"_s, path}).out.split('\n')[0]).object();
    // With a component in the path, the name joins field and component names, where OBX-5 gave the
    // field name alone.
    QCOMPARE(z[u"name"_s].toString(), u"Message Type › Trigger Event"_s);
}

void TestCliQuery::messages_and_warnings()
{
    const CliRun run = run_cli({u"messages"_s, FIELDS + u"stream.hl7"_s});
    QCOMPARE(run.exit_code, 1); // the stream has warnings
    // This command reports warnings as JSON lines on stdout, in input order among the messages, so
    // stderr stays empty.
    QCOMPARE(run.err, QByteArray());
    // The comparison is byte for byte, so key order matters, as does the newline before the
    // closing delimiter of the raw string.
    QCOMPARE(run.out, QByteArray(
        R"({"warning":"text before the first MSH belongs to no message","line":1}
{"index":1,"line":4,"segments":2,"type":"ADT^A01","control_id":"1","time":"20240101","version":"2.5"}
{"index":2,"line":7,"segments":2,"type":"ADT^A01","control_id":"2","time":"20240101","version":"2.5"}
{"index":3,"line":11,"segments":3,"type":"ORU^R01","control_id":"3","time":"20240101","version":"2.5"}
{"index":4,"line":14,"segments":2,"type":"ORU^R01","control_id":"4","time":"20240101","version":"2.5"}
{"warning":"BTS-1 says 3 messages, 2 found","line":16}
)"));
    const CliRun clean = run_cli({u"messages"_s, FIELDS + u"adt_standard.hl7"_s});
    QCOMPARE(clean.exit_code, 0);
    QCOMPARE(clean.out, QByteArray(R"({"index":1,"line":1,"segments":6,"type":"ADT^A01^ADT_A01","control_id":"CTRL42","time":"20240102101500","version":"2.5.1"}
)"));
}

void TestCliQuery::validate_each()
{
    const CliRun run = run_cli({u"validate"_s, u"--each"_s, FIELDS + u"stream.hl7"_s});
    QCOMPARE(run.exit_code, 1); // no message has a PV1
    // Text that isn't JSON parses to a null document and an empty array, so the size check also
    // catches malformed output.
    const QJsonArray results = QJsonDocument::fromJson(run.out).array();
    QCOMPARE(results.size(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(results[i].toObject()[u"message"_s].toInt(), i + 1);
        QCOMPARE(results[i].toObject().value(u"valid"_s).toBool(), false);
    }
    // Here the same trailer warning goes to stderr, which leaves stdout a single JSON array.
    QVERIFY(run.err.contains("tolvane-cli: warning: line 16: BTS-1 says 3 messages, 2 found\n"));

    const CliRun syntax = run_cli({u"validate"_s, u"--each"_s, u"--syntax"_s, FIELDS + u"adt_standard.hl7"_s});
    QCOMPARE(syntax.exit_code, 0);
    // Even a single message is wrapped in an array.
    QCOMPARE(QJsonDocument::fromJson(syntax.out).array().size(), 1);
}

void TestCliQuery::help_lists_the_commands()
{
    const CliRun run = run_cli({u"--help"_s});
    QCOMPARE(run.exit_code, 0);
    for (const char* line : {"tolvane-cli query <path> <input>...", "tolvane-cli messages <input>", "tolvane-cli validate --each [--version V] [--strict] [--syntax] <input>"})
        QVERIFY2(run.out.contains(line), line);
}

// No GUI is needed, so the generated main creates only a QCoreApplication. The moc include after
// it is required because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestCliQuery)
#include "tst_cli_query.moc"
