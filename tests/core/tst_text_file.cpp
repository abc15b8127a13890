/*
 * Checks how text and binary files are read, saved, staged and flushed, by running the real
 * functions on files in temporary folders and comparing the bytes or error texts that result. The
 * helpers put() and get() go round the code under test, so a wrong save cannot be hidden by an
 * equally wrong read. Many tests also list their folder, hidden files included, to prove that a
 * save which finished, failed or was abandoned left no temporary file. Expected failures arrive as
 * ConversionError, which most tests turn into its text through error_of().
 */
#include "core/conversion/conversion_error.h"
#include "core/message/text_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Replaces the whole content, since WriteOnly without Append truncates. The QFile closes on
// return, so the bytes are visible to the next reader. A failing QVERIFY leaves only this helper:
// it marks the test as failed, but the caller runs on.
void put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened gives "<missing>" and not an empty array, so a comparison tells an
// absent file from an empty one.
QByteArray get(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Gives an empty string when the action does not throw, so a check that the text contains a cause
// also proves that there was an error. Exceptions of other types pass through and fail the test.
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

// Qt Test runs the private slots in the order declared here, and calls a slot ending in _data
// first to supply the rows for the slot named without that ending.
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
    void staged_file_lands_only_when_placed_data();
    void staged_file_lands_only_when_placed();
    void refuses_what_is_not_a_regular_file_data();
    void refuses_what_is_not_a_regular_file();
    void file_shrinking_while_read_is_an_error();
    void replaced_file_keeps_mode_and_owner();
    void long_target_name_and_links_data();
    void long_target_name_and_links();
    void signal_cleanup_removes_temporary_files();
    void failed_sync_is_an_error();

private:
    // Shared by all tests and rows of this object, so files left by one are still there for the
    // next. A new test needs its own file names, or a local folder if it compares the complete
    // listing.
    QTemporaryDir dir;
};

void TestTextFile::reads_and_normalises_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    // CR LF must become one line feed, not two, and a lone CR becomes one as well: eight bytes in,
    // seven characters out.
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
    // The offset is that of the first byte of the broken sequence, counted from zero in the file.
    // For "abc" followed by E2 82 it is 3, where the unfinished sequence starts, not 5, where the
    // data ends.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("offset");

    QTest::newRow("lone continuation byte") << QByteArray("MSH|\x80") << 4;
    QTest::newRow("overlong form") << QByteArray("ab\xC0\xAF") << 2;
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << 0;
    QTest::newRow("truncated sequence") << QByteArray("abc\xE2\x82") << 3;
    QTest::newRow("above U+10FFFF") << QByteArray("x\xF4\x90\x80\x80") << 1;
    QTest::newRow("Latin-1 text") << QByteArray("M\xFCller") << 1;
    // The length is given because the constructor would otherwise stop at the first zero byte and
    // keep only three of the eight bytes.
    QTest::newRow("UTF-16 with BOM") << QByteArray("\xFF\xFEM\0S\0H\0", 8) << 0;
    // The two CR LF pairs take four bytes, so FF stands at offset 5. Counting after line ends were
    // normalised would give 3, which is no use to someone looking at the file on disk.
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
    // The space after the number is part of the check: without it, an expected offset of 1 would
    // also match 16.
    QVERIFY2(error.contains(u"byte offset %1 "_s.arg(offset)), qPrintable(error));
    QVERIFY(error.contains(path));
}

void TestTextFile::writes_cr_unchanged_without_bom()
{
    const QString path = dir.filePath(u"out.hl7"_s);
    // Saving does not reverse what reading does: the CR is written as it stands, and only the
    // encoding changes, ü becoming the bytes C3 BC.
    write_text_file(path, u"MSH|a\rPID|ü"_s);
    QCOMPARE(get(path), QByteArray("MSH|a\rPID|\xC3\xBC"));
    // The Hidden flag matters, as a temporary file whose name starts with a dot would otherwise be
    // missed.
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
    // Every row runs this on the shared folder. From the second row on both entries exist already:
    // mkpath() accepts that, and the failure of mkfifo() is ignored on purpose of the setup, which
    // only needs the pipe to be there.
    QDir(dir.path()).mkpath(u"folder"_s);
    ::mkfifo(QFile::encodeName(dir.filePath(u"pipe"_s)).constData(), 0600);
    const QString path = dir.filePath(target);
    const QString error = error_of([&] { write_text_file(path, u"new"_s); });
    QVERIFY2(error.contains(cause), qPrintable(error));
    QVERIFY(QFileInfo(dir.filePath(u"folder"_s)).isDir());
    // A save that renamed its temporary file over the pipe would leave a regular file here.
    QVERIFY(!QFileInfo(dir.filePath(u"pipe"_s)).isFile());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(u".tmp"_s), QStringList());
}

