// tolvane-cli deidentify: one file or many in one run, a key file for surrogates that stay the same
// across runs, a report that names no original, and no input or existing output ever changed.
#include "cli_run.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The checks in one_file() depend on what this file holds: three messages, with enough in PID-5
// for a count of six or more.
const QString THREE = QStringLiteral(TOLVANE_TEST_DATA "/deid/three_messages.hl7");
const QString ODD = QStringLiteral(TOLVANE_TEST_DATA "/deid/odd_delimiters.hl7");

} // namespace

// Each test that runs the program makes its own temporary folder, so no output of one can stand in
// the way of another.
class TestCliDeidentify : public QObject
{
    Q_OBJECT

private slots:
    void one_file();
    void key_file_gives_the_same_output();
    void many_files_in_one_run();
    void failures_data();
    void failures();
};

void TestCliDeidentify::one_file()
{
    QTemporaryDir dir;
    const QString out = dir.filePath(u"out.hl7"_s);
    // Read before the run, so that the comparison after it can show a change made to the input.
    const QByteArray before = read_bytes(THREE);
    const CliRun run = run_cli({u"deidentify"_s, THREE, out});
    QCOMPARE(run.exit_code, 0);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(read_bytes(THREE), before);
    const QByteArray written = read_bytes(out);
    // HL7 ends a segment with a CR, so the count has to stay the same when only values are
    // replaced.
    QCOMPARE(written.count('\r'), before.count('\r'));
    QVERIFY(!written.contains("Brackwater") && !written.contains("PAT774411"));
    // The report goes to standard error. Text that is not JSON would parse to an empty object,
    // whose counts read as 0 and fail the comparisons.
    const QJsonObject report = QJsonDocument::fromJson(run.err).object();
    QCOMPARE(report[u"files"_s].toInt(), 1);
    QCOMPARE(report[u"messages"_s].toInt(), 3);
    QVERIFY(report[u"values_replaced"_s].toInt() > 10);
    QVERIFY(report[u"paths"_s].toObject()[u"PID-5"_s].toInt() >= 6);
    QVERIFY(!run.err.contains("Brackwater") && !run.err.contains("PAT774411"));
}

void TestCliDeidentify::key_file_gives_the_same_output()
{
    QTemporaryDir dir;
    const QString key = dir.filePath(u"key"_s);
    // Forty bytes are accepted as a key, while failures() expects one of 31 bytes to be refused.
    write_file(key, QByteArray(40, '\x5a'));
    QStringList outputs;
    for (const QString& name : {u"a.hl7"_s, u"b.hl7"_s, u"c.hl7"_s}) {
        const QStringList keyed = {u"--key-file"_s, key};
        // Only c.hl7 is written without the key file; a.hl7 and b.hl7 share it, so their contents
        // must agree.
        const CliRun run = run_cli(QStringList{u"deidentify"_s, THREE, dir.filePath(name)} + (name == u"c.hl7" ? QStringList() : keyed));
        QCOMPARE(run.exit_code, 0);
        outputs << QString::fromUtf8(read_bytes(dir.filePath(name)));
    }
    QCOMPARE(outputs[0], outputs[1]);
    QVERIFY(outputs[0] != outputs[2]); // without a key, a fresh one
}

