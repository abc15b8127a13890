#include "core/conversion/conversion_error.h"
#include "core/message/text_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

void put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray get(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString error_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ConversionError& e) {
        return e.text();
    }
    return QString();
}

} // namespace

class TestTextFile : public QObject
{
    Q_OBJECT

private slots:
    void reads_and_normalises_data();
    void reads_and_normalises();
    void rejects_invalid_utf8_data();
    void rejects_invalid_utf8();
    void writes_cr_unchanged_without_bom();
    void failed_write_keeps_existing_file_data();
    void failed_write_keeps_existing_file();
    void refuses_to_replace_when_asked();
    void pending_file_only_lands_on_commit();

private:
    QTemporaryDir dir;
};

void TestTextFile::reads_and_normalises_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("CR LF, lone CR, LF") << QByteArray("a\r\nb\rc\nd") << u"a\nb\nc\nd"_s;
    QTest::newRow("CR at the end") << QByteArray("a\r") << u"a\n"_s;
    QTest::newRow("byte-order mark kept") << QByteArray("\xEF\xBB\xBFMSH|") << u"\uFEFFMSH|"_s;
    QTest::newRow("non-ASCII") << QByteArray("M\xC3\xBCller|\xF0\x9F\x98\x80") << u"Müller|😀"_s;
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestTextFile::reads_and_normalises()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const QString path = dir.filePath(u"in.hl7"_s);
    put(path, bytes);
    QCOMPARE(read_text_file(path), text);
}

void TestTextFile::rejects_invalid_utf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("offset");

    QTest::newRow("lone continuation byte") << QByteArray("MSH|\x80") << 4;
    QTest::newRow("overlong form") << QByteArray("ab\xC0\xAF") << 2;
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << 0;
    QTest::newRow("truncated sequence") << QByteArray("abc\xE2\x82") << 3;
    QTest::newRow("above U+10FFFF") << QByteArray("x\xF4\x90\x80\x80") << 1;
    QTest::newRow("Latin-1 text") << QByteArray("M\xFCller") << 1;
    QTest::newRow("UTF-16 with BOM") << QByteArray("\xFF\xFEM\0S\0H\0", 8) << 0;
    QTest::newRow("after CR LF, offset on disk") << QByteArray("a\r\n\r\n\xFF") << 5;
    QTest::newRow("past the ASCII fast path") << QByteArray("0123456789abcdef\xC3") << 16;
}

void TestTextFile::rejects_invalid_utf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, offset);
    const QString path = dir.filePath(u"bad.hl7"_s);
    put(path, bytes);
    const QString error = error_of([&] { read_text_file(path); });
    QVERIFY2(error.contains(u"not valid UTF-8"_s), qPrintable(error));
    QVERIFY2(error.contains(u"byte offset %1 "_s.arg(offset)), qPrintable(error));
    QVERIFY(error.contains(path));
}

void TestTextFile::writes_cr_unchanged_without_bom()
{
    const QString path = dir.filePath(u"out.hl7"_s);
    write_text_file(path, u"MSH|a\rPID|ü"_s);
    QCOMPARE(get(path), QByteArray("MSH|a\rPID|\xC3\xBC"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(u".tmp"_s), QStringList());
    QVERIFY(QFile::permissions(path) & QFileDevice::ReadOther); // an ordinary file, not a private temporary
}

void TestTextFile::failed_write_keeps_existing_file_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("cause");

    QTest::newRow("target is a folder") << u"folder"_s << u"folder"_s;
    QTest::newRow("missing folder") << u"missing/out.hl7"_s << u"does not exist"_s;
    QTest::newRow("pipe, never replaced") << u"pipe"_s << u"not a regular file"_s;
}

void TestTextFile::failed_write_keeps_existing_file()
{
    QFETCH(QString, target);
    QFETCH(QString, cause);
    QDir(dir.path()).mkpath(u"folder"_s);
    ::mkfifo(QFile::encodeName(dir.filePath(u"pipe"_s)).constData(), 0600);
    const QString path = dir.filePath(target);
    const QString error = error_of([&] { write_text_file(path, u"new"_s); });
    QVERIFY2(error.contains(cause), qPrintable(error));
    QVERIFY(QFileInfo(dir.filePath(u"folder"_s)).isDir());
    QVERIFY(!QFileInfo(dir.filePath(u"pipe"_s)).isFile());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(u".tmp"_s), QStringList());
}

void TestTextFile::refuses_to_replace_when_asked()
{
    const QString path = dir.filePath(u"kept.hl7"_s);
    put(path, "old");
    bool refused = false;
    try {
        write_text_file(path, u"new"_s, {.sync = false, .replace_existing = false});
    } catch (const OutputExistsError& e) {
        refused = true;
        QCOMPARE(e.text(), u"Output file already exists: %1"_s.arg(path));
    }
    QVERIFY(refused);
    QCOMPARE(get(path), QByteArray("old"));
    write_text_file(path, u"new"_s, {.sync = false, .replace_existing = true});
    QCOMPARE(get(path), QByteArray("new"));
}

void TestTextFile::pending_file_only_lands_on_commit()
{
    const QString path = dir.filePath(u"doc.pdf"_s);
    put(path, "old");
    {
        PendingFile pending(path);
        put(pending.temp_path(), "half written");
        QCOMPARE(get(path), QByteArray("old"));
    } // abandoned: the temporary file goes, the target stays
    QCOMPARE(get(path), QByteArray("old"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(u".tmp"_s), QStringList());
    PendingFile pending(path);
    put(pending.temp_path(), "complete");
    pending.commit();
    QCOMPARE(get(path), QByteArray("complete"));
}

QTEST_GUILESS_MAIN(TestTextFile)
#include "tst_text_file.moc"
