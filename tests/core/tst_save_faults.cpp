// Hostile input and faulty saves: every kind of invalid UTF-8 is refused with the byte offset named, no
// file we write holds invalid UTF-8, and a save that cannot finish leaves the target as it was with no
// partial file beside it and a message naming the cause.
#include "core/conversion/conversion_error.h"
#include "core/conversion/conversion_types.h"
#include "core/conversion/file_converter.h"
#include "core/message/text_file.h"
#include "sample_messages.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <sys/mount.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray PREFIX = "MSH|^~\\&|SEND|FAC|||20240101120000||ADT^A01|1|P|2.5\nPID|1||";

void write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

bool is_valid_utf8(const QByteArray& bytes)
{
    QString text;
    qsizetype offset = 0;
    return decode_utf8_strict(bytes, text, offset);
}

// The offset an error text names, or -1.
qsizetype named_offset(const QString& message)
{
    static const QRegularExpression pattern(u"byte offset (\\d+)"_s);
    const QRegularExpressionMatch match = pattern.match(message);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// A message of about the given size in bytes whose text does not compress much, so that its workbook is
// large too.
QByteArray large_message(qsizetype bytes)
{
    QRandomGenerator random(42);
    QByteArray message = "MSH|^~\\&|LAB|FAC|EHR|FAC|20240101120000||ORU^R01|1|P|2.5\nPID|1||12345||Doe^Jane\n";
    for (int n = 1; message.size() < bytes; ++n) {
        message += "OBX|" + QByteArray::number(n) + "|ST|CODE^Name||";
        for (int i = 0; i < 6; ++i)
            message += QByteArray::number(random.generate64(), 36) + ' ';
        message += "||||||F\n";
    }
    return message;
}

// The names in a folder, the hidden ones (temporary files) included.
QStringList folder_entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

class TestSaveFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void invalid_utf8_names_offset_data();
    void invalid_utf8_names_offset();

    void written_files_are_valid_utf8_data();
    void written_files_are_valid_utf8();

    void failed_save_leaves_target_data();
    void failed_save_leaves_target();

    void full_device_leaves_target_data();
    void full_device_leaves_target();

    void unpaired_surrogate_is_not_written();

private:
    QTemporaryDir inputs;
    QString hl7_input;
    QString large_input;
    QHash<QString, QString> input_for; // conversion identifier -> a valid input of its source format
    void add_conversion_rows();
};

void TestSaveFaults::initTestCase()
{
    QVERIFY(inputs.isValid());
    hl7_input = inputs.filePath(u"message.hl7"_s);
    QFile::copy(sample_message_path(u"adt_a01_v2.8_full_segments_lf.hl7"_s), hl7_input);
    QVERIFY(QFileInfo::exists(hl7_input));
    large_input = inputs.filePath(u"large.hl7"_s);
    write_bytes(large_input, large_message(400 * 1024));

    // The imports read our own exports of the message.
    const FileConverter converter;
    const std::pair<const char*, const char*> imports[] = {
        {"json_to_hl7", "hl7_to_json"}, {"xml_to_hl7", "hl7_to_xml"},
        {"csv_to_hl7", "hl7_to_csv"},   {"excel_to_hl7", "hl7_to_excel"}};
    for (const ConversionType& type : conversion_types()) {
        if (type.identifier.startsWith(u"hl7_to_"))
            input_for[type.identifier] = hl7_input;
    }
    for (const auto& [import, exporter] : imports) {
        const QString source = inputs.filePath(u"message"_s + extension_for_identifier(QString::fromLatin1(exporter)));
        try {
            converter.convert_file(QString::fromLatin1(exporter), hl7_input, source);
            input_for[QString::fromLatin1(import)] = source;
        } catch (const ConversionError&) {
            // that export is not there yet: its import has no input and its rows are skipped
        }
    }
}

// Skips a conversion that cannot yet produce output from a valid input.
#define SKIP_UNLESS_AVAILABLE(identifier)                                                                   \
    do {                                                                                                   \
        if (!input_for.contains(identifier))                                                               \
            QSKIP("no input of this format can be made yet");                                              \
        try {                                                                                              \
            FileConverter().convert_string(identifier, input_for[identifier]);                             \
        } catch (const ConversionError& e) {                                                               \
            QSKIP(qPrintable(u"the conversion is not available: "_s + e.text()));                          \
        }                                                                                                  \
    } while (false)

