// tolvane-cli under hostile input, a hard kill and a lack of memory: invalid UTF-8 is refused naming the byte
// offset, a conversion killed at any moment leaves at its target either the old file or the whole new one, and
// a command that runs out of memory says what it could not do. A missing module fails only the conversions that need it.
#include "core/message/parallel_work.h"
#include "core/message/text_file.h"

#include "cli_run.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray PREFIX = "MSH|^~\\&|SEND|FAC|||20240101120000||ADT^A01|1|P|2.5\nPID|1||";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

// tolvane-cli run with its address space limited to limit bytes; what it prints is dropped where the output
// is too large to keep.
CliRun run_limited(const QStringList& arguments, rlim_t limit, bool drop_output = false)
{
    QTemporaryDir runtime;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([limit] {
        const rlimit memory{limit, limit}; // between fork and exec: only async-signal-safe calls
        ::setrlimit(RLIMIT_AS, &memory);
    });
    if (drop_output)
        process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral(TOLVANE_CLI), arguments);
    CliRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The address space tolvane-cli needs to start and print its version, to the MiB: its libraries and their
// tables, measured rather than assumed, since they differ by machine and build.
rlim_t starting_address_space()
{
    rlim_t too_small = 1 << 20;
    rlim_t enough = rlim_t(4) << 30;
    while (enough - too_small > (1 << 20)) {
        const rlim_t middle = too_small + (enough - too_small) / 2;
        (run_limited({u"--version"_s}, middle).exit_code == 0 ? enough : too_small) = middle;
    }
    return enough;
}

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
    void signal_during_save_leaves_no_temporary_file();
    void failure_is_one_line_data();
    void failure_is_one_line();
    void out_of_memory_says_what_failed_data();
    void out_of_memory_says_what_failed();
    void pdf_report_out_of_memory_at_any_stage();
    void writer_that_stops_fails_the_report_data();
    void writer_that_stops_fails_the_report();
    void conversion_without_its_module_is_refused_data();
    void conversion_without_its_module_is_refused();
    void report_in_parts_without_its_merge_module_is_refused();
    void file_size_limit_fails_the_save_data();
    void file_size_limit_fails_the_save();
    void name_not_utf8_is_refused();
    void validate_each_holds_no_records();
    void html_diff_is_printed_as_made();
    void aligned_diff_holds_no_record();
    void line_diff_memory_follows_the_files_data();
    void line_diff_memory_follows_the_files();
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

// SIGTERM, SIGINT and SIGHUP at random moments of a workbook save (which holds its temporary file for
// most of its run): the process ends by the signal, no temporary file is left, the target is old or whole.
void TestCliFaults::signal_during_save_leaves_no_temporary_file()
{
    QByteArray message = "MSH|^~\\&|LAB|FAC|EHR|FAC|20240101120000||ORU^R01|1|P|2.5\nPID|1||12345||Doe^Jane\n";
    for (int n = 1; message.size() < 1024 * 1024; ++n)
        message += "OBX|" + QByteArray::number(n) + "|NM|GLU^Glucose||" + QByteArray::number(n % 180) + "|mg/dL|||||F\n";
    QTemporaryDir out;
    const QString input = write_file(u"signals.hl7"_s, message);
    const QString target = out.filePath(u"target.xlsx"_s);
    const QByteArray old = "old";
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
    file.close();
    QRandomGenerator random(11);
    int killed_while_saving = 0;
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        for (int round = 0; round < 3; ++round) {
            QProcess process;
            process.setProcessEnvironment(environment());
            process.start(QStringLiteral(TOLVANE_CLI), {u"convert"_s, u"hl7_to_excel"_s, input, target});
            QVERIFY(process.waitForStarted(10000));
            // Wait until the save has begun, then a little more.
            for (int waited = 0; waited < 5000 && process.state() == QProcess::Running; waited += 5) {
                if (!QDir(out.path()).entryList(QDir::Files | QDir::Hidden).filter(u".tmp"_s).isEmpty())
                    break;
                QTest::qWait(5);
            }
            QTest::qWait(int(random.bounded(0, 150)));
            const bool running = process.state() == QProcess::Running;
            if (running)
                ::kill(pid_t(process.processId()), signal_number);
            QVERIFY(process.waitForFinished(60000));
            if (running && process.exitStatus() == QProcess::CrashExit) {
                ++killed_while_saving;
                const QByteArray now = read_bytes(target);
                QVERIFY(now == old || now.startsWith("PK"));
            }
            QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"target.xlsx"_s});
        }
    }
    QVERIFY(killed_while_saving > 0);
}