void TestTextFile::refuses_to_replace_when_asked()
{
    const QString path = dir.filePath(u"kept.hl7"_s);
    put(path, "old");
    // The flag is needed because the check inside the handler does not run at all if nothing is
    // thrown. Catching OutputExistsError itself also pins the type, which error_of() would not.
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
        // The caller fills the temporary file by its path, and the target changes only in
        // commit(). Leaving the scope without commit() is the abandoned case.
        put(pending.temp_path(), "half written");
        QCOMPARE(get(path), QByteArray("old"));
    } // abandoned: the temporary file goes, the target stays
    QCOMPARE(get(path), QByteArray("old"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(u".tmp"_s), QStringList());
    // A second save to the same target must work after the first was given up, so nothing of the
    // abandoned one may stand in its way.
    PendingFile pending(path);
    put(pending.temp_path(), "complete");
    pending.commit();
    QCOMPARE(get(path), QByteArray("complete"));
}

void TestTextFile::staged_file_lands_only_when_placed_data()
{
    QTest::addColumn<bool>("replace");
    QTest::newRow("refusing an existing target") << false;
    QTest::newRow("replacing") << true;
}

// A save with a stage writes its whole file but leaves the target alone until place(); what is never placed
// leaves nothing behind, and place() fails as the save itself would have.
void TestTextFile::staged_file_lands_only_when_placed()
{
    QFETCH(bool, replace);
    // A folder of its own lets the listings below be compared whole, so that a leftover file of
    // whatever name is noticed, not just one containing ".tmp".
    QTemporaryDir local;
    const QString path = QDir(local.path()).filePath(u"staged.json"_s);
    const auto hidden = [&] { return QDir(local.path()).entryList(QDir::Files | QDir::Hidden); };
    {
        StagedFile abandoned;
        write_text_file(path, u"abandoned"_s, {.sync = false, .replace_existing = replace, .stage = &abandoned});
        QVERIFY(abandoned.holds_file());
        QVERIFY(!QFileInfo::exists(path));
    }
    QCOMPARE(hidden(), QStringList());

    // Both saves are staged while the target does not exist, so neither can be refused at that
    // point. Once first.place() has created the file, the outcome of second.place() depends on
    // replace_existing: it replaces "first" by "second", or fails and leaves "first".
    StagedFile first;
    StagedFile second;
    write_text_file(path, u"first"_s, {.sync = false, .replace_existing = replace, .stage = &first});
    write_text_file(path, u"second"_s, {.sync = false, .replace_existing = replace, .stage = &second});
    QVERIFY(!QFileInfo::exists(path));
    first.place();
    QVERIFY(!first.holds_file());
    QCOMPARE(get(path), QByteArray("first"));
    if (replace) {
        second.place();
        QCOMPARE(get(path), QByteArray("second"));
    } else {
        QCOMPARE(error_of([&] { second.place(); }), u"Output file already exists: %1"_s.arg(path));
        QCOMPARE(get(path), QByteArray("first"));
    }
    // Holds in both rows: a refused place() gives up its file just as a successful one does, and
    // the listing then shows the target alone.
    QVERIFY(!second.holds_file());
    QCOMPARE(hidden(), QStringList{u"staged.json"_s});
}

// Devices, pipes and folders are refused at once with the kind named, by every reader: /dev/zero would
// otherwise be read until memory ran out, and a pipe without a writer would block for ever.
void TestTextFile::refuses_what_is_not_a_regular_file_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("cause");

    QTest::newRow("endless device") << u"/dev/zero"_s << u"it is a character device, not a regular file"_s;
    QTest::newRow("pipe without writer") << u"{dir}/pipe"_s << u"it is a pipe, not a regular file"_s;
    QTest::newRow("folder") << u"{dir}"_s << u"it is a folder, not a file"_s;
    QTest::newRow("missing") << u"{dir}/missing.hl7"_s << u"Cannot open"_s;
}