void TestCliDeidentify::many_files_in_one_run()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(u"in"_s) && QDir(dir.path()).mkdir(u"out"_s));
    // The same patient in two files gets the same surrogates.
    QVERIFY(QFile::copy(THREE, dir.filePath(u"in/first.hl7"_s)));
    // The first seven segments with their CRs, a byte-for-byte beginning of first.hl7: taking two
    // from A, B and C in this way would give A CR B CR. The last check of this test rests on it.
    write_file(dir.filePath(u"in/second.hl7"_s), read_bytes(THREE).split('\r').mid(0, 7).join('\r') + '\r');
    // Only the second of the two outputs is in the way, so the program has to notice it before it
    // writes the first.
    write_file(dir.filePath(u"out/second.hl7"_s), "kept");
    CliRun run = run_cli({u"deidentify"_s, u"--output-dir"_s, dir.filePath(u"out"_s), dir.filePath(u"in/first.hl7"_s),
                          dir.filePath(u"in/second.hl7"_s)});
    QCOMPARE(run.exit_code, 1); // second.hl7 exists in out/ and is never replaced
    QCOMPARE(read_bytes(dir.filePath(u"out/second.hl7"_s)), QByteArray("kept"));
    QVERIFY(!QFile::exists(dir.filePath(u"out/first.hl7"_s))); // nothing written by a refused run
    QVERIFY(QFile::remove(dir.filePath(u"out/second.hl7"_s)));
    run = run_cli({u"deidentify"_s, dir.filePath(u"in/first.hl7"_s), dir.filePath(u"in/second.hl7"_s),
                   u"--output-dir"_s, dir.filePath(u"out"_s)});
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(QJsonDocument::fromJson(run.err).object()[u"files"_s].toInt(), 2);
    const QByteArray first = read_bytes(dir.filePath(u"out/first.hl7"_s));
    const QByteArray second = read_bytes(dir.filePath(u"out/second.hl7"_s));
    // Any array starts with an empty one, so without this check an empty second output would pass
    // the next line.
    QVERIFY(!second.isEmpty());
    // The second input is a beginning of the first, so its output is one too if equal values get
    // equal surrogates in both files. No key file is given: this must hold within a single run.
    QVERIFY(first.startsWith(second));
}

void TestCliDeidentify::failures_data()
{
    QTest::addColumn<QStringList>("arguments"); // {dir} stands for a temporary folder
    QTest::addColumn<int>("exit_code");
    QTest::newRow("missing input") << QStringList{u"deidentify"_s, u"{dir}/none.hl7"_s, u"{dir}/out.hl7"_s} << 2;
    QTest::newRow("input not UTF-8") << QStringList{u"deidentify"_s, u"{dir}/bad.hl7"_s, u"{dir}/out.hl7"_s} << 2;
    QTest::newRow("short key") << QStringList{u"deidentify"_s, u"--key-file"_s, u"{dir}/short.key"_s, ODD,
                                              u"{dir}/out.hl7"_s} << 2;
    QTest::newRow("output is the input") << QStringList{u"deidentify"_s, u"{dir}/bad.hl7"_s, u"{dir}/bad.hl7"_s} << 2;
    QTest::newRow("one path") << QStringList{u"deidentify"_s, ODD} << 2;
    QTest::newRow("no output folder") << QStringList{u"deidentify"_s, u"--output-dir"_s, u"{dir}/none"_s, ODD} << 2;
    // The one row that expects 1 rather than 2: here the output file cannot be made, as its folder
    // does not exist.
    QTest::newRow("unwritable output") << QStringList{u"deidentify"_s, ODD, u"{dir}/none/out.hl7"_s} << 1;
}

void TestCliDeidentify::failures()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exit_code);
    QTemporaryDir dir;
    write_file(dir.filePath(u"bad.hl7"_s), "MSH|^~\\&|A\rPID|1||\xff\r");
    write_file(dir.filePath(u"short.key"_s), QByteArray(31, 'k'));
    // The rows are built before this folder exists, so its path is filled in here.
    arguments.replaceInStrings(u"{dir}"_s, dir.path());
    const CliRun run = run_cli(arguments);
    QCOMPARE(run.exit_code, exit_code);
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY(run.err.startsWith("tolvane-cli: "));
    QVERIFY(!QFile::exists(dir.filePath(u"out.hl7"_s)));
    // This matters most for the row that names bad.hl7 as its own output.
    QCOMPARE(read_bytes(dir.filePath(u"bad.hl7"_s)), QByteArray("MSH|^~\\&|A\rPID|1||\xff\r"));
}

QTEST_GUILESS_MAIN(TestCliDeidentify)
#include "tst_cli_deidentify.moc"