void TestCliFaults::failure_is_one_line_data()
{
    QTest::addColumn<QString>("name"); // of the input, in the test's folder
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("full_folder"); // the output lies in a folder with no room left

    QTest::newRow("line break in a name") << u"two\nlines.hl7"_s << u"two\\nlines.hl7"_s << false;
    QTest::newRow("escape and tab in a name") << u"a\x1B[31m\tb.hl7"_s << u"a\\x1B[31m\\tb.hl7"_s << false;
    QTest::newRow("workbook library on a full folder") << QString() << u"No space left on device"_s << true;
}

// A failure is one line on stderr: control characters in names are escaped, and what the workbook
// library prints of its own is not shown.
void TestCliFaults::failure_is_one_line()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QFETCH(bool, full_folder);
    QStringList arguments{u"convert"_s, u"hl7_to_json"_s, dir.filePath(name)};
    QTemporaryDir small;
    const QByteArray mount_point = QFile::encodeName(small.path());
    bool mounted = false;
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            ::umount2(mount_point.constData(), MNT_DETACH);
    });
    if (full_folder) {
        if (::geteuid() != 0)
            QSKIP("mounting a small file system needs root");
        mounted = ::mount("tmpfs", mount_point.constData(), "tmpfs", 0, "size=64k") == 0;
        if (!mounted)
            QSKIP("a small file system cannot be mounted here");
        QByteArray message = PREFIX + "1\n";
        for (int n = 1; message.size() < 2 * 1024 * 1024; ++n)
            message += "OBX|" + QByteArray::number(n) + "|ST|" + QByteArray::number(quint64(n) * 2654435761u, 36)
                + "||" + QByteArray::number(quint64(n) * 40503u * 2654435761u, 36) + "|||||F\n";
        arguments = {u"convert"_s, u"hl7_to_excel"_s, write_file(u"full.hl7"_s, message),
                     small.filePath(u"out.xlsx"_s)};
    }
    const CliRun result = run(arguments);
    QCOMPARE(result.exit_code, 1);
    QVERIFY2(result.err.startsWith("tolvane-cli: ") && result.err.endsWith('\n') && result.err.count('\n') == 1,
             result.err.constData());
    QVERIFY2(QString::fromUtf8(result.err).contains(shown), result.err.constData());
}