void TestSaveFaults::invalid_utf8_names_offset_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("first");  // the first byte of the bad sequence
    QTest::addColumn<qsizetype>("length"); // its length: the offset named falls inside it

    const qsizetype at = PREFIX.size();
    QTest::newRow("lone continuation byte") << PREFIX + "\x80rest\n" << at << qsizetype(1);
    QTest::newRow("overlong slash") << PREFIX + "\xC0\xAF\n" << at << qsizetype(2);
    QTest::newRow("overlong three bytes") << PREFIX + "\xE0\x80\xAF\n" << at << qsizetype(3);
    QTest::newRow("encoded surrogate") << PREFIX + "\xED\xA0\x80\n" << at << qsizetype(3);
    QTest::newRow("truncated in the middle") << PREFIX + "\xE2\x82|x\n" << at << qsizetype(3);
    QTest::newRow("truncated at the end") << PREFIX + "\xF0\x9F\x98" << at << qsizetype(4);
    QTest::newRow("above U+10FFFF") << PREFIX + "\xF4\x90\x80\x80\n" << at << qsizetype(4);
    QTest::newRow("F5 lead byte") << PREFIX + "\xF5\x80\x80\x80\n" << at << qsizetype(4);
    QTest::newRow("Latin-1 text") << PREFIX + "M\xFCller^J\xF6rg\n" << at + 1 << qsizetype(1);
    QByteArray utf16 = "\xFF\xFE";
    for (const char c : QByteArray("MSH|^~\\&|"))
        utf16 += QByteArray(1, c) + '\0';
    QTest::newRow("UTF-16 with byte-order mark") << utf16 << qsizetype(0) << qsizetype(2);
}

// The reader and every export refuse the file, naming the offset; the command line does the same.
void TestSaveFaults::invalid_utf8_names_offset()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, first);
    QFETCH(qsizetype, length);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"bad.hl7"_s);
    write_bytes(path, bytes);

    const auto check_message = [&](const QString& message) {
        const qsizetype offset = named_offset(message);
        QVERIFY2(offset >= first && offset < first + length, qPrintable(message));
        QVERIFY2(message.contains(u"UTF-8"_s), qPrintable(message));
    };
    try {
        read_text_file(path);
        QFAIL("read_text_file accepted invalid UTF-8");
    } catch (const ConversionError& e) {
        check_message(e.text());
    }
    const FileConverter converter;
    for (const ConversionType& type : conversion_types()) {
        if (!type.identifier.startsWith(u"hl7_to_"))
            continue;
        const QString output = dir.filePath(u"out"_s + type.extension);
        try {
            converter.convert_file(type.identifier, path, output);
            QFAIL(qPrintable(type.identifier + u" accepted invalid UTF-8"_s));
        } catch (const ConversionError& e) {
            if (e.text().contains(u"not available"_s))
                continue;
            check_message(e.text());
        }
        QVERIFY(!QFileInfo::exists(output));
    }
    QCOMPARE(folder_entries(dir.path()), QStringList{u"bad.hl7"_s});
}

void TestSaveFaults::add_conversion_rows()
{
    QTest::addColumn<QString>("identifier");
    for (const ConversionType& type : conversion_types())
        QTest::newRow(qPrintable(type.identifier)) << type.identifier;
}

void TestSaveFaults::written_files_are_valid_utf8_data()
{
    add_conversion_rows();
}

// Text outputs from every sample message are valid UTF-8 (workbooks and PDFs are binary).
void TestSaveFaults::written_files_are_valid_utf8()
{
    QFETCH(QString, identifier);
    SKIP_UNLESS_AVAILABLE(identifier);
    if (identifier == u"hl7_to_excel" || identifier == u"hl7_to_pdf")
        QSKIP("binary output");
    const FileConverter converter;
    QTemporaryDir dir;
    QStringList sources;
    if (identifier.startsWith(u"hl7_to_")) {
        for (const SampleMessage& message : sample_messages())
            sources.append(message.path);
    } else {
        sources.append(input_for[identifier]);
    }
    int written = 0;
    for (const QString& source : sources) {
        const QString output = dir.filePath(u"out.txt"_s);
        try {
            converter.convert_file(identifier, source, output);
        } catch (const ConversionError&) {
            continue; // refused with a message: nothing written
        }
        ++written;
        QVERIFY2(is_valid_utf8(read_bytes(output)), qPrintable(source));
    }
    QVERIFY(written > 0);
}

void TestSaveFaults::failed_save_leaves_target_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("fault");
    for (const ConversionType& type : conversion_types()) {
        for (const char* fault : {"folder", "missing folder", "read-only folder", "read-only file", "bad input"})
            QTest::newRow(qPrintable(type.identifier + u", "_s + QLatin1StringView(fault)))
                << type.identifier << QString::fromLatin1(fault);
    }
}

