// The workbook and PDF exports as the program calls them: summary sentences, refused texts, failures that
// leave the target alone, and a run on a worker thread. What the documents hold is read back by independent
// readers in tests/py.
#include "core/conversion/conversion_error.h"
#include "core/conversion/file_converter.h"
#include "core/conversion/pdf_writer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A single MSH segment without a line end, so a test that needs more segments starts each appended
// one with its own line break. On its own it is the smallest message here that gives one row.
const QString MSH = u"MSH|^~\\&|LAB|H|EHR|H|20240101||ADT^A01|7|P|2.5"_s;

// Stops the whole program through qFatal when the fixture cannot be written, because the QVERIFY
// macros return without a value and so cannot stand in a function that returns a path. The file is
// flushed and closed when the local QFile goes out of scope, before the caller hands the path to a
// converter.
QString write_input(const QTemporaryDir& dir, const QString& text, const QString& name = u"in.hl7"_s)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
        qFatal("cannot write the fixture %s", qPrintable(path));
    return path;
}

// A file that cannot be opened reads as empty, the same as an empty file, so callers compare with
// text that is not empty or check how the contents start. The process helpers rely on this too: a
// process that has gone meanwhile gives an empty command line rather than a failure.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns an empty string when the call throws nothing, so a check for a certain text, or for any
// text at all, also fails if the expected error does not come. Exceptions other than
// ConversionError pass through to the caller.
QString thrown_text(const std::function<void()>& call)
{
    try {
        call();
    } catch (const ConversionError& e) {
        return e.text();
    }
    return {};
}

} // namespace

// Qt Test runs the private slots as tests, in the order declared, and calls a slot ending in _data
// first to fill the table for the test of the same name. A test that is defined but not listed
// here does not run. The tests share no members: each one makes its own temporary folder and
// converter, so a changed environment or process limit has to be put back by the test that changed
// it.
class TestDocumentExport : public QObject
{
    Q_OBJECT

private slots:
    void summary_sentences_data();
    void summary_sentences();
    void unstorable_characters_data();
    void unstorable_characters();
    void input_and_output_failures();
    void text_operation_leaves_no_file();
    void replaces_existing_file();
    void runs_on_worker_thread();
    void reports_with_a_writer_started_ahead();
    void cut_cells_are_named();
    void failed_staging_write_data();
    void failed_staging_write();
};

void TestDocumentExport::summary_sentences_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("count");
    // Blank lines are no segments, and an input without segments still gives a summary with the
    // count 0 instead of an error.
    QTest::newRow("no segments") << u"  \n\n"_s << 0;
    QTest::newRow("one segment keeps the plural") << MSH << 1;
    QTest::newRow("two segments, lone CR between") << MSH + u"\rPID|1||123"_s << 2;
}

void TestDocumentExport::summary_sentences()
{
    QFETCH(QString, message);
    QFETCH(int, count);
    QTemporaryDir dir;
    const QString input = write_input(dir, message);
    const FileConverter converter;
    QCOMPARE(converter.hl7_to_excel_string(input),
             u"Excel file generated with %1 rows. Click 'Save Output' to download as .xlsx file."_s.arg(count));
    QCOMPARE(converter.hl7_to_pdf_string(input),
             u"PDF file generated with %1 segments. Click 'Save Output' to download as .pdf file."_s.arg(count));
    // The lookup by identifier must end in the same operation as the direct call, so both
    // sentences are compared for the same input.
    QCOMPARE(converter.convert_string(u"hl7_to_pdf"_s, input), converter.hl7_to_pdf_string(input));
}