void TestCliFaults::out_of_memory_says_what_failed_data()
{
    QTest::addColumn<QStringList>("arguments"); // inputs named by file name, in the test's folder
    QTest::addColumn<QString>("action");

    // Inputs of about six megabytes, which are read well within the memory given, and whose work needs
    // many times that: the fields or components of one segment, many messages or segments, and lines
    // outside any message.
    constexpr int SIZE = 6 << 20;
    const QByteArray msh = "MSH|^~\\&|A|B|C|D|20240101||ADT^A01|1|P|2.5\r";
    write_file(u"fields.hl7"_s, msh + "PID|1||" + QByteArray(SIZE, '|') + '\r');
    write_file(u"components.hl7"_s, msh + "PID|1||" + QByteArray(SIZE, '^') + '\r');
    const QByteArray message = msh + "PID|1||7^^^^MR||Doe^John\r";
    write_file(u"messages.hl7"_s, message.repeated(SIZE / message.size()));
    write_file(u"segments.hl7"_s, msh + QByteArray("ZZZ|1\r").repeated(SIZE / 6));
    write_file(u"other_segments.hl7"_s, msh + QByteArray("ZZZ|2\r").repeated(SIZE / 6));
    write_file(u"outside.hl7"_s, msh + "PID|1\r\r" + QByteArray("x\r").repeated(SIZE / 2));

    const QString validation = u"finish the validation"_s;
    const QString comparison = u"compare the messages"_s;
    QTest::newRow("validate") << QStringList{u"validate"_s, u"fields.hl7"_s} << validation;
    QTest::newRow("validate --each") << QStringList{u"validate"_s, u"--each"_s, u"fields.hl7"_s} << validation;
    QTest::newRow("diff") << QStringList{u"diff"_s, u"segments.hl7"_s, u"other_segments.hl7"_s} << comparison;
    QTest::newRow("diff --columns") << QStringList{u"diff"_s, u"--columns"_s, u"segments.hl7"_s,
                                                   u"other_segments.hl7"_s}
                                    << comparison;
    QTest::newRow("diff --aligned") << QStringList{u"diff"_s, u"--aligned"_s, u"segments.hl7"_s,
                                                   u"other_segments.hl7"_s}
                                    << comparison;
    QTest::newRow("query") << QStringList{u"query"_s, u"PID-3.1"_s, u"components.hl7"_s} << u"finish the query"_s;
    QTest::newRow("messages") << QStringList{u"messages"_s, u"outside.hl7"_s} << u"list the messages"_s;
    QTest::newRow("deidentify") << QStringList{u"deidentify"_s, u"components.hl7"_s, u"out.hl7"_s}
                                << u"finish the de-identification"_s;
    QTest::newRow("convert") << QStringList{u"convert"_s, u"hl7_to_json"_s, u"segments.hl7"_s, u"out.json"_s}
                             << u"finish the conversion"_s;
    QTest::newRow("convert to PDF") << QStringList{u"convert"_s, u"hl7_to_pdf"_s, u"segments.hl7"_s, u"out.pdf"_s}
                                    << u"finish the conversion"_s;
}

// Out of memory, every command ends with one line saying what it could not do, exit status 1, nothing on
// standard output and no output file: neither the library's "std::bad_alloc" nor an end by a signal.
void TestCliFaults::out_of_memory_says_what_failed()
{
    if constexpr (ADDRESS_SANITIZER)
        QSKIP("the address sanitizer reserves far more address space than a limit on it leaves");
    QFETCH(QStringList, arguments);
    QFETCH(QString, action);
    static const rlim_t start = starting_address_space();
    for (QString& argument : arguments) {
        if (argument.endsWith(u".hl7") || argument.endsWith(u".json"))
            argument = dir.filePath(argument);
    }
    const CliRun result = run_limited(arguments, start + (rlim_t(48) << 20));
    QCOMPARE(result.err, (u"tolvane-cli: not enough memory to "_s + action + u'\n').toUtf8());
    QCOMPARE(result.exit_code, 1);
    QCOMPARE(result.out, QByteArray());
    for (const QString& name : {u"out.hl7"_s, u"out.json"_s, u"out.pdf"_s})
        QVERIFY2(!QFile::exists(dir.filePath(name)), qPrintable(name));
}

