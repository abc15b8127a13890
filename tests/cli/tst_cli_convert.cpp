// tolvane-cli convert: results on stdout or in a file, exit statuses, and failures that leave no output.
#include "core/conversion/file_converter.h"

#include "cli_run.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Two segments, each ended by a carriage return. The name holds a two-byte UTF-8 letter, a comma
// and quotes, so encoding, CSV quoting and JSON escaping are all put to work.
const QByteArray MESSAGE = "MSH|^~\\&|APP|FAC|REC|RFAC|20240101||ADT^A01|7|P|2.5\rPID|1||123||M\xc3\xbcller, \"Jo\"\r";

} // namespace

// Runs the command-line program and judges it by exit status, both output streams and the files it
// leaves. The test functions share one folder and one good input, so none of them may change that
// input.
class TestCliConvert : public QObject
{
    Q_OBJECT

private:
    // Removed with everything in it when the test object is destroyed.
    QTemporaryDir dir;
    QTemporaryDir runtime_dir; // a private XDG_RUNTIME_DIR keeps Qt's note about a missing one off stderr
    QString input;

    CliRun run(const QStringList& arguments) { return run_cli(arguments); }

    // Replaces a file of the same name. A failure ends the whole run through qFatal, because
    // QVERIFY returns without a value and cannot be used in a function that returns one. The file
    // is closed on return, before the caller hands the path to the program.
    QString write_file(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write a test file");
        return path;
    }

    // Paths in the table are written relative to the test folder; "{input}" is the good message.
    QStringList resolve(const QStringList& arguments)
    {
        QStringList resolved;
        // "@usage.json" becomes that name inside the test folder, and "{input}" counts only as a
        // whole argument. Others, such as "convert", pass unchanged.
        for (const QString& argument : arguments)
            resolved.append(argument == u"{input}" ? input : argument.startsWith(u'@') ? dir.filePath(argument.mid(1))
                                                                                      : argument);
        return resolved;
    }

    // The names sought begin with a dot, so the listing needs the Hidden filter to find them. Only
    // the top level of the test folder is searched.
    QStringList leftovers() { return QDir(dir.path()).entryList({u".*.tmp"_s}, QDir::Files | QDir::Hidden); }

private slots:
    // Runs once before the other tests, which rely on the input written here.
    void initTestCase()
    {
        QVERIFY(dir.isValid() && runtime_dir.isValid());
        input = write_file(u"message.hl7"_s, MESSAGE);
    }