// The target is a folder or a read-only file, lies in a folder that does not exist or cannot be written, or
// the input fails: the target stays as it was, nothing is left beside it, and the message names the cause.
void TestSaveFaults::failed_save_leaves_target()
{
    QFETCH(QString, identifier);
    QFETCH(QString, fault);
    SKIP_UNLESS_AVAILABLE(identifier);
    QTemporaryDir dir;
    const QString extension = extension_for_identifier(identifier);
    QString output = dir.filePath(u"out"_s + extension);
    QString input = input_for[identifier];
    const QByteArray previous = "previous contents\n";
    QString cause;
    if (fault == u"folder") {
        QVERIFY(QDir(dir.path()).mkdir(u"out"_s + extension));
        cause = u"it is a folder"_s;
    } else if (fault == u"missing folder") {
        output = dir.filePath(u"missing/out"_s + extension);
        cause = u"does not exist"_s;
    } else if (fault == u"read-only folder") {
        if (::geteuid() == 0)
            QSKIP("root writes into read-only folders");
        write_bytes(output, previous);
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        cause = u"Permission denied"_s;
    } else if (fault == u"read-only file") {
        if (::geteuid() == 0)
            QSKIP("root writes into read-only files");
        write_bytes(output, previous);
        QVERIFY(QFile::setPermissions(output, QFile::ReadOwner));
        cause = u"the file is read-only"_s;
    } else {
        write_bytes(output, previous);
        // The input with a byte that is not UTF-8 inside its first segment line.
        QByteArray bytes = read_bytes(input);
        const qsizetype at = bytes.indexOf("MSH|") + 4;
        bytes.insert(at, "\xC3(");
        input = dir.filePath(u"input."_s + QFileInfo(input).suffix());
        write_bytes(input, bytes);
        if (identifier == u"excel_to_hl7")
            cause = u"Excel"_s; // a workbook is not text: it is no longer a zip archive
        else if (identifier == u"xml_to_hl7")
            cause = u"incorrectly encoded content"_s; // the document may declare another encoding
        else
            cause = u"byte offset %1"_s.arg(at);
    }
    const QStringList before = folder_entries(dir.path());
    try {
        FileConverter().convert_file(identifier, input, output);
        QFAIL("the save succeeded");
    } catch (const ConversionError& e) {
        QVERIFY2(e.text().contains(cause), qPrintable(e.text()));
    }
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(folder_entries(dir.path()), before);
    if (fault == u"folder")
        QVERIFY(QFileInfo(output).isDir() && folder_entries(output).isEmpty());
    else if (fault == u"missing folder")
        QVERIFY(!QFileInfo::exists(QFileInfo(output).path()));
    else
        QCOMPARE(read_bytes(output), previous);
}

void TestSaveFaults::full_device_leaves_target_data()
{
    add_conversion_rows();
}

// A device with no room left: the existing target is kept byte for byte and no temporary file remains.
void TestSaveFaults::full_device_leaves_target()
{
    QFETCH(QString, identifier);
    SKIP_UNLESS_AVAILABLE(identifier);
    if (::geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    QTemporaryDir dir;
    const QByteArray mount_point = QFile::encodeName(dir.path());
    if (::mount("tmpfs", mount_point.constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP("a small file system cannot be mounted here");
    const auto unmount = qScopeGuard([&] { ::umount2(mount_point.constData(), MNT_DETACH); });

    // The input is large so that its output does not fit; the imports read a large export.
    QString input = large_input;
    if (!identifier.startsWith(u"hl7_to_")) {
        const QString exporter = u"hl7_to_"_s + identifier.section(u'_', 0, 0);
        input = inputs.filePath(u"large"_s + extension_for_identifier(exporter));
        if (!QFileInfo::exists(input))
            FileConverter().convert_file(exporter, large_input, input);
    }
    const QString output = dir.filePath(u"out"_s + extension_for_identifier(identifier));
    const QByteArray previous = "previous contents\n";
    write_bytes(output, previous);
    try {
        FileConverter().convert_file(identifier, input, output);
        QFAIL("the save succeeded on a full device");
    } catch (const ConversionError& e) {
        QVERIFY2(e.text().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))), qPrintable(e.text()));
    }
    QCOMPARE(read_bytes(output), previous);
    QCOMPARE(folder_entries(dir.path()), QStringList{QFileInfo(output).fileName()});
}

// Text from an editor may hold an unpaired surrogate; it is refused, never written as U+FFFD.
void TestSaveFaults::unpaired_surrogate_is_not_written()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(u"out.hl7"_s);
    const QByteArray previous = "previous\n";
    write_bytes(target, previous);
    for (const QString& text : {u"MSH|\U0001F600|"_s + QChar(0xD83D) + u"|x"_s, u"PID|"_s + QChar(0xDC00)}) {
        try {
            write_text_file(target, text);
            QFAIL("an unpaired surrogate was written");
        } catch (const ConversionError& e) {
            QVERIFY2(e.text().contains(u"unpaired surrogate"_s), qPrintable(e.text()));
            QVERIFY2(e.text().contains(text.startsWith(u"MSH"_s) ? u"U+D83D at character 6"_s : u"U+DC00 at character 4"_s),
                     qPrintable(e.text()));
        }
        QCOMPARE(read_bytes(target), previous);
        QCOMPARE(folder_entries(dir.path()), QStringList{u"out.hl7"_s});
    }
}

QTEST_MAIN(TestSaveFaults) // a GUI application: the PDF report lays out text
#include "tst_save_faults.moc"