// The report's drawing libraries end their process when an allocation fails, wherever it fails: in loading
// the fonts, starting a thread, laying out a line or writing a page. Under limits from too little to start
// the writer to enough for the whole report, the conversion either writes the report or says that memory ran
// out, in one line (the reading of the message may say how large it is), and leaves neither the report nor
// a temporary file.
void TestCliFaults::pdf_report_out_of_memory_at_any_stage()
{
    if constexpr (ADDRESS_SANITIZER)
        QSKIP("the address sanitizer reserves far more address space than a limit on it leaves");
    static const rlim_t start = starting_address_space();
    // Lines that Pango lays out (scripts, marks, codes), a few megabytes of them.
    const QByteArray line = "OBX|1|ST|\xC3\x9Cn\xC3\xAF" "c^\xCE\x95\xCE\xBB||\xD0\xB4\xD0\xB0 \xE6\xBC\xA2"
                            " \xE2\x9C\x93 \xD7\xA2\xD7\x91\x0B|x\r";
    const QString input = write_file(u"drawn.hl7"_s, PREFIX + "1\r" + line.repeated((3 << 20) / line.size()));
    QTemporaryDir out;
    const QString output = out.filePath(u"drawn.pdf"_s);
    int failed = 0;
    bool written = false;
    for (rlim_t headroom = 32; headroom <= 320 && !written; headroom += 8) {
        const CliRun result = run_limited({u"convert"_s, u"hl7_to_pdf"_s, input, output}, start + (headroom << 20));
        const QByteArray at = "with " + QByteArray::number(qulonglong(headroom)) + " MiB: " + result.err;
        written = result.exit_code == 0;
        if (written) {
            QVERIFY2(read_bytes(output).startsWith("%PDF-"), at.constData());
            QVERIFY2(result.err.isEmpty(), at.constData());
        } else {
            QVERIFY2(result.err == "tolvane-cli: not enough memory to finish the conversion\n"
                         || (result.err.startsWith("tolvane-cli: Cannot read ") && result.err.count('\n') == 1
                             && result.err.contains(": not enough memory for its ")),
                     at.constData());
            QVERIFY2(result.exit_code == 1, at.constData());
            QVERIFY2(!QFile::exists(output), at.constData());
            ++failed;
        }
        QVERIFY2(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size() == int(written), at.constData());
    }
    QVERIFY(failed > 0);
    QVERIFY(written);
}

void TestCliFaults::writer_that_stops_fails_the_report_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<bool>("to_writer"); // or to the program
    QTest::addColumn<QByteArray>("failure"); // what the program says, when it is the writer that is stopped

    QTest::newRow("writer killed") << int(SIGKILL) << true << QByteArray("(signal 9, killed)");
    QTest::newRow("writer faults") << int(SIGSEGV) << true << QByteArray("(signal 11, segmentation fault)");
    QTest::newRow("writer aborts") << int(SIGABRT) << true << QByteArray("(signal 6, aborted)");
    QTest::newRow("program interrupted") << int(SIGINT) << false << QByteArray();
    QTest::newRow("program terminated") << int(SIGTERM) << false << QByteArray();
}

// A writer that stops before the report is done fails the conversion with one line naming how it stopped,
// and the old file stays; a program that is stopped takes its writer with it. No temporary file is left.
void TestCliFaults::writer_that_stops_fails_the_report()
{
    QFETCH(int, signal_number);
    QFETCH(bool, to_writer);
    QFETCH(QByteArray, failure);
    QByteArray message = PREFIX + "1\n";
    for (int n = 1; message.size() < 8 * 1024 * 1024; ++n)
        message += "OBX|" + QByteArray::number(n) + "|NM|GLU^Glucose||" + QByteArray::number(n % 180) + "|mg/dL|||||F\n";
    const QString input = write_file(u"stopped.hl7"_s, message);
    QTemporaryDir out;
    const QString target = out.filePath(u"target.pdf"_s);
    QVERIFY(!write_file(u"target.pdf"_s, "old").isEmpty() && QFile::copy(dir.filePath(u"target.pdf"_s), target));

    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral(TOLVANE_CLI), {u"convert"_s, u"hl7_to_pdf"_s, input, target});
    QVERIFY(process.waitForStarted(10000));
    // The writer, once it runs: the program's child.
    const QString children = u"/proc/%1/task/%1/children"_s.arg(process.processId());
    pid_t writer = 0;
    for (int waited = 0; waited < 20000 && writer == 0 && process.state() == QProcess::Running; waited += 5) {
        QFile list(children);
        if (list.open(QIODevice::ReadOnly))
            writer = pid_t(list.readAll().trimmed().split(' ').first().toInt());
        if (writer == 0)
            QTest::qWait(5);
    }
    QVERIFY2(writer > 0, "the writer did not start");
    QTest::qWait(200);
    QVERIFY(::kill(to_writer ? writer : pid_t(process.processId()), signal_number) == 0);
    QVERIFY(process.waitForFinished(60000));
    const QByteArray err = process.readAllStandardError();
    if (to_writer) {
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(err.startsWith("tolvane-cli: Cannot write the PDF report ") && err.count('\n') == 1
                     && err.contains("its writer stopped unexpectedly " + failure),
                 err.constData());
    } else {
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(process.exitCode(), signal_number);
        // The writer goes with the program.
        for (int waited = 0; waited < 10000 && ::kill(writer, 0) == 0; waited += 10)
            QTest::qWait(10);
        QVERIFY2(::kill(writer, 0) != 0, "the writer outlived the program");
    }
    QCOMPARE(read_bytes(target), QByteArray("old"));
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"target.pdf"_s});
}