    void converts_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::newRow("JSON") << u"hl7_to_json"_s;
        QTest::newRow("XML") << u"hl7_to_xml"_s;
        QTest::newRow("CSV") << u"hl7_to_csv"_s;
    }

    // To stdout the text exactly as the text operation returns it, no newline added; to a file the same text.
    void converts()
    {
        QFETCH(QString, identifier);
        // The expected text comes from the converter called in this process, so the test compares
        // the program with the library and not with a fixed text.
        const QByteArray expected = FileConverter().convert_string(identifier, input).toUtf8();
        // Without this check, an empty or wrongly encoded result on both sides would still compare
        // equal.
        QVERIFY(expected.contains("M\xc3\xbcller"));

        const CliRun printed = run({u"convert"_s, identifier, input});
        QCOMPARE(printed.exit_code, 0);
        QCOMPARE(printed.err, QByteArray());
        QCOMPARE(printed.out, expected);

        // The identifier in the name gives each row its own file. Old bytes left before, after or
        // in place of the result would fail the comparison below.
        const QString output = write_file(u"out_"_s + identifier, "an earlier result"); // replaced
        const CliRun written = run({u"convert"_s, identifier, input, output});
        QCOMPARE(written.exit_code, 0);
        QCOMPARE(written.err, QByteArray());
        QCOMPARE(written.out, QByteArray());
        QCOMPARE(read_bytes(output), expected);
    }

    // A workbook whose cells had to be cut is written (status 0), and one warning line names the cells.
    void workbook_cut_cells_warned()
    {
        // The 40,000 characters stand in one field, OBX-5, and exceed the limit of 32,767 by
        // 7,233. The expected warning names two cells of the same row.
        const QString long_input = write_file(u"long.hl7"_s, "MSH|^~\\&|A|B|||2024||ADT^A01|1|P|2.5\rOBX|1|ED|||"
                                                              + QByteArray(40000, 'x'));
        const QByteArray warning = "tolvane-cli: warning: 2 cells were cut to 32,767 characters, the most a worksheet "
                                   "cell holds: B3, I3\n";
        const CliRun written = run({u"convert"_s, u"hl7_to_excel"_s, long_input, dir.filePath(u"long.xlsx"_s)});
        QCOMPARE(written.exit_code, 0);
        QCOMPARE(written.err, warning);
        // An .xlsx file is a ZIP archive, which begins with "PK"; this shows that a workbook was
        // written despite the warning.
        QVERIFY(read_bytes(dir.filePath(u"long.xlsx"_s)).startsWith("PK"));
        // Without an output path the workbook itself goes to standard output, so the warning has
        // to stay on standard error.
        const CliRun printed = run({u"convert"_s, u"hl7_to_excel"_s, long_input});
        QCOMPARE(printed.exit_code, 0);
        QCOMPARE(printed.err, warning);
        // The counterpart: a message with short fields must give no warning at all.
        const CliRun plain = run({u"convert"_s, u"hl7_to_excel"_s, input, dir.filePath(u"plain.xlsx"_s)});
        QCOMPARE(plain.err, QByteArray());
    }

    // Rows that name an output which must not appear share "@usage.json", so a single check in the
    // test covers them.
    void usage_errors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("nothing to convert") << QStringList{u"convert"_s} << QByteArray("usage: tolvane-cli convert");
        QTest::newRow("no input") << QStringList{u"convert"_s, u"hl7_to_json"_s} << QByteArray("usage:");
        QTest::newRow("one path too many")
            << QStringList{u"convert"_s, u"hl7_to_json"_s, u"{input}"_s, u"@usage.json"_s, u"@more"_s}
            << QByteArray("usage:");
        QTest::newRow("unknown conversion")
            << QStringList{u"convert"_s, u"hl7_to_yaml"_s, u"{input}"_s, u"@usage.json"_s}
            << QByteArray("unknown conversion 'hl7_to_yaml'");
        // Identifiers are matched with regard to case, so the capital form is as unknown as a
        // misspelt one.
        QTest::newRow("identifier in another case")
            << QStringList{u"convert"_s, u"HL7_TO_JSON"_s, u"{input}"_s, u"@usage.json"_s}
            << QByteArray("unknown conversion");
        QTest::newRow("unknown option")
            << QStringList{u"convert"_s, u"--fast"_s, u"hl7_to_json"_s, u"{input}"_s, u"@usage.json"_s}
            << QByteArray("fast");
        QTest::newRow("output over its input")
            << QStringList{u"convert"_s, u"hl7_to_json"_s, u"{input}"_s, u"{input}"_s}
            << QByteArray("would replace its own input; the input is never changed");
        // The "./" makes the two paths differ as text while they name the same file, so comparing
        // the strings would not be enough.
        QTest::newRow("output over its input by another path")
            << QStringList{u"convert"_s, u"hl7_to_excel"_s, u"{input}"_s, u"@./message.hl7"_s}
            << QByteArray("would replace its own input");
        QTest::newRow("output a link to its input")
            << QStringList{u"convert"_s, u"hl7_to_pdf"_s, u"{input}"_s, u"@link_to_input"_s}
            << QByteArray("would replace its own input");
    }

    void usage_errors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, reason);
        // Runs for each row. Once the link exists, later calls fail without harm and their result
        // is ignored.
        QFile::link(input, dir.filePath(u"link_to_input"_s));
        const CliRun result = run(resolve(arguments));
        // Status 2 stands for a wrong call, as against 1 for a conversion that failed.
        QCOMPARE(result.exit_code, 2);
        QCOMPARE(result.out, QByteArray());
        QVERIFY2(result.err.startsWith("tolvane-cli: ") && result.err.contains(reason), result.err.constData());
        QVERIFY(!QFile::exists(dir.filePath(u"usage.json"_s)));
        // Guards the rows that name the input as output: refusing must happen before the file is
        // opened for writing.
        QCOMPARE(read_bytes(input), MESSAGE);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QByteArray>("content"); // of the input; empty: the input does not exist
        QTest::addColumn<QString>("output");     // "" for stdout, "@name" in the test folder
        QTest::addColumn<QByteArray>("reason");
        // The single byte FC is the letter ü in Latin-1 and never occurs in valid UTF-8.
        const QByteArray latin1 = "MSH|^~\\&|APP\rPID|1||M\xfcller\r";
        // An XML name cannot begin with a digit, so "1AB" cannot become an element. It is segment
        // 2 because MSH is counted as the first.
        const QByteArray bad_name = "MSH|^~\\&|APP\r1AB|x\r";
        QTest::newRow("missing input, to stdout") << u"hl7_to_json"_s << QByteArray() << QString()
                                                  << QByteArray("Cannot open");
        QTest::newRow("missing input, to a file") << u"hl7_to_csv"_s << QByteArray() << u"@fail.csv"_s
                                                  << QByteArray("Cannot open");
        QTest::newRow("not UTF-8, to stdout") << u"hl7_to_csv"_s << latin1 << QString()
                                              << QByteArray("not valid UTF-8");
        QTest::newRow("not UTF-8, over an existing file") << u"hl7_to_json"_s << latin1 << u"@existing.json"_s
                                                          << QByteArray("not valid UTF-8");
        QTest::newRow("XML name, to stdout") << u"hl7_to_xml"_s << bad_name << QString()
                                             << QByteArray("segment 2 is named \"1AB\"");
        QTest::newRow("XML name, over an existing file") << u"hl7_to_xml"_s << bad_name << u"@existing.xml"_s
                                                         << QByteArray("segment 2 is named \"1AB\"");
        // The input is good here, so the failure can come only from the output path.
        QTest::newRow("output folder missing") << u"hl7_to_json"_s << MESSAGE << u"@no/such/folder/out.json"_s
                                               << QByteArray("does not exist");
    }

    // Status 1, one line "tolvane-cli: <text>" on stderr, nothing on stdout, no output file made or changed.
    void failures()
    {
        QFETCH(QString, identifier);
        QFETCH(QByteArray, content);
        QFETCH(QString, output);
        QFETCH(QByteArray, reason);
        // An empty content leaves the source unwritten, which makes the missing input. Other rows
        // overwrite the same file.
        const QString source = content.isEmpty() ? dir.filePath(u"missing.hl7"_s)
                                                 : write_file(u"failing.hl7"_s, content);
        const QByteArray before = "an earlier result\n";
        QStringList arguments = {u"convert"_s, identifier, source};
        QString target;
        if (!output.isEmpty()) {
            target = resolve({output}).first();
            // mid(1) drops the "@", so the earlier result lands on the very path that resolve()
            // gave as the target.
            if (output.startsWith(u"@existing"))
                write_file(output.mid(1), before);
            arguments.append(target);
        }
        const CliRun result = run(arguments);
        QCOMPARE(result.exit_code, 1);
        QCOMPARE(result.out, QByteArray());
        // One newline in total, and that one at the end, means exactly one complete line.
        QVERIFY2(result.err.startsWith("tolvane-cli: ") && result.err.endsWith('\n')
                     && result.err.count('\n') == 1 && result.err.contains(reason),
                 result.err.constData());
        // An existing target must keep its bytes and a new one must not appear. Rows that write to
        // standard output have no file to check.
        if (output.startsWith(u"@existing"))
            QCOMPARE(read_bytes(target), before);
        else if (!target.isEmpty())
            QVERIFY(!QFile::exists(target));
        // A failed run must not leave a temporary file beside its output either.
        QCOMPARE(leftovers(), QStringList());
    }

    // A result that cannot reach standard output is a failure, never status 0.
    void unwritable_stdout()
    {
        // Writes to this Linux device fail as if the disk were full; systems without it skip the
        // test.
        if (!QFile::exists(u"/dev/full"_s))
            QSKIP("needs /dev/full");
        // Started directly, because run() takes only arguments and could not redirect standard
        // output to the device.
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_RUNTIME_DIR"_s, runtime_dir.path());
        process.setProcessEnvironment(environment);
        process.setStandardOutputFile(u"/dev/full"_s);
        process.start(QStringLiteral(TOLVANE_CLI), {u"convert"_s, u"hl7_to_json"_s, input});
        // Waits up to 30 seconds, so a hanging program fails the test instead of blocking it.
        QVERIFY(process.waitForFinished(30000));
        // Checked before the exit code, which has a meaning only after a normal exit.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QByteArray err = process.readAllStandardError();
        QVERIFY2(err.startsWith("tolvane-cli: cannot write the result to standard output") && err.count('\n') == 1,
                 err.constData());
    }
};

// Supplies main() with a core application, so no display is needed. The moc output is included
// below because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestCliConvert)
#include "tst_cli_convert.moc"
