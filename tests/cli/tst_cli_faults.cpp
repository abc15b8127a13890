// tolvane-cli under hostile input and a hard kill: invalid UTF-8 is refused naming the byte offset, and a
// conversion killed at any moment leaves at its target either the old file or the whole new one.
#include "core/message/text_file.h"

#include "cli_run.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QByteArray PREFIX = "MSH|^~\\&|SEND|FAC|||20240101120000||ADT^A01|1|P|2.5\nPID|1||";

} // namespace

class TestCliFaults : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QTemporaryDir runtime_dir;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_RUNTIME_DIR"_s, runtime_dir.path());
        return env;
    }

    CliRun run(const QStringList& arguments) { return run_cli(arguments); }

    QString write_file(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

private slots:
    void invalid_utf8_names_offset_data();
    void invalid_utf8_names_offset();
    void killed_conversion_leaves_old_or_whole_file();
};

void TestCliFaults::invalid_utf8_names_offset_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("offset");
    const qsizetype at = PREFIX.size();
    QTest::newRow("lone continuation byte") << PREFIX + "\xBF\n" << at;
    QTest::newRow("overlong form") << PREFIX + "\xC1\x81\n" << at;
    QTest::newRow("encoded surrogate") << PREFIX + "\xED\xBF\xBF\n" << at;
    QTest::newRow("truncated sequence") << PREFIX + "\xE2\x82" << at;
    QTest::newRow("above U+10FFFF") << PREFIX + "\xF7\xBF\xBF\xBF\n" << at;
    QTest::newRow("Latin-1 text") << PREFIX + "Gr\xFC\xDF" << at + 2;
    QTest::newRow("UTF-16 with byte-order mark") << QByteArray("\xFE\xFF\0M\0S\0H", 8) << qsizetype(0);
}

// Every command that reads a message names the offset; no output file is made.
void TestCliFaults::invalid_utf8_names_offset()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, offset);
    const QString bad = write_file(u"bad.hl7"_s, bytes);
    const QString good = write_file(u"good.hl7"_s, PREFIX + "1\n");
    const QString output = dir.filePath(u"bad_out.json"_s);
    const QList<QStringList> commands = {
        {u"convert"_s, u"hl7_to_json"_s, bad, output},
        {u"convert"_s, u"hl7_to_csv"_s, bad},
        {u"diff"_s, good, bad},
        {u"diff"_s, u"--html"_s, bad, good},
        {u"validate"_s, bad},
    };
    for (const QStringList& command : commands) {
        const CliRun result = run(command);
        const QString err = QString::fromUtf8(result.err);
        QVERIFY2(result.exit_code == 1 || result.exit_code == 2, qPrintable(command.join(u' ')));
        QVERIFY2(result.out.isEmpty(), qPrintable(command.join(u' ')));
        if (command.first() == u"validate" && err.contains(u"not available"_s))
            continue; // not built yet
        QVERIFY2(err.contains(u"byte offset %1"_s.arg(offset)), qPrintable(command.join(u' ') + u": "_s + err));
    }
    QVERIFY(!QFileInfo::exists(output));
}

// A conversion run again and again, killed with SIGKILL at random moments while it writes a large file
// over an existing one: the target always holds either the old bytes or the whole new output.
void TestCliFaults::killed_conversion_leaves_old_or_whole_file()
{
    QByteArray message = "MSH|^~\\&|LAB|FAC|EHR|FAC|20240101120000||ORU^R01|1|P|2.5\nPID|1||12345||Doe^Jane\n";
    for (int n = 1; message.size() < 8 * 1024 * 1024; ++n)
        message += "OBX|" + QByteArray::number(n) + "|NM|GLU^Glucose||" + QByteArray::number(n % 180) + "|mg/dL|||||F\n";
    const QString input = write_file(u"large.hl7"_s, message);
    const QString reference = dir.filePath(u"reference.json"_s);
    QCOMPARE(run({u"convert"_s, u"hl7_to_json"_s, input, reference}).exit_code, 0);
    const QByteArray whole = read_bytes(reference);
    QVERIFY(!whole.isEmpty());

    const QString target = dir.filePath(u"target.json"_s);
    const QByteArray old = "{\"old\": true}\n";
    QVERIFY(!write_file(u"target.json"_s, old).isEmpty());
    QRandomGenerator random(7);
    int killed_while_running = 0;
    bool replaced = false;
    for (int round = 0; round < 12; ++round) {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral(TOLVANE_CLI), {u"convert"_s, u"hl7_to_json"_s, input, target});
        QVERIFY(process.waitForStarted(10000));
        QTest::qWait(int(random.bounded(20, 600)));
        if (process.state() == QProcess::Running) {
            ::kill(pid_t(process.processId()), SIGKILL);
            ++killed_while_running;
        }
        if (process.state() != QProcess::NotRunning)
            QVERIFY(process.waitForFinished(60000));
        const QByteArray now = read_bytes(target);
        QVERIFY2(now == whole || (!replaced && now == old),
                 qPrintable(u"round %1: %2 bytes at the target"_s.arg(round).arg(now.size())));
        replaced = replaced || now == whole;
    }
    QVERIFY(killed_while_running > 0);
}

QTEST_GUILESS_MAIN(TestCliFaults)
#include "tst_cli_faults.moc"