void TestCliFaults::conversion_without_its_module_is_refused_data()
{
    QTest::addColumn<QString>("conversion");
    QTest::addColumn<QString>("output"); // in the folder of the lone program
    QTest::addColumn<QByteArray>("failure");

    QTest::newRow("PDF report") << u"hl7_to_pdf"_s << u"report.pdf"_s
                                << QByteArray("Cannot write the PDF report: its writer ");
    QTest::newRow("workbook") << u"hl7_to_excel"_s << u"report.xlsx"_s
                              << QByteArray("Cannot write the workbook: its module could not be loaded: ");
}

// A tolvane-cli with none of its modules nor its PDF writer beside it nor in its installed folder runs its
// other commands; a conversion that needs one says which it could not have and leaves nothing at its target.
void TestCliFaults::conversion_without_its_module_is_refused()
{
    QFETCH(QString, conversion);
    QFETCH(QString, output);
    QFETCH(QByteArray, failure);
    QTemporaryDir lone;
    const QString program = lone.filePath(u"tolvane-cli"_s);
    QVERIFY(QFile::copy(QStringLiteral(TOLVANE_CLI), program));
    const QString input = write_file(u"report.hl7"_s, PREFIX + "1\n");
    const CliRun result = run_cli({u"convert"_s, conversion, input, lone.filePath(output)}, 60000, program);
    QCOMPARE(result.exit_code, 1);
    QVERIFY2(result.err.startsWith("tolvane-cli: " + failure)
                 && result.err.count('\n') == 1,
             result.err.constData());
    QCOMPARE(QDir(lone.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"tolvane-cli"_s});
    const CliRun json = run_cli({u"convert"_s, u"hl7_to_json"_s, input}, 60000, program);
    QCOMPARE(json.exit_code, 0);
    QVERIFY(json.out.contains("\"MSH\""));
}