void TestTextFile::refuses_what_is_not_a_regular_file()
{
    QFETCH(QString, path);
    QFETCH(QString, cause);
    ::mkfifo(QFile::encodeName(dir.filePath(u"pipe"_s)).constData(), 0600);
    // Rows mark the test folder as {dir}; the real path is put in here, before the readers capture
    // it, because the error must name the path that was actually passed. "/dev/zero" has no mark
    // and stays as it is.
    path.replace(u"{dir}"_s, dir.path());
    for (const auto& reader : std::initializer_list<std::function<void()>>{
             [&] { read_text_file(path); }, [&] { read_binary_file(path); }, [&] { require_regular_file(path); }}) {
        const QString error = error_of(reader);
        QVERIFY2(error.contains(cause), qPrintable(error));
        QVERIFY2(error.contains(path), qPrintable(error));
    }
}

// Another program truncates and refills the file while it is read again and again: each read gives the
// whole file, or an error naming the file; a mapped read would end the process with SIGBUS instead.
void TestTextFile::file_shrinking_while_read_is_an_error()
{
    const QString path = dir.filePath(u"shrinking.hl7"_s);
    // At 4 MiB a read takes long enough for the other thread to cut the file while it is under
    // way.
    const QByteArray full(4 * 1024 * 1024, 'x');
    put(path, full);
    std::atomic<bool> stop = false;
    std::thread truncator([&] {
        const QByteArray name = QFile::encodeName(path);
        while (!stop) {
            ::truncate(name.constData(), 1000);
            // Opened without O_TRUNC, so the file grows back from 1000 bytes as pwrite() proceeds.
            // A reader may therefore meet sizes in between, which is why the checks below ask for
            // at most the full size and not for equality.
            const int fd = ::open(name.constData(), O_WRONLY);
            if (fd >= 0) {
                (void)::pwrite(fd, full.constData(), size_t(full.size()), 0);
                ::close(fd);
            }
        }
    });
    for (int round = 0; round < 200; ++round) {
        try {
            const QByteArray bytes = read_binary_file(path);
            QVERIFY(bytes.size() <= full.size());
            QVERIFY(read_text_file(path).size() <= full.size());
        } catch (const ConversionError& e) {
            QVERIFY2(e.text().contains(path), qPrintable(e.text()));
            QVERIFY2(e.text().contains(u"shrank"_s), qPrintable(e.text()));
        }
    }
    // The thread loops until it sees this flag, so it must be set before join(), which would
    // otherwise wait for ever.
    stop = true;
    truncator.join();
}

void TestTextFile::replaced_file_keeps_mode_and_owner()
{
    const QString path = dir.filePath(u"private.hl7"_s);
    put(path, "old");
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
    // Only root may give a file to another user, so the ownership part runs for root alone. The
    // user and group numbers differ, so mixing them up would show.
    const bool root = ::geteuid() == 0;
    if (root)
        QVERIFY(::chown(QFile::encodeName(path).constData(), 4321, 4322) == 0);
    write_text_file(path, u"new"_s, {.sync = false});
    {
        PendingFile pending(path); // the way a workbook or a PDF is written
        put(pending.temp_path(), "newer");
        pending.commit();
    }
    QCOMPARE(get(path), QByteArray("newer"));
    struct stat info;
    QVERIFY(::stat(QFile::encodeName(path).constData(), &info) == 0);
    // The mask drops the file type bits that st_mode also carries and keeps the permission, set-ID
    // and sticky bits.
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    if (root) {
        QCOMPARE(info.st_uid, uid_t(4321));
        QCOMPARE(info.st_gid, gid_t(4322));
    }

    // With this mask a new file asked for as 0666 ends up as 0644, whatever the environment of the
    // test run. The mask belongs to the whole process, so it is put back right after the save,
    // before a failing check can leave the function.
    const mode_t mask = ::umask(022);
    const QString fresh = dir.filePath(u"fresh.hl7"_s);
    write_text_file(fresh, u"new"_s, {.sync = false});
    ::umask(mask);
    QVERIFY(::stat(QFile::encodeName(fresh).constData(), &info) == 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0644));
}

