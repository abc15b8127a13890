/*
 * Runs the command line through run_cli and checks the exit code, standard output and standard
 * error of the validate command, plus the program's own help and version. The data rows hold
 * argument lists with placeholders in braces, because the real paths exist only after the test
 * body has made its temporary directory. The body writes the input there, swaps the placeholders
 * for paths and then runs the program. A report goes to standard output with code 0 or 1,
 * depending on whether errors were found; a usage or reading failure goes to standard error with
 * code 2, and the other stream has to stay empty.
 */
#include <QFile>
#include "cli_run.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Ends right after the separator before MSH-12, so a row completes the header by appending the
// version: MSH + "2.5\r" gives a full first segment.
const QByteArray MSH = "MSH|^~\\&|APP|FAC|REC|RFAC|20240101120000||ADT^A01|MSG001|P|";

} // namespace

class TestCliValidate : public QObject
{
    Q_OBJECT

private:

    CliRun run(const QStringList& arguments) { return run_cli(arguments); }

private slots:
    void validate_data();
    void validate();
    void usage_errors_data();
    void usage_errors();
    void help_and_version();
};

void TestCliValidate::validate_data()
{
    QTest::addColumn<QStringList>("arguments"); // "{input}" stands for the written file
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QByteArray>("out");

    // The two bytes C3 BC are one UTF-8 letter, so this row also shows that text outside ASCII
    // passes. The expected total_messages of 4 is the number of segments here (MSH, EVN, PID,
    // PV1), not of messages.
    const QByteArray valid = MSH + "2.5\rEVN|A01\rPID|1||M\xc3\xbcller|\rPV1|1|I\r";
    QTest::newRow("valid") << QStringList{u"validate"_s, u"{input}"_s} << valid << 0
                           << QByteArray(R"json({
  "valid": true,
  "errors": [],
  "warnings": [],
  "total_messages": 4,
  "error_count": 0,
  "warning_count": 0,
  "message_type": "ADT^A01",
  "message_type_description": "Admit/Visit Notification",
  "version": "2.5"
}
)json");

    // Options after the path; a requested version is not reported back.
    const QByteArray invalid = MSH + "2.4\r\nPID|1||12345|\r\n\xc3\x84" "BC|x\r\n";
    // The content's literal is split after \x84 because B and C are hex digits and would otherwise
    // be read as part of the escape; the expected output is split for the same reason. The
    // differing version and the odd segment name are only warnings, so the exit code 1 comes from
    // the missing PV1 alone.
    QTest::newRow("invalid, strict, options last")
        << QStringList{u"validate"_s, u"{input}"_s, u"--strict"_s, u"--version"_s, u"2.5"_s} << invalid << 1
        << QByteArray(R"json({
  "valid": false,
  "errors": [
    {
      "message": "Missing required segment: PV1",
      "description": "PV1 (Patient Visit) is required"
    }
  ],
  "warnings": [
    {
      "message": "HL7 version mismatch",
      "description": "Expected 2.5, got 2.4"
    },
    {
      "message": "Invalid segment name: )json" "\xc3\x84" R"json(BC",
      "description": "Segment names should be 3 alphanumeric characters"
    }
  ],
  "total_messages": 3,
  "error_count": 1,
  "warning_count": 2,
  "message_type": "ADT^A01",
  "message_type_description": "Admit/Visit Notification"
}
)json");

    // One missing header gives two errors, one for the first segment and one for the required MSH,
    // and PV1 is still demanded although the type is Unknown. With no header there is no version
    // to compare, so --version=2.5 adds no warning. The tab in the content is not reported either,
    // unlike in the syntax row below.
    QTest::newRow("invalid, lenient")
        << QStringList{u"validate"_s, u"--version=2.5"_s, u"{input}"_s} << QByteArray("PID|1\tx\n") << 1
        << QByteArray(R"json({
  "valid": false,
  "errors": [
    {
      "message": "Missing MSH segment",
      "description": "The first segment must be MSH (Message Header)"
    },
    {
      "message": "Missing required segment: MSH",
      "description": "MSH (Message Header) is required"
    },
    {
      "message": "Missing required segment: PV1",
      "description": "PV1 (Patient Visit) is required"
    }
  ],
  "warnings": [],
  "total_messages": 1,
  "error_count": 3,
  "warning_count": 0,
  "message_type": "Unknown",
  "message_type_description": ""
}
)json");

    // Only the five keys of the syntax result; control characters escaped in the JSON.
    QTest::newRow("syntax") << QStringList{u"validate"_s, u"{input}"_s, u"--syntax"_s}
                            << QByteArray("MSH|a\tb\t\x01") << 0 << QByteArray(R"json({
  "valid": true,
  "errors": [],
  "warnings": [
    {
      "message": "No line endings found",
      "description": "Message should use CR or LF as segment separators"
    },
    {
      "message": "Invalid characters found",
      "description": "Characters: \t, \u0001"
    }
  ],
  "error_count": 0,
  "warning_count": 2
}
)json");

    // A later MSH line does not help, since the first one counts. The single line feed is enough
    // to keep the warning about line endings away.
    QTest::newRow("syntax, invalid") << QStringList{u"validate"_s, u"--syntax"_s, u"{input}"_s}
                                     << QByteArray("PID\nMSH") << 1 << QByteArray(R"json({
  "valid": false,
  "errors": [
    {
      "message": "Missing field separators",
      "description": "Message does not contain '|' separators"
    },
    {
      "message": "Message must start with MSH",
      "description": "First segment should be MSH"
    }
  ],
  "warnings": [],
  "error_count": 2,
  "warning_count": 0
}
)json");
}