// A long report that the writer's own document cannot show (here a character only a colour face draws) is
// drawn by cairo in parts side by side, which a module of the writer's puts together: without it the report is
// refused with one line naming the module, and nothing is left at the target. The writer's own document needs
// no module.
void TestCliFaults::report_in_parts_without_its_merge_module_is_refused()
{
    if (available_processors() < 2)
        QSKIP("a report is drawn in parts only with two processors or more");
    QTemporaryDir lone;
    const QDir programs = QFileInfo(QStringLiteral(TOLVANE_CLI)).dir();
    for (const QString& name : {u"tolvane-cli"_s, u"tolvane-pdf-writer"_s})
        QVERIFY(QFile::copy(programs.filePath(name), lone.filePath(name)));
    QByteArray message = PREFIX + "1\n";
    for (int n = 1; n <= 2000; ++n)
        message += "OBX|" + QByteArray::number(n) + "|TX|||" + QByteArray(600, char('a' + n % 26)) + "\n";
    const QString plain = write_file(u"long.hl7"_s, message);
    const QString target = lone.filePath(u"report.pdf"_s);
    const CliRun written = run_cli({u"convert"_s, u"hl7_to_pdf"_s, plain, target}, 120000, lone.filePath(u"tolvane-cli"_s));
    QCOMPARE(written.exit_code, 0);
    QVERIFY(read_bytes(target).startsWith("%PDF-"));
    QVERIFY(QFile::remove(target));

    const QString starred = write_file(u"starred.hl7"_s, message + "NTE|1||\xE2\xAD\x90\n"); // U+2B50
    const CliRun result = run_cli({u"convert"_s, u"hl7_to_pdf"_s, starred, target}, 120000,
                                  lone.filePath(u"tolvane-cli"_s));
    QCOMPARE(result.exit_code, 1);
    QVERIFY2(result.err.startsWith("tolvane-cli: Cannot write the PDF report ")
                 && result.err.contains(": its module could not be loaded: there is no tolvane-pdf-merge.so in ")
                 && result.err.count('\n') == 1,
             result.err.constData());
    QCOMPARE(QDir(lone.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{u"tolvane-cli"_s, u"tolvane-pdf-writer"_s}));
}

void TestCliFaults::file_size_limit_fails_the_save_data()
{
    QTest::addColumn<QString>("conversion");
    QTest::newRow("text") << u"hl7_to_json"_s;
    QTest::newRow("workbook") << u"hl7_to_excel"_s;
    QTest::newRow("PDF") << u"hl7_to_pdf"_s;
}

// Under a file-size limit a large save fails with one line naming the cause; SIGXFSZ does not end the
// process half-way, so the old file stays and no temporary file is left.
void TestCliFaults::file_size_limit_fails_the_save()
{
    QFETCH(QString, conversion);
    QByteArray message = PREFIX + "1\n";
    for (int n = 1; message.size() < 512 * 1024; ++n)
        message += "OBX|" + QByteArray::number(n) + "|ST|" + QByteArray::number(quint64(n) * 2654435761u, 36)
            + "||" + QByteArray::number(quint64(n) * 40503u * 2654435761u, 36) + "|||||F\n";
    const QString input = write_file(u"limited.hl7"_s, message);
    QTemporaryDir out;
    const QString target = out.filePath(u"target"_s);
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    old.close();
    QProcess process;
    QProcessEnvironment env = environment();
    if (env.contains(u"LSAN_OPTIONS"_s)) // the sanitizer build: its list of suppressions used is no failure line
        env.insert(u"LSAN_OPTIONS"_s, env.value(u"LSAN_OPTIONS"_s) + u":print_suppressions=0"_s);
    process.setProcessEnvironment(env);
    process.setChildProcessModifier([] {
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    process.start(QStringLiteral(TOLVANE_CLI), {u"convert"_s, conversion, input, target});
    QVERIFY(process.waitForFinished(60000));
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.startsWith("tolvane-cli: ") && err.count('\n') == 1 && err.contains("File too large"),
             err.constData());
    QCOMPARE(read_bytes(target), QByteArray("old"));
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"target"_s});
}