void TestDocumentExport::unstorable_characters_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("named"); // what the error must name: cell, segment, character, quote

    // Row 1 of the sheet is taken by the headings, so the first segment is in row 2 and this PID
    // in row 3. Column B holds the whole segment text, which is why the quote starts at "PID" and
    // not at the field's own "ab".
    QTest::newRow("vertical tab in a field")
        << MSH + u"\nPID|1|ab\vcd"_s << QStringList{u"B3"_s, u"segment PID"_s, u"\\x0B"_s, u"\"PID|1|ab\\x0Bcd\""_s};
    // 0x1C also ends a block in MLLP framing. Here it stands inside a field with another segment
    // after it, so it counts as part of the value and has to be reported like the vertical tab.
    QTest::newRow("file separator inside the message")
        << MSH + u"\nOBX|1|\x1C|x\nPID|1"_s << QStringList{u"B3"_s, u"segment OBX"_s, u"\\x1C"_s};
    // The NUL is added as a QChar of its own: in one literal, "\x00CD" would read C and D as
    // further hex digits of the escape.
    QTest::newRow("NUL in a line without separators names the Segment cell")
        << MSH + u"\nAB"_s + QChar(u'\0') + u"CD"_s << QStringList{u"A3"_s, u"\\x00"_s, u"\"AB\\x00CD\""_s};
    QTest::newRow("non-character U+FFFF, which XML forbids")
        << MSH + u"\nNTE|1|x\uFFFFy"_s << QStringList{u"B3"_s, u"\\uFFFF"_s};
    // The quote keeps 20 characters on each side of the refused one and marks a cut with an
    // ellipsis. The text before it is 204 characters long, so both sides are cut here, while the 8
    // characters of "PID|1|ab" in the first row fit whole. With a single segment the cell is in
    // row 2.
    QTest::newRow("long text quoted in short")
        << u"ZZZ|"_s + QString(200, u'a') + u'\x1F' + QString(200, u'b')
        << QStringList{u"B2"_s, u"\\x1F"_s, u"…aaaaaaaaaaaaaaaaaaaa\\x1Fbbbbbbbbbbbbbbbbbbbb…"_s};
}

// Runs the text and the file operation on the same input, as both have to name the cell, the
// character and the quote. The target holds an earlier workbook first, so that a refused export
// can be told from one that had already replaced or emptied the file.
void TestDocumentExport::unstorable_characters()
{
    QFETCH(QString, message);
    QFETCH(QStringList, named);
    QTemporaryDir dir;
    const QString input = write_input(dir, message);
    const QString target = dir.filePath(u"out.xlsx"_s);
    QFile existing(target);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("an earlier workbook");
    existing.close();
    const FileConverter converter;

    const QString from_text = thrown_text([&] { converter.hl7_to_excel_string(input); });
    const QString from_file = thrown_text([&] { converter.hl7_to_excel(input, target); });
    for (const QString& part : named) {
        QVERIFY2(from_text.contains(part), qPrintable(from_text));
        QVERIFY2(from_file.contains(part), qPrintable(from_file));
    }
    QCOMPARE(contents(target), QByteArray("an earlier workbook"));
    // Hidden files are listed as well, so that a partly written file left beside the target under
    // a dotted name would show. The list comes sorted by name, and the expected names must be kept
    // in that order.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({u"in.hl7"_s, u"out.xlsx"_s}));

    // The report shows such characters by their code, so it is still written.
    QVERIFY(converter.hl7_to_pdf_string(input).startsWith(u"PDF file generated with"_s));
    const QString report = dir.filePath(u"out.pdf"_s);
    converter.hl7_to_pdf(input, report);
    QVERIFY(contents(report).startsWith("%PDF-"));
}

// Goes through both operations of both formats with an input that does not exist and one that is
// not UTF-8, then with an output folder that does not exist.
void TestDocumentExport::input_and_output_failures()
{
    QTemporaryDir dir;
    const FileConverter converter;
    const QString missing = dir.filePath(u"missing.hl7"_s);
    const QString not_utf8 = dir.filePath(u"latin1.hl7"_s);
    QFile bad(not_utf8);
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // 0xFC is "ü" in Latin-1 and occurs nowhere in valid UTF-8, so the text cannot be decoded and
    // must be refused rather than exported with a replacement character.
    bad.write("PID|1||M\xFCller");
    bad.close();
    const QString good = write_input(dir, MSH);

    for (const QString& input : {missing, not_utf8}) {
        QVERIFY(!thrown_text([&] { converter.hl7_to_excel_string(input); }).isEmpty());
        QVERIFY(!thrown_text([&] { converter.hl7_to_pdf_string(input); }).isEmpty());
        QVERIFY(!thrown_text([&] { converter.hl7_to_excel(input, dir.filePath(u"a.xlsx"_s)); }).isEmpty());
        QVERIFY(!thrown_text([&] { converter.hl7_to_pdf(input, dir.filePath(u"a.pdf"_s)); }).isEmpty());
    }
    const QString no_folder = dir.filePath(u"no/such/folder/out"_s);
    QVERIFY(thrown_text([&] { converter.hl7_to_excel(good, no_folder); }).contains(u"does not exist"_s));
    QVERIFY(thrown_text([&] { converter.hl7_to_pdf(good, no_folder); }).contains(u"does not exist"_s));
    // Neither a.xlsx nor a.pdf may be left behind: the folder holds the two inputs and nothing
    // else after all the failed calls.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({u"in.hl7"_s, u"latin1.hl7"_s}));
}