void TestCliValidate::validate()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, content);
    QFETCH(int, exit_code);
    QFETCH(QByteArray, out);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"message.hl7"_s);
    QFile file(path);
    // Opened without the Text flag, so the CR, LF and CR LF of the rows reach the disk unchanged
    // on any platform.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing flushes the buffered bytes; without it the run could read an empty or partial file.
    file.close();
    arguments.replaceInStrings(u"{input}"_s, path);

    const CliRun result = run(arguments);
    // Standard error is compared first: a failed comparison leaves the function, so an unexpected
    // error text is shown rather than the mismatch it caused.
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.out, out);
    QCOMPARE(result.exit_code, exit_code);
}

void TestCliValidate::usage_errors_data()
{
    QTest::addColumn<QStringList>("arguments"); // "{file}" is a readable message, "{missing}" no file at all
    QTest::addColumn<QString>("error");

    QTest::newRow("missing file") << QStringList{u"validate"_s, u"{missing}"_s} << u"Cannot open"_s;
    // A third placeholder, for a file in Latin-1. The offset counts from zero: the first line with
    // its CR takes bytes 0 to 10, "PID|1||M" takes 11 to 18, and FC is byte 19.
    QTest::newRow("not UTF-8") << QStringList{u"validate"_s, u"--strict"_s, u"{latin1}"_s}
                               << u"not valid UTF-8 text: byte 0xFC at byte offset 19"_s;
    QTest::newRow("no input") << QStringList{u"validate"_s, u"--strict"_s} << u"usage: tolvane-cli validate"_s;
    QTest::newRow("two inputs") << QStringList{u"validate"_s, u"{file}"_s, u"{file}"_s}
                                << u"usage: tolvane-cli validate"_s;
    QTest::newRow("unknown option") << QStringList{u"validate"_s, u"--lenient"_s, u"{file}"_s} << u"lenient"_s;
    QTest::newRow("version without value") << QStringList{u"validate"_s, u"{file}"_s, u"--version"_s}
                                           << u"version"_s;
    QTest::newRow("syntax with strict") << QStringList{u"validate"_s, u"--syntax"_s, u"--strict"_s, u"{file}"_s}
                                        << u"--syntax"_s;
}

void TestCliValidate::usage_errors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString readable = dir.filePath(u"message.hl7"_s);
    const QString latin1 = dir.filePath(u"latin1.hl7"_s);
    for (const auto& [path, bytes] : {std::pair{readable, MSH + "2.5\rPID|1\rPV1|1"},
                                      std::pair{latin1, QByteArray("MSH|^~\\&|A\rPID|1||M\xfcller|\r")}}) {
        // The file object goes out of scope at the end of the loop body, which closes and flushes
        // it before the run below.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    arguments.replaceInStrings(u"{file}"_s, readable);
    arguments.replaceInStrings(u"{latin1}"_s, latin1);
    arguments.replaceInStrings(u"{missing}"_s, dir.filePath(u"nothing.hl7"_s));

    const CliRun result = run(arguments);
    QCOMPARE(result.exit_code, 2);
    QCOMPARE(result.out, QByteArray());
    const QString err = QString::fromUtf8(result.err);
    // The error has to be exactly one line: the program's prefix at the start and a single line
    // feed, which is the last character.
    QVERIFY2(err.startsWith(u"tolvane-cli: "_s) && err.endsWith(u'\n') && err.count(u'\n') == 1, qPrintable(err));
    QVERIFY2(err.contains(error), qPrintable(err));
}

void TestCliValidate::help_and_version()
{
    const CliRun help = run({u"--help"_s});
    QCOMPARE(help.exit_code, 0);
    QVERIFY(help.out.contains("tolvane-cli validate [--version V] [--strict] [--syntax] <input>"));
    // The conversions are the catalogue's, filled into lines of at most 80 columns.
    QVERIFY(help.out.contains("\nConversions: hl7_to_excel, hl7_to_csv, hl7_to_json, hl7_to_xml, hl7_to_pdf,\n"
                              "             excel_to_hl7, csv_to_hl7, json_to_hl7, xml_to_hl7\n"
                              "Without <output>, convert prints"));
    QCOMPARE(help.err, QByteArray());

    // Without a command, --version asks for the program's version and takes no value; after
    // validate it is the expected HL7 version and needs one.
    const CliRun version = run({u"--version"_s});
    QCOMPARE(version.exit_code, 0);
    QCOMPARE(version.out, QByteArray("tolvane-cli 1.0.0\n"));
}

QTEST_GUILESS_MAIN(TestCliValidate)
#include "tst_cli_validate.moc"