// A name whose bytes are not UTF-8 would be read as another name: the input that exists under it is not
// found, or the output is written under a name it was not given. Refused, naming the argument's bytes.
void TestCliFaults::name_not_utf8_is_refused()
{
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray good = QFile::encodeName(write_file(u"good_name.hl7"_s, PREFIX + "1\n"));
    const QByteArray bad = folder + "/latin1_\xE9.hl7";
    QVERIFY(QFile::copy(QFile::decodeName(good), dir.filePath(u"copy.hl7"_s)));
    QVERIFY(::rename(QFile::encodeName(dir.filePath(u"copy.hl7"_s)).constData(), bad.constData()) == 0);
    // QProcess takes arguments as text; the shell's printf passes bytes on as they are (given in octal).
    const auto octal = [](const QByteArray& bytes) {
        QByteArray escaped;
        for (const char c : bytes)
            escaped += "\\" + QByteArray::number(quint8(c), 8).rightJustified(3, '0');
        return QString::fromLatin1(escaped);
    };
    const auto run_raw = [&](const QByteArray& input, const QByteArray& output) {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(u"/bin/sh"_s, {u"-c"_s, u"exec \"$0\" convert hl7_to_json \"$(printf \"$1\")\" \"$(printf \"$2\")\""_s,
                                     QStringLiteral(TOLVANE_CLI), octal(input), octal(output)});
        process.waitForFinished(30000);
        return std::pair{process.exitCode(), process.readAllStandardError()};
    };
    const auto [read_code, read_error] = run_raw(bad, folder + "/named_out.json");
    QCOMPARE(read_code, 2);
    QVERIFY2(read_error.endsWith("latin1_\\xE9.hl7, is not valid UTF-8: no file can be named by it\n"),
             read_error.constData());
    const auto [write_code, write_error] = run_raw(good, folder + "/named_out_\xFF.json");
    QCOMPARE(write_code, 2);
    QVERIFY2(write_error.startsWith("tolvane-cli: argument 4, ") && write_error.count('\n') == 1,
             write_error.constData());
    QCOMPARE(QDir(dir.path()).entryList({u"named_out*"_s}, QDir::Files | QDir::Hidden), QStringList());
}

// validate --each writes its records as it goes: a file of many messages, or of one message of many
// warnings, is validated within the memory that runs out above for work that needs it all at once.
void TestCliFaults::validate_each_holds_no_records()
{
    if constexpr (ADDRESS_SANITIZER)
        QSKIP("the address sanitizer reserves far more address space than a limit on it leaves");
    constexpr int SIZE = 1 << 20;
    const QByteArray msh = "MSH|^~\\&|A|B|C|D|20240101||ADT^A01|1|P|2.5\r";
    const QByteArray message = msh + "PID|1||7^^^^MR||Doe^John\r";
    const QString many = write_file(u"each_messages.hl7"_s, message.repeated(SIZE / message.size()));
    const QString warned = write_file(u"each_warnings.hl7"_s, msh + QByteArray("Z\r").repeated(SIZE / 2));
    static const rlim_t start = starting_address_space();
    for (const QString& input : {many, warned}) {
        const CliRun result = run_limited({u"validate"_s, u"--each"_s, input}, start + (rlim_t(48) << 20));
        QVERIFY2(result.err.isEmpty(), result.err.constData());
        QVERIFY(result.exit_code == 0 || result.exit_code == 1);
        QVERIFY(result.out.startsWith("[\n  {\n    \"message\": 1,") && result.out.endsWith("\n  }\n]\n"));
    }
}

// diff --html prints its table as it makes it: the table of a pair of files that differ in every line is
// many times their size, and is never held whole.
void TestCliFaults::html_diff_is_printed_as_made()
{
    if constexpr (ADDRESS_SANITIZER)
        QSKIP("the address sanitizer reserves far more address space than a limit on it leaves");
    const QString left = write_file(u"html_left.txt"_s, QByteArray("a\n").repeated(1 << 19));
    const QString right = write_file(u"html_right.txt"_s, QByteArray("b\n").repeated(1 << 19));
    static const rlim_t start = starting_address_space();
    const CliRun result = run_limited({u"diff"_s, u"--html"_s, left, right}, start + (rlim_t(256) << 20));
    QVERIFY2(result.err.isEmpty(), result.err.constData());
    QCOMPARE(result.exit_code, 1);
    QVERIFY(result.out.startsWith("<table") && result.out.endsWith("</table>\n"));
    // The header, every line of either side, and the empty line after the last line break.
    QCOMPARE(result.out.count("<tr>"), (1 << 20) + 2);
}