// The workbook of the text operation is built in the temporary folder and removed again.
void TestDocumentExport::text_operation_leaves_no_file()
{
    // The input has a folder of its own, so that whatever is found in the temporary folder
    // afterwards can only come from the export.
    QTemporaryDir inputs;
    QTemporaryDir temp;
    const QString input = write_input(inputs, MSH + u"\nPID|1||123"_s);
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    // Declared before the first check, since a failing QCOMPARE returns from the test at once and
    // later tests would otherwise go on with a TMPDIR that no longer exists.
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", saved); });
    // Makes sure that Qt follows the changed variable. If it did not, the workbook would be staged
    // elsewhere and the empty folder below would prove nothing.
    QCOMPARE(QDir::tempPath(), temp.path());
    FileConverter().hl7_to_excel_string(input);
    QVERIFY(QDir(temp.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

void TestDocumentExport::replaces_existing_file()
{
    QTemporaryDir dir;
    const QString input = write_input(dir, MSH);
    const FileConverter converter;
    for (const QString& name : {u"out.xlsx"_s, u"out.pdf"_s}) {
        const QString target = dir.filePath(name);
        QFile existing(target);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("old");
        existing.close();
        converter.convert_file(name.endsWith(u".xlsx") ? u"hl7_to_excel"_s : u"hl7_to_pdf"_s, input, target);
        // An .xlsx file is a ZIP archive and starts with "PK"; a PDF starts with "%PDF-". Neither
        // can be the old contents.
        QVERIFY(contents(target).startsWith(name.endsWith(u".xlsx") ? "PK" : "%PDF-"));
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({u"in.hl7"_s, u"out.pdf"_s, u"out.xlsx"_s}));
}

// The conversion tabs run both exports on a worker thread, where the report needs fonts all the same.
void TestDocumentExport::runs_on_worker_thread()
{
    QTemporaryDir dir;
    QString message = MSH;
    for (int i = 1; i <= 200; ++i)
        message += u"\nOBX|%1|ST|CODE^Name||%2|"_s.arg(i).arg(QString(300, u'x'));
    const QString input = write_input(dir, message);
    const QString workbook = dir.filePath(u"out.xlsx"_s);
    const QString report = dir.filePath(u"out.pdf"_s);
    // Set to a text that is not empty and cleared as the last step of the thread, so the test
    // passes only if both exports ran to their end.
    QString failure = u"not run"_s;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        // An exception that left the thread function would end the whole program, so it is turned
        // into a text. The test reads that text after wait() has returned, when the thread no
        // longer writes to it.
        try {
            const FileConverter converter;
            converter.hl7_to_excel(input, workbook);
            converter.hl7_to_pdf(input, report);
            failure.clear();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
    }));
    worker->start();
    QVERIFY(worker->wait(60000));
    QCOMPARE(failure, QString());
    QVERIFY(contents(workbook).startsWith("PK"));
    const QByteArray pdf = contents(report);
    QVERIFY(pdf.startsWith("%PDF-"));
    QVERIFY(pdf.contains("/FontFile2")); // the fonts are embedded
}

// The process ids of the PDF writers waiting for a report, started ahead by this process.
QList<pid_t> waiting_writers()
{
    QList<pid_t> found;
    // Linux lists children by the thread that started them, so the folders of all threads have to
    // be read: a writer started by a worker is missing from the list of the main thread.
    for (const QString& task : QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray children = contents(u"/proc/self/task/%1/children"_s.arg(task));
        for (const QByteArray& child : children.split(' ')) {
            const QByteArray line = contents(u"/proc/%1/cmdline"_s.arg(QString::fromLatin1(child)));
            // Arguments in cmdline each end with a NUL, which is why the pattern is put together
            // piece by piece; a plain C string would stop at the first one. The ids end with a
            // space, so the split gives an empty last piece, whose path would be that of the
            // kernel's own command line: the check for an empty id drops it. A killed process not
            // yet collected has an empty command line and is not counted.
            if (!child.isEmpty() && line.endsWith(QByteArray("tolvane-pdf-writer") + '\0' + "--wait" + '\0'))
                found.append(pid_t(child.toInt()));
        }
    }
    return found;
}

// Page count of a report, as its page tree says.
int pages_of(const QString& report)
{
    // "[^>]*" keeps the match within one dictionary, so the count is that of the page tree and not
    // of a later object. Latin-1 turns each byte into one character, which lets the pattern run
    // over binary data too. Without a match the result is -1, which no real report gives.
    const QRegularExpressionMatch tree = QRegularExpression(u"/Type\\s*/Pages\\b[^>]*/Count\\s+(\\d+)"_s)
                                             .match(QString::fromLatin1(contents(report)));
    return tree.hasMatch() ? tree.captured(1).toInt() : -1;
}

// A thread that keeps a writer started ahead gets each report from it, for the message of that report; a
// writer that has gone meanwhile is replaced, and none is left waiting once the thread stops keeping one.
void TestDocumentExport::reports_with_a_writer_started_ahead()
{
    QTemporaryDir dir;
    QString long_message = MSH;
    for (int i = 1; i <= 300; ++i)
        long_message += u"\nOBX|%1|ST|CODE^Name||%2|"_s.arg(i).arg(QString(100, u'x'));
    const QString one_page = write_input(dir, MSH, u"short.hl7"_s);
    const QString many_pages = write_input(dir, long_message, u"long.hl7"_s);
    QStringList failures;
    QList<int> pages;
    QList<qsizetype> waiting;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        const FileConverter converter;
        // Called inside the thread, because a writer is kept for the thread that asks for it; the
        // same thread makes the reports and gives the writer up at the end.
        PdfWriter::keep_one_ready(true);
        const auto report = [&](const QString& input, const QString& name) {
            try {
                converter.hl7_to_pdf(input, dir.filePath(name));
                pages.append(pages_of(dir.filePath(name)));
            } catch (const std::exception& e) {
                failures.append(QString::fromUtf8(e.what()));
            }
            // Added after a failed report as well, so the entries stay in step with the four calls
            // whatever happens.
            waiting.append(waiting_writers().size());
        };
        report(one_page, u"a.pdf"_s);
        report(many_pages, u"b.pdf"_s);
        report(one_page, u"c.pdf"_s);
        // Kills the waiting writer from outside; the pause after it gives the process time to be
        // gone before the next report looks for it.
        for (const pid_t writer : waiting_writers())
            ::kill(writer, SIGKILL);
        QThread::msleep(100);
        report(many_pages, u"d.pdf"_s);
        PdfWriter::keep_one_ready(false);
        waiting.append(waiting_writers().size());
    }));
    worker->start();
    QVERIFY(worker->wait(120000));
    QCOMPARE(failures, QStringList());
    // The index is valid because the check before it has shown that no report failed, so all four
    // added a page count. The count of the long report depends on the layout and is not fixed
    // here; short and long reports alternate, so a writer that gave a report for the message
    // before would show in the order 1, n, 1, n.
    QVERIFY(pages[1] > 1);
    QCOMPARE(pages, QList<int>({1, pages[1], 1, pages[1]}));
    QCOMPARE(waiting, QList<qsizetype>({1, 1, 1, 1, 0}));
}

