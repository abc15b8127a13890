// Message files as the validator and the exports read them: a byte-order mark, every published version and
// a message type that names its structure.
#include "core/conversion/file_converter.h"
#include "core/message/message_file.h"
#include "core/validation/validator.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace {

// Builds a four-segment admit message in which only MSH-9 (type) and MSH-12 (version) vary.
// Segments end in a bare CR, including the last, so a row can turn every ending into CR LF with
// one replace.
QByteArray message(const QByteArray& type, const QByteArray& version)
{
    return "MSH|^~\\&|APP|FAC|REC|RFAC|20240101120000||" + type + "|MSG001|P|" + version
           + "\rEVN|A01\rPID|1||12345||Doe^John\rPV1|1|I\r";
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus _data. Columns are
// matched by name and type, so an addColumn and its QFETCH must change together.
class TestMessageFile : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void versions_data();
    void versions();

private:
    // Lives as long as the test object and removes its contents on destruction, so the rows share
    // one directory.
    QTemporaryDir dir;

    // Every row reuses the same path, so the previous row's bytes must be replaced. The file is
    // opened without Text mode, which keeps CR and CR LF exactly as the row spells them. A failure
    // aborts through qFatal because QVERIFY cannot return from a function that has a result.
    QString write(const QByteArray& bytes)
    {
        const QString path = dir.filePath(u"message.hl7"_s);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
};

void TestMessageFile::read_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("version");
    // Expected issues in the order read() collects them: errors first, then warnings.
    QTest::addColumn<QStringList>("problems");

    const QByteArray bom = "\xEF\xBB\xBF";
    QTest::newRow("plain") << message("ADT^A01", "2.5") << u"ADT^A01"_s << u"Admit/Visit Notification"_s
                           << u"2.5"_s << QStringList();
    QTest::newRow("byte-order mark") << bom + message("ADT^A01", "2.5") << u"ADT^A01"_s
                                     << u"Admit/Visit Notification"_s << u"2.5"_s << QStringList();
    QTest::newRow("byte-order mark, CR LF") << bom + message("ADT^A01", "2.5").replace("\r", "\r\n")
                                            << u"ADT^A01"_s << u"Admit/Visit Notification"_s << u"2.5"_s
                                            << QStringList();
    QTest::newRow("version 2.3.1") << message("ADT^A01", "2.3.1") << u"ADT^A01"_s << u"Admit/Visit Notification"_s
                                   << u"2.3.1"_s << QStringList();
    QTest::newRow("structure as third component")
        << message("ADT^A01^ADT_A01", "2.5.1") << u"ADT^A01^ADT_A01"_s << u"Admit/Visit Notification"_s
        << u"2.5.1"_s << QStringList();
    QTest::newRow("all three") << bom + message("ADT^A01^ADT_A01", "2.3.1") << u"ADT^A01^ADT_A01"_s
                               << u"Admit/Visit Notification"_s << u"2.3.1"_s << QStringList();
    // The type and description must survive a version that is not recognized. Read as a number,
    // 2.10 would equal the published 2.1, so this row also requires versions to be compared as
    // text.
    QTest::newRow("unknown version still named")
        << message("ADT^A01", "2.10") << u"ADT^A01"_s << u"Admit/Visit Notification"_s << u"2.10"_s
        << QStringList{u"Unknown HL7 version: Version '2.10' is not recognized"_s};
    // An event type without a description is not a problem in itself: the list stays empty.
    QTest::newRow("third component of an unknown type")
        << message("ORU^R01^ORU_R01", "2.5") << u"ORU^R01^ORU_R01"_s << u"Unknown Event Type"_s << u"2.5"_s
        << QStringList();
    // Only one mark is the file's; a second one is the first character of the message.
    QTest::newRow("two byte-order marks") << bom + bom + message("ADT^A01", "2.5") << u"Unknown"_s << QString()
                                          << QString() << QStringList{u"Missing MSH segment"_s};
}

// The validator on the text a tab or the command line reads, and the JSON export of the same file.
void TestMessageFile::read()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, type);
    QFETCH(QString, description);
    QFETCH(QString, version);
    QFETCH(QStringList, problems);
    const QString path = write(bytes);

    const ValidationResult result = HL7Validator().validate_message(read_message_file(path));
    QStringList found;
    // Each issue becomes "message: description", as in "Unknown HL7 version: Version '2.10' is not
    // recognized". A missing MSH, or an issue with no description, is listed by its message alone.
    for (const auto* issues : {&result.errors, &result.warnings}) {
        for (const ValidationIssue& issue : *issues) {
            // Missing-segment errors follow from a missing MSH and say nothing new here.
            if (!issue.message.startsWith(u"Missing required segment"))
                found << (issue.description.isEmpty() || issue.message == u"Missing MSH segment"
                              ? issue.message
                              : u"%1: %2"_s.arg(issue.message, issue.description));
        }
    }
    QCOMPARE(found, problems);
    // An empty version column marks a row whose MSH cannot be found, so the result must hold no
    // version at all.
    if (version.isEmpty()) {
        QVERIFY(!result.version);
    } else {
        QCOMPARE(result.message_type, type);
        QCOMPARE(result.message_type_description, description);
        // value_or turns an absent version into an empty string, which fails the comparison
        // instead of dereferencing an empty optional.
        QCOMPARE(result.version.value_or(QString()), version);
    }

    // The converter gets the path, not the text, so its own reading of the file is tested too.
    // Output that is not valid JSON makes parse throw.
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(FileConverter().hl7_to_json_string(path).toStdString());
    if (version.isEmpty()) {
        // Both keys have to be present with a null value, since operator[] on a const object must
        // not be given a missing key.
        QVERIFY(json["message_type"].is_null());
        QVERIFY(json["version"].is_null());
    } else {
        QCOMPARE(QString::fromStdString(json["message_type"].get<std::string>()), type);
        QCOMPARE(QString::fromStdString(json["version"].get<std::string>()), version);
        // A byte-order mark left in the text would sit in front of this first segment name.
        QCOMPARE(QString::fromStdString(json["segments"][0]["name"].get<std::string>()), u"MSH"_s);
    }
}

void TestMessageFile::versions_data()
{
    QTest::addColumn<QString>("version");
    for (const char* version : {"2.1", "2.2", "2.3", "2.3.1", "2.4", "2.5", "2.5.1", "2.6", "2.7", "2.7.1", "2.8",
                                "2.8.1", "2.8.2", "2.9"})
        QTest::newRow(version) << QString::fromLatin1(version);
}

// Every published version is recognised.
void TestMessageFile::versions()
{
    QFETCH(QString, version);
    // Goes straight from memory to the validator, without a file. Latin-1 loses nothing here
    // because the message is plain ASCII.
    const ValidationResult result =
        HL7Validator().validate_message(QString::fromLatin1(message("ADT^A01", version.toLatin1())));
    // Checked before valid so that a failure prints the first warning. The inner test keeps index
    // 0 from being read on an empty list if the description is evaluated on success.
    QVERIFY2(result.warnings.empty(), qPrintable(result.warnings.empty() ? QString() : result.warnings[0].description));
    QVERIFY(result.valid);
}

// Runs under QCoreApplication, so no display is needed. The class is declared in a .cpp file,
// which is why its moc output is included below.
QTEST_GUILESS_MAIN(TestMessageFile)
#include "tst_message_file.moc"