// diff --aligned writes its record as it compares and aligns a long stretch of segments that repeat a few
// names (no line unique to anchor it) window by window: the record of a pair of files of one-letter lines is
// many times their size and is never held, nor is an edit script over the whole stretch.
void TestCliFaults::aligned_diff_holds_no_record()
{
    if constexpr (ADDRESS_SANITIZER)
        QSKIP("the address sanitizer reserves far more address space than a limit on it leaves");
    constexpr int LINES = 1 << 17;
    QByteArray sides[2];
    quint32 state = 1;
    for (QByteArray& side : sides) {
        for (int k = 0; k < LINES; ++k) {
            state = state * 1664525u + 1013904223u;
            side += char('A' + (state >> 16) % 26);
            side += '\n';
        }
    }
    const QString left = write_file(u"aligned_left.txt"_s, sides[0]);
    const QString right = write_file(u"aligned_right.txt"_s, sides[1]);
    static const rlim_t start = starting_address_space();
    const CliRun result = run_limited({u"diff"_s, u"--aligned"_s, left, right}, start + (rlim_t(128) << 20));
    QVERIFY2(result.err.isEmpty(), result.err.constData());
    QCOMPARE(result.exit_code, 1);
    QVERIFY(result.out.startsWith("{\n  \"identical\": false,\n  \"changes_count\": "));
    QVERIFY(result.out.endsWith(" difference(s)\"\n}\n"));
    // Every line of either side once: a pair holds two.
    const qsizetype steps = result.out.count("\"segment\": ");
    const qsizetype pairs = result.out.count("\"kind\": \"equal\"");
    QCOMPARE(steps + pairs, qsizetype(2 * LINES));
    QVERIFY(pairs > LINES / 4); // about a third of the lines pair
}

void TestCliFaults::line_diff_memory_follows_the_files_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("mebibytes"); // beyond what the program needs to start
    QTest::newRow("record") << QString() << 128;
    QTest::newRow("columns") << u"--columns"_s << 128;
    QTest::newRow("html") << u"--html"_s << 128;
    // Its texts are held as UTF-16 and each segment line's place besides, in about sixty.
    QTest::newRow("aligned") << u"--aligned"_s << 96;
}

// The line comparison's tables cost a few bytes a line and each goes when it is done with: two files of a
// million one-letter lines (2 MB each), which share no line unique on both sides, are compared in every form
// within a bound beyond what the program needs to start, where tables of sixteen bytes a line ran out.
void TestCliFaults::line_diff_memory_follows_the_files()
{
    if constexpr (ADDRESS_SANITIZER)
        QSKIP("the address sanitizer reserves far more address space than a limit on it leaves");
    QFETCH(QString, form);
    QFETCH(int, mebibytes);
    constexpr int LINES = 1 << 20;
    const auto letters_file = [this](quint32 seed, const QString& name) {
        QRandomGenerator random(seed);
        QByteArray letters;
        for (int k = 0; k < LINES; ++k)
            letters += char('A' + random.bounded(26)) + QByteArray("\n");
        return write_file(name, letters);
    };
    static const QString left = letters_file(1, u"letters_left.txt"_s);
    static const QString right = letters_file(2, u"letters_right.txt"_s);
    static const rlim_t start = starting_address_space();
    QStringList arguments{u"diff"_s};
    if (!form.isEmpty())
        arguments << form;
    arguments << left << right;
    const CliRun result = run_limited(arguments, start + (rlim_t(mebibytes) << 20), true);
    QVERIFY2(result.err.isEmpty(), result.err.constData());
    QCOMPARE(result.exit_code, 1);
}

QTEST_GUILESS_MAIN(TestCliFaults)
#include "tst_cli_faults.moc"