// A text longer than a cell holds is cut in the workbook; the warning names each cell so cut, by code points
// (a pair of surrogates counts once).
void TestDocumentExport::cut_cells_are_named()
{
    QTemporaryDir dir;
    const FileConverter converter;
    // "OBX|1|TX|||" has 11 characters, so the whole segment, which goes into column B, is exactly
    // 32,767 long: the longest text that is kept whole.
    const QString fits = write_input(dir, MSH + u"\nOBX|1|TX|||"_s + QString(32767 - 11, u'x'), u"fits.hl7"_s);
    QCOMPARE(converter.hl7_to_excel_warning(fits), QString());
    // One x becomes a character outside the basic plane, which takes two UTF-16 units. The segment
    // then has 32,768 units but 32,767 code points, and counting units would give a warning here.
    const QString pairs = write_input(dir, MSH + u"\nOBX|"_s + QString(32767 - 4, u'x').replace(0, 1, u"\U0001F600"_s),
                                      u"pairs.hl7"_s);
    QCOMPARE(converter.hl7_to_excel_warning(pairs), QString());
    // Both segments go over the limit twice: as the whole text in column B and as a single field.
    // Field n is in column 4 + n, so OBX-5 is named as I3 and NTE-1 as E4.
    const QString cut = write_input(dir, MSH + u"\nOBX|1|ED|||"_s + QString(40000, u'x') + u"\nNTE|"_s + QString(33000, u'y'),
                                    u"cut.hl7"_s);
    QCOMPARE(converter.hl7_to_excel_warning(cut), u"4 cells were cut to 32,767 characters, the most a worksheet cell "
                                                   "holds: B3, I3, B4, E4"_s);
}