// A name of 250 bytes is legal, so its temporary file must be too; a link, live or dangling, is written
// through to the file it names and stays a link.
void TestTextFile::long_target_name_and_links_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("link_target"); // empty: no link
    QTest::addColumn<QString>("written");      // the file that must hold the text

    // 246 letters and the four of ".hl7" make 250 bytes. Common file systems allow 255 per name,
    // so a temporary name made by adding more than five bytes to this one could not be created.
    const QString long_name = QString(246, u'n') + u".hl7"_s;
    QTest::newRow("250-byte name") << long_name << QString() << long_name;
    QTest::newRow("dangling link") << u"link.hl7"_s << u"real.hl7"_s << u"real.hl7"_s;
    QTest::newRow("dangling link into a folder") << u"link.hl7"_s << u"sub/real.hl7"_s << u"sub/real.hl7"_s;
    QTest::newRow("dangling link, long target") << u"link.hl7"_s << long_name << long_name;
}

void TestTextFile::long_target_name_and_links()
{
    QFETCH(QString, name);
    QFETCH(QString, link_target);
    QFETCH(QString, written);
    // Each row needs a fresh folder: three of them create link.hl7, and the link must be dangling
    // at the first save.
    QTemporaryDir local;
    QVERIFY(QDir(local.path()).mkpath(u"sub"_s));
    const QString path = local.filePath(name);
    // The link text is relative and so is resolved from the folder that holds the link. Its target
    // does not exist yet, and the first save has to create it there.
    if (!link_target.isEmpty())
        QVERIFY(QFile::link(link_target, path));
    write_text_file(path, u"MSH|x"_s, {.sync = false});
    QCOMPARE(get(local.filePath(written)), QByteArray("MSH|x"));
    if (!link_target.isEmpty()) {
        QVERIFY(QFileInfo(path).isSymLink());
        write_text_file(path, u"MSH|y"_s, {.sync = false}); // now a live link
        QVERIFY(QFileInfo(path).isSymLink());
        QCOMPARE(get(local.filePath(written)), QByteArray("MSH|y"));
    }
    QCOMPARE(QDir(local.path()).entryList(QDir::Files | QDir::Hidden).filter(u".tmp"_s), QStringList());
}

// What the signal handler does, called directly: the temporary files of saves under way go, the targets
// stay as they were.
void TestTextFile::signal_cleanup_removes_temporary_files()
{
    const QString path = dir.filePath(u"saving.hl7"_s);
    put(path, "old");
    // Two saves are open at once, on different targets, to show that one call clears every pending
    // file and not just the latest. Both objects are still alive afterwards, so their destructors
    // run with the files already gone.
    PendingFile first(path);
    PendingFile second(dir.filePath(u"other.hl7"_s));
    QVERIFY(QFileInfo::exists(first.temp_path()));
    remove_pending_files_now();
    QVERIFY(!QFileInfo::exists(first.temp_path()));
    QVERIFY(!QFileInfo::exists(second.temp_path()));
    QCOMPARE(get(path), QByteArray("old"));
}

// The end of a batch flushes its folder once; when that cannot be done the files may not be on disk, and the
// run must not look finished.
void TestTextFile::failed_sync_is_an_error()
{
#ifndef Q_OS_LINUX
    QSKIP("only Linux flushes one file system; elsewhere everything is flushed");
#endif
    // Hides the member of the same name, so this test flushes an empty folder of its own. The
    // first call must succeed; an exception from it would leave the function and fail the test.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    sync_file_system(dir.path());
    const QString missing = dir.filePath(u"gone"_s);
    try {
        sync_file_system(missing);
        QFAIL("a folder that is not there was flushed");
    } catch (const ConversionError& e) {
        QVERIFY2(e.text().startsWith(u"Cannot flush the files in "_s) && e.text().contains(u"gone"_s), qPrintable(e.text()));
    }
}

// Supplies main() with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestTextFile)
#include "tst_text_file.moc"