void TestDocumentExport::failed_staging_write_data()
{
    QTest::addColumn<int>("fill_kib"); // how much of a 64 KiB temporary folder is taken before; -1: no folder
    QTest::newRow("empty small folder") << 0;
    QTest::newRow("half full") << 32;
    QTest::newRow("nearly full") << 56;
    // 64 KiB less 60 KiB leaves 4 KiB, one memory page of the usual size, so the rows make the
    // writes fail at different stages of the export.
    QTest::newRow("all but a page") << 60;
    QTest::newRow("file size limit instead") << -1;
}

// libxlsxwriter stages the sheet and every other part in the temporary folder without checking those
// writes: a failure there must fail the export with the reason, never give a workbook of empty parts
// in place of the existing file. Where no small file system can be mounted, a file size limit makes the
// writes fail instead.
void TestDocumentExport::failed_staging_write()
{
    QFETCH(int, fill_kib);
    QTemporaryDir dir;
    QString message = MSH;
    // About 129 KB of text, more than the 64 KiB folder and the 16 KiB limit can take. It is
    // written before either is in force, as the input itself would not fit under the file size
    // limit.
    for (int i = 1; i <= 2000; ++i)
        message += u"\nOBX|%1|TX|CODE^Name||%2|"_s.arg(i).arg(QString(40, QChar(u'a' + i % 26)));
    const QString input = write_input(dir, message);
    const QString target = dir.filePath(u"out.xlsx"_s);
    QFile existing(target);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("previous contents");
    existing.close();

    QTemporaryDir staging;
    const QByteArray mount_point = QFile::encodeName(staging.path());
    bool mounted = false;
    rlimit saved_limit{};
    const QByteArray saved_tmpdir = qgetenv("TMPDIR");
    // Runs before the staging folder is removed, since locals are destroyed in reverse order: the
    // file system has to be off the folder by then. The flag keeps a skipped row from unmounting
    // what it never mounted, and MNT_DETACH works even while a file there is still open.
    const auto restore = qScopeGuard([&] {
        qputenv("TMPDIR", saved_tmpdir);
        if (mounted)
            ::umount2(mount_point.constData(), MNT_DETACH);
        if (fill_kib < 0)
            ::setrlimit(RLIMIT_FSIZE, &saved_limit);
    });
    if (fill_kib >= 0) {
        if (::geteuid() != 0 || ::mount("tmpfs", mount_point.constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("a small file system cannot be mounted here; the file size limit row stands in");
        mounted = true;
        QFile fill(staging.filePath(u"fill"_s));
        QVERIFY(fill.open(QIODevice::WriteOnly));
        QCOMPARE(fill.write(QByteArray(fill_kib * 1024, 'x')), qint64(fill_kib) * 1024);
        fill.close();
        qputenv("TMPDIR", mount_point);
    } else {
        // By default SIGXFSZ ends the process when a file grows past the limit. With the signal
        // ignored the write returns EFBIG instead, which the export can report.
        std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
        rlimit small = saved_limit;
        // Only the soft limit is lowered. The hard limit stays as it was, so the guard can raise
        // the soft one again without special rights.
        small.rlim_cur = 16 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }

    const FileConverter converter;
    for (const bool file_operation : {false, true}) {
        const QString error = thrown_text([&] {
            if (file_operation)
                converter.hl7_to_excel(input, target);
            else
                converter.hl7_to_excel_string(input);
        });
        QVERIFY2(error.startsWith(u"Cannot "_s), qPrintable(error));
        // The system's own words for the cause are expected in the message: "too large" under the
        // file size limit, "no space" on the full file system, both in the language of the running
        // locale.
        const QString cause = QString::fromLocal8Bit(std::strerror(fill_kib < 0 ? EFBIG : ENOSPC));
        QVERIFY2(error.contains(cause), qPrintable(error));
    }
    QCOMPARE(contents(target), "previous contents");
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({u"in.hl7"_s, u"out.xlsx"_s}));
}

QTEST_MAIN(TestDocumentExport)
#include "tst_document_export.moc"
