// The tabs under hostile input, faulty saves and a lack of memory: every tab that loads a file names the byte
// offset of bytes that are not UTF-8, a save that cannot finish says why and leaves the target as it was, and
// an action that runs out of memory says what it could not do and leaves the text as it was.
#include "scripted_dialogs.h"
#include "test_files.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOLVANE_SANITIZED_ALLOCATOR 1 // the sanitizer's allocator must stay in place
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// A preprocessor that lacks __has_feature would reject the call even after a false defined(), so
// the call sits in its own nested #if instead of being joined to the #elif with &&.
#define TOLVANE_SANITIZED_ALLOCATOR 1
#endif
#endif
#ifndef TOLVANE_SANITIZED_ALLOCATOR
#include "refused_allocations.h"
#else
// Nothing is refused: the cases that need refusals are skipped.
class RefusedAllocations
{
public:
    // Takes the limit and ignores it, with the signature the memory cases use, so that their data
    // rows compile unchanged in a sanitized build.
    explicit RefusedAllocations(std::size_t) {}
};
#endif

#include "core/conversion/conversion_types.h"
#include "core/conversion/file_converter.h"
#include "core/message/text_file.h"
#include "ui/batch_conversion_worker.h"
#include "ui/batch_converter_tab.h"
#include "ui/converter_tab.h"
#include "ui/deidentify_action.h"
#include "ui/diff_viewer_tab.h"
#include "ui/field_inspection.h"
#include "ui/segment_editor_tab.h"
#include "ui/segment_table_model.h"
#include "ui/validator_tab.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <functional>
#include <memory>
#include <tuple>

#include <sys/mount.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A valid header line followed by a PID line cut off where its third field starts. It is 59 bytes
// of plain ASCII, so whatever is appended begins at byte offset 59. With "1\n" appended it is a
// whole message of two segments.
const QByteArray PREFIX = "MSH|^~\\&|SEND|FAC|||20240101120000||ADT^A01|1|P|2.5\nPID|1||";

// False if the file cannot be opened or takes fewer bytes than given. The file is closed when the
// function returns, so the caller can hand the path on at once.
bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Hidden and system entries are listed too, so that a temporary file left behind by a save shows
// up. The names come sorted, which lets two listings be compared directly.
QStringList folder_entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Adds whole OBX lines until the size is reached, so the result has at least the bytes asked for
// and overshoots by less than one line. Two sizes a few bytes apart can therefore give the same
// message.
QByteArray large_message(qsizetype bytes)
{
    QByteArray message = "MSH|^~\\&|LAB|FAC|EHR|FAC|20240101120000||ORU^R01|1|P|2.5\nPID|1||12345||Doe^Jane\n";
    for (int n = 1; message.size() < bytes; ++n)
        message += "OBX|" + QByteArray::number(n) + "|NM|GLU^Glucose||" + QByteArray::number(n % 180) + "|mg/dL|||||F\n";
    return message;
}

// A tab's way of loading one file through its dialogs.
using Loader = std::function<void(QWidget* parent, ScriptedDialogs& dialogs, const QString& path)>;

// One entry for each way of loading; the name becomes part of the test row's name.
struct TabLoader
{
    const char* name;
    Loader load;
};

// Each loader builds its own tab and queues the path before it calls the load, because the
// scripted dialog answers from that queue. The tab is destroyed when the loader returns, while the
// dialogs belong to the caller and keep the record of what was shown. The diff viewer appears
// twice because its load takes the side as an argument.
QList<TabLoader> loaders()
{
    return {
        {"validator", [](QWidget* parent, ScriptedDialogs& dialogs, const QString& path) {
             ValidatorTab tab(parent, &dialogs);
             dialogs.paths.enqueue(path);
             tab.load_file();
         }},
        {"converter", [](QWidget* parent, ScriptedDialogs& dialogs, const QString& path) {
             ConverterTab tab(parent, &dialogs);
             dialogs.paths.enqueue(path);
             tab.select_input_file();
         }},
        {"segment editor", [](QWidget* parent, ScriptedDialogs& dialogs, const QString& path) {
             SegmentEditorTab tab(parent, &dialogs);
             dialogs.paths.enqueue(path);
             tab.load_message();
         }},
        {"diff viewer, left", [](QWidget* parent, ScriptedDialogs& dialogs, const QString& path) {
             DiffViewerTab tab(parent, &dialogs);
             dialogs.paths.enqueue(path);
             tab.load_message(u"left"_s);
         }},
        {"diff viewer, right", [](QWidget* parent, ScriptedDialogs& dialogs, const QString& path) {
             DiffViewerTab tab(parent, &dialogs);
             dialogs.paths.enqueue(path);
             tab.load_message(u"right"_s);
         }},
    };
}

} // namespace

// Qt Test runs each slot once for every row that the slot of the same name with "_data" adds; a
// slot without such a partner runs once. A new case therefore needs a row, and a new test needs
// both slots declared here.
class TestTabFaults : public QObject
{
    Q_OBJECT

private slots:
    void invalid_utf8_names_offset_data();
    void invalid_utf8_names_offset();
    void segment_export_under_faults_data();
    void segment_export_under_faults();
    void converter_save_under_faults_data();
    void converter_save_under_faults();
    void batch_outputs_under_faults_data();
    void batch_outputs_under_faults();
    void conversion_batch_and_save_at_once();
    void out_of_memory_keeps_the_text_data();
    void out_of_memory_keeps_the_text();
};

// Crosses the five loaders with seven inputs, giving 35 rows. The tab travels as its index in
// loaders(), so the order of that list must be the same when the test looks it up again.
void TestTabFaults::invalid_utf8_names_offset_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("offset");
    const qsizetype at = PREFIX.size();
    // The offset expected is that of the first byte of the bad sequence, even where the break
    // shows later: in the truncated sequence the "|" stands at 62, yet 59 must be named. A hex
    // escape in a literal swallows every hex digit after it, so a letter from a to f must not
    // directly follow one; the "m" in the Latin-1 row ends its escape.
    const QList<std::pair<const char*, QByteArray>> kinds = {
        {"lone continuation byte", PREFIX + "\x9F\n"},
        {"overlong form", PREFIX + "\xE0\x9F\xBF\n"},
        {"encoded surrogate", PREFIX + "\xED\xB0\x80\n"},
        {"truncated sequence", PREFIX + "\xF0\x9F\x98|\n"},
        {"above U+10FFFF", PREFIX + "\xF4\x90\x80\x80\n"},
        {"Latin-1 text", PREFIX + "\xC9milie\n"},
    };
    const QList<TabLoader> tabs = loaders();
    for (int tab = 0; tab < tabs.size(); ++tab) {
        for (const auto& [kind, bytes] : kinds)
            QTest::newRow(qPrintable(u"%1, %2"_s.arg(QLatin1StringView(tabs[tab].name), QLatin1StringView(kind))))
                << tab << bytes << at;
        // The length is given because the bytes contain zeros, at which a plain C string would
        // end. The byte 0xFF cannot occur in UTF-8 at all, so the first byte is already the bad
        // one and the offset is 0.
        QTest::newRow(qPrintable(u"%1, UTF-16 with byte-order mark"_s.arg(QLatin1StringView(tabs[tab].name))))
            << tab << QByteArray("\xFF\xFEM\0S\0H\0", 8) << qsizetype(0);
    }
}

// The tab shows one box whose text names the offset, and nothing else happens.
void TestTabFaults::invalid_utf8_names_offset()
{
    QFETCH(int, tab);
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, offset);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"bad.hl7"_s);
    QVERIFY(write_bytes(path, bytes));
    QWidget parent;
    ScriptedDialogs dialogs;
    // The box has to be shown before the loader returns, since the tab is gone by then and the
    // count is checked right after.
    loaders()[tab].load(&parent, dialogs, path);
    QCOMPARE(dialogs.shown.size(), 1);
    const ScriptedDialogs::Shown& box = dialogs.shown.first();
    // The tabs may use either kind of box, but an information box would mean that the file was
    // taken as loaded.
    QVERIFY2(box.kind == u"warning" || box.kind == u"critical", qPrintable(box.kind));
    QVERIFY2(box.text.contains(u"byte offset %1"_s.arg(offset)), qPrintable(box.text));
}

// The test matches the first two words and treats any other as the full device, so a new fault
// needs a branch of its own there.
void TestTabFaults::segment_export_under_faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("a folder") << u"folder"_s;
    QTest::newRow("a missing folder") << u"missing folder"_s;
    QTest::newRow("a full device") << u"full device"_s;
}

// The segment editor's export: a critical box naming the cause, the target as it was, nothing beside it.
void TestTabFaults::segment_export_under_faults()
{
    QFETCH(QString, fault);
    QTemporaryDir inputs;
    const QString input = inputs.filePath(u"large.hl7"_s);
    // At least 307200 bytes, several times the 64 KiB device used below, so the export cannot fit
    // on it.
    QVERIFY(write_bytes(input, large_message(300 * 1024)));
    // Kept apart from the inputs, so that the listings of this folder hold just the target and
    // whatever a save leaves beside it.
    QTemporaryDir dir;
    QString target = dir.filePath(u"export.hl7"_s);
    const QByteArray previous = "MSH|^~\\&|OLD\r";
    QString cause;
    QByteArray mount_point;
    // Declared after the temporary folder and so run before that folder is removed, also when a
    // check or a skip returns early. An empty mount_point means that nothing was mounted.
    // MNT_DETACH lets the unmount succeed even while a file there is still open.
    const auto unmount = qScopeGuard([&] {
        if (!mount_point.isEmpty())
            ::umount2(mount_point.constData(), MNT_DETACH);
    });
    if (fault == u"folder") {
        // The folder takes the very name the export is to be written to.
        QVERIFY(QDir(dir.path()).mkdir(u"export.hl7"_s));
        cause = u"it is a folder"_s;
    } else if (fault == u"missing folder") {
        target = dir.filePath(u"missing/export.hl7"_s);
        cause = u"does not exist"_s;
    } else {
        // Mounting needs privileges, so an ordinary user's run skips this row and still covers the
        // other faults.
        if (::geteuid() != 0)
            QSKIP("mounting a small file system needs root");
        if (::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("a small file system cannot be mounted here");
        // Set only once the mount has succeeded, because the guard unmounts whatever is named
        // here.
        mount_point = QFile::encodeName(dir.path());
        // Written after the mount, which hides what the folder held before; a file written earlier
        // would not be the one the export meets.
        QVERIFY(write_bytes(target, previous));
        // The system's own wording for a full device, taken at run time because it can vary with
        // the locale.
        cause = QString::fromLocal8Bit(std::strerror(ENOSPC));
    }
    // Taken once the fault is in place, so that any difference found later comes from the export.
    const QStringList before = folder_entries(dir.path());

    QWidget parent;
    ScriptedDialogs dialogs;
    SegmentEditorTab tab(&parent, &dialogs);
    dialogs.paths.enqueue(input);
    tab.load_message();
    // A successful load reports itself with one information box, so the export's box must be the
    // second.
    QCOMPARE(dialogs.shown.size(), 1);
    QCOMPARE(dialogs.shown.first().kind, u"information"_s);
    dialogs.paths.enqueue(target);
    tab.export_message();
    QCOMPARE(dialogs.shown.size(), 2);
    QCOMPARE(dialogs.shown.last().kind, u"critical"_s);
    QVERIFY2(dialogs.shown.last().text.contains(cause), qPrintable(dialogs.shown.last().text));
    // Catches a temporary file left behind as well as a target or a missing folder that the failed
    // export created.
    QCOMPARE(folder_entries(dir.path()), before);
    // Only this fault starts with an existing file at the target; the other two are covered by the
    // listing.
    if (fault == u"full device")
        QCOMPARE(read_bytes(target), previous);
}

// Four conversions times three faults give 12 rows. The labels contain an arrow outside ASCII and
// so are decoded as UTF-8; they must match the entries of the tab's combo box exactly.
void TestTabFaults::converter_save_under_faults_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("fault");
    for (const char* label : {"HL7 → JSON", "HL7 → Excel", "HL7 → PDF", "JSON → HL7"}) {
        for (const char* fault : {"folder", "missing folder", "full device"})
            QTest::newRow(qPrintable(u"%1, %2"_s.arg(QString::fromUtf8(label), QLatin1StringView(fault))))
                << QString::fromUtf8(label) << QString::fromLatin1(fault);
    }
}

// The converter tab's Save Output: a critical box naming the cause, the target as it was, nothing beside it.
void TestTabFaults::converter_save_under_faults()
{
    QFETCH(QString, label);
    QFETCH(QString, fault);
    QTemporaryDir inputs;
    const QByteArray message = large_message(300 * 1024);
    QWidget parent;
    ScriptedDialogs dialogs;
    ConverterTab tab(&parent, &dialogs);
    tab.conversion_combo->setCurrentText(label);
    // A combo box that is not editable ignores setCurrentText for an entry it does not have, so a
    // label that no longer matches would otherwise run the wrong conversion unnoticed.
    QCOMPARE(tab.conversion_combo->currentText(), label);
    if (label.startsWith(u"HL7")) {
        tab.input_text->setPlainText(QString::fromUtf8(message));
    } else {
        // The JSON input is made from the same message by the converter itself, then loaded
        // through the tab's file dialog rather than set as text.
        const QString hl7 = inputs.filePath(u"large.hl7"_s);
        const QString json = inputs.filePath(u"large.json"_s);
        QVERIFY(write_bytes(hl7, message));
        FileConverter().hl7_to_json(hl7, json);
        dialogs.paths.enqueue(json);
        tab.select_input_file();
    }
    tab.start_conversion();
    // Runs the event loop until the worker is gone and its output has arrived in the tab; waiting
    // for the worker alone could reach the save too early.
    QTRY_VERIFY_WITH_TIMEOUT(tab.worker.isNull() && !tab.output_pending(), 60000);
    QVERIFY2(tab.save_btn->isEnabled(), qPrintable(dialogs.shown.isEmpty() ? QString() : dialogs.shown.last().text));

    // The faulty folder is prepared after the conversion has finished, so that only the save meets
    // the fault.
    QTemporaryDir dir;
    QString target = dir.filePath(u"saved"_s + extension_for_label(label));
    const QByteArray previous = "previous contents\n";
    QString cause;
    QByteArray mount_point;
    const auto unmount = qScopeGuard([&] {
        if (!mount_point.isEmpty())
            ::umount2(mount_point.constData(), MNT_DETACH);
    });
    if (fault == u"folder") {
        QVERIFY(QDir().mkpath(target));
        cause = u"it is a folder"_s;
    } else if (fault == u"missing folder") {
        target = dir.filePath(u"missing/saved"_s + extension_for_label(label));
        cause = u"does not exist"_s;
    } else {
        if (::geteuid() != 0)
            QSKIP("mounting a small file system needs root");
        if (::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("a small file system cannot be mounted here");
        mount_point = QFile::encodeName(dir.path());
        QVERIFY(write_bytes(target, previous));
        cause = QString::fromLocal8Bit(std::strerror(ENOSPC));
    }
    const QStringList before = folder_entries(dir.path());
    // The load and the conversion may have shown boxes of their own, so the save is checked for
    // exactly one more.
    const qsizetype shown = dialogs.shown.size();
    dialogs.paths.enqueue(target);
    tab.save_output();
    QCOMPARE(dialogs.shown.size(), shown + 1);
    QCOMPARE(dialogs.shown.last().kind, u"critical"_s);
    QVERIFY2(dialogs.shown.last().text.contains(cause), qPrintable(dialogs.shown.last().text));
    QCOMPARE(folder_entries(dir.path()), before);
    if (fault == u"full device")
        QCOMPARE(read_bytes(target), previous);
}

// Unlike the single saves, a batch is also run against an output that already exists, which it
// must refuse to overwrite.
void TestTabFaults::batch_outputs_under_faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("a missing output folder") << u"missing folder"_s;
    QTest::newRow("an output path that is a folder") << u"folder"_s;
    QTest::newRow("an existing output") << u"existing"_s;
    QTest::newRow("a full device") << u"full device"_s;
}

// Each batch output either is complete at its path or fails with a message naming the cause, leaving
// nothing behind and an existing file as it was.
void TestTabFaults::batch_outputs_under_faults()
{
    QFETCH(QString, fault);
    QTemporaryDir inputs;
    QStringList files;
    QHash<QString, QByteArray> expected; // output name -> the whole output
    // The references are written among the inputs, outside the output folder, and keyed by the
    // name the batch gives its output: msg2.hl7 is looked up as "msg2_converted.json".
    for (int i = 0; i < 6; ++i) {
        const QString input = inputs.filePath(u"msg%1.hl7"_s.arg(i));
        QVERIFY(write_bytes(input, large_message(20 * 1024 + i)));
        files.append(input);
        const QString reference = inputs.filePath(u"msg%1_reference.json"_s.arg(i));
        FileConverter().hl7_to_json(input, reference);
        expected[u"msg%1_converted.json"_s.arg(i)] = read_bytes(reference);
    }
    QTemporaryDir dir;
    QString output_dir = dir.path();
    QString cause;
    QByteArray mount_point;
    const auto unmount = qScopeGuard([&] {
        if (!mount_point.isEmpty())
            ::umount2(mount_point.constData(), MNT_DETACH);
    });
    const QByteArray previous = "previous contents\n";
    if (fault == u"missing folder") {
        output_dir = dir.filePath(u"missing"_s);
        cause = u"does not exist"_s;
    } else if (fault == u"folder") {
        // Only msg2 meets the folder, and in the next branch only msg3 meets the existing file.
        // The other five must succeed, because a failure for them would name another cause.
        QVERIFY(QDir(dir.path()).mkdir(u"msg2_converted.json"_s));
        cause = u"it is a folder"_s;
    } else if (fault == u"existing") {
        QVERIFY(write_bytes(dir.filePath(u"msg3_converted.json"_s), previous));
        cause = u"already exists"_s;
    } else {
        if (::geteuid() != 0)
            QSKIP("mounting a small file system needs root");
        if (::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("a small file system cannot be mounted here");
        mount_point = QFile::encodeName(dir.path());
        cause = QString::fromLocal8Bit(std::strerror(ENOSPC));
    }

    // The reports are taken on this thread, queued as the tab takes them (a QSignalSpy would record them on
    // the worker's thread while this one reads them).
    BatchConversionWorker worker(files, output_dir, u"hl7_to_json"_s);
    // Lives on the test's thread, so the queued lambdas run there while the wait below turns the
    // event loop, and the list of reports needs no lock.
    QObject receiver;
    QList<std::tuple<QString, bool, QString>> reports;
    bool ended = false;
    connect(&worker, &BatchConversionWorker::file_complete, &receiver,
            [&](const QString& file, bool success, const QString& message) {
                reports.append({file, success, message});
            },
            Qt::QueuedConnection);
    // Queued to the same receiver as the reports, and events for one receiver arrive in the order
    // they were posted. Once ended is true, every report sent before the thread finished is in the
    // list.
    connect(&worker, &QThread::finished, &receiver, [&] { ended = true; }, Qt::QueuedConnection);
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(ended, 60000);
    // A failed file must be reported too, and one failure must not stop the rest of the batch.
    QCOMPARE(reports.size(), files.size());
    int failures = 0;
    for (const auto& [file, success, message] : reports) {
        const QString name = QFileInfo(file).completeBaseName() + u"_converted.json"_s;
        const QString output = QDir(output_dir).filePath(name);
        if (success) {
            // On the full device some outputs may still fit; one reported as a success must then
            // be complete, not cut short.
            QCOMPARE(read_bytes(output), expected[name]);
            continue;
        }
        ++failures;
        QVERIFY2(message.contains(cause), qPrintable(message));
        if (fault == u"existing")
            QCOMPARE(read_bytes(output), previous);
        else if (fault == u"folder")
            QVERIFY(QFileInfo(output).isDir());
        else
            QVERIFY(!QFileInfo::exists(output));
    }
    // Without this the test would pass if the fault never took effect and every file succeeded.
    QVERIFY(failures > 0);
    // The missing folder must not have been created on the way. Elsewhere finished outputs may be
    // present, so only names with ".tmp" count as leftovers.
    if (fault == u"missing folder")
        QVERIFY(!QFileInfo::exists(output_dir));
    else
        QVERIFY(folder_entries(output_dir).filter(u".tmp"_s).isEmpty());
}

// A conversion on the converter tab, a batch on the batch tab and a save on the segment editor, all at
// once: each gives what it gives alone. Under `make tsan` this is the run that must draw no report.
void TestTabFaults::conversion_batch_and_save_at_once()
{
    QTemporaryDir inputs;
    const QByteArray message = large_message(2 * 1024 * 1024);
    const QString large = inputs.filePath(u"large.hl7"_s);
    QVERIFY(write_bytes(large, message));
    QStringList files;
    for (int i = 0; i < 40; ++i) {
        files.append(inputs.filePath(u"small%1.hl7"_s.arg(i)));
        QVERIFY(write_bytes(files.last(), large_message(2000 + i)));
    }
    QTemporaryDir out;
    QWidget parent;
    // Each tab has its own dialogs, so a queued path or answer cannot be taken by another tab.
    ScriptedDialogs converter_dialogs;
    ScriptedDialogs batch_dialogs;
    ScriptedDialogs editor_dialogs;
    ConverterTab converter(&parent, &converter_dialogs);
    BatchConverterTab batch(&parent, &batch_dialogs);
    SegmentEditorTab editor(&parent, &editor_dialogs);
    converter.conversion_combo->setCurrentText(u"HL7 → XML"_s);
    auto* batch_combo = batch.findChild<QComboBox*>(u"conversion_combo"_s);
    QVERIFY(batch_combo);
    batch_combo->setCurrentText(u"HL7 → CSV"_s);
    converter_dialogs.paths.enqueue(large);
    converter.select_input_file();
    // The input must have arrived in the tab before the conversion starts, and the loop has to run
    // for that.
    QTRY_VERIFY_WITH_TIMEOUT(!converter.input_pending(), 60000);
    editor_dialogs.paths.enqueue(large);
    editor.load_message();

    // The conversion and the batch are started first and go on in their threads while this thread
    // makes the exports.
    converter.start_conversion();
    batch_dialogs.path_lists.enqueue(files);
    batch.add_files();
    batch_dialogs.paths.enqueue(out.path());
    batch.select_output_dir();
    batch_dialogs.answers.enqueue(true);
    batch.start_batch_conversion();
    for (int i = 0; i < 3; ++i) {
        editor_dialogs.paths.enqueue(out.filePath(u"export%1.hl7"_s.arg(i)));
        editor.export_message();
        // Turns the event loop between exports, so that results from the two workers are delivered
        // in the midst of the saves.
        QTest::qWait(5);
    }
    QTRY_VERIFY_WITH_TIMEOUT(converter.worker.isNull() && !converter.output_pending() && batch.current_worker() == nullptr,
                             120000);
    // The expected outputs are computed afterwards from the same files, with no other work
    // running, and compared in full.
    FileConverter reference;
    QCOMPARE(converter.converted_content, reference.hl7_to_xml_string(large));
    for (const QString& file : files) {
        const QString output = BatchConversionWorker::output_path_for(file, out.path(), u"hl7_to_csv"_s);
        QCOMPARE(read_bytes(output), reference.hl7_to_csv_string(file).toUtf8());
    }
    // Only the lengths are compared, so an export that ends its segments with another single
    // character still matches.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(read_text_file(out.filePath(u"export%1.hl7"_s.arg(i))).size(), read_text_file(large).trimmed().size());
}

namespace {

// What an action shows when memory runs out, and whether the text it worked on is as it was.
struct MemoryOutcome
{
    QString shown;
    // False by default, so an outcome that leaves it unset fails the test.
    bool text_kept = false;
};

using MemoryAction = std::function<MemoryOutcome(const QString& text, std::size_t refuse_above)>;

// Joins title and text, as in "Error: Failed to load file: ...". With no box shown the result is
// empty and so cannot match an expected message.
QString last_box(const ScriptedDialogs& dialogs)
{
    return dialogs.shown.isEmpty() ? QString() : dialogs.shown.last().title + u": "_s + dialogs.shown.last().text;
}

} // namespace

void TestTabFaults::out_of_memory_keeps_the_text_data()
{
    QTest::addColumn<MemoryAction>("action");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("refuse_above"); // bytes: larger allocations fail while the action runs
    QTest::addColumn<QString>("shown");

    // As UTF-16 this text takes at least 614400 bytes, far above the 64 KiB limit of most rows, so
    // any single copy of it is refused while small allocations, such as those for a message box,
    // still succeed.
    const QString message = QString::fromUtf8(large_message(300 * 1024));
    QTest::newRow("validator, validate")
        << MemoryAction([](const QString& text, std::size_t refuse_above) {
               ScriptedDialogs dialogs;
               ValidatorTab tab(nullptr, &dialogs);
               auto* input = tab.findChild<QTextEdit*>(u"input_text"_s);
               input->setPlainText(text);
               {
                   // The refusals last only for this block. The text is set before it and read
                   // back after it, because both need large allocations themselves.
                   RefusedAllocations refused(refuse_above);
                   tab.validate_message();
               }
               return MemoryOutcome{last_box(dialogs), input->toPlainText() == text};
           })
        << message << 64 * 1024
        << u"Validation Error: Failed to validate the message: not enough memory to finish the validation"_s;
    QTest::newRow("diff viewer, compare")
        << MemoryAction([](const QString& text, std::size_t refuse_above) {
               ScriptedDialogs dialogs;
               DiffViewerTab tab(nullptr, &dialogs);
               // 102400 characters, or 204800 bytes as UTF-16, so even one side alone exceeds the
               // limit. The right side gets an extra line so that the two differ.
               const QString half = text.left(100 * 1024);
               tab.left_text->setPlainText(half);
               tab.right_text->setPlainText(half + u"\nNTE|1"_s);
               {
                   RefusedAllocations refused(refuse_above);
                   tab.compare_messages();
               }
               return MemoryOutcome{last_box(dialogs), tab.left_text->toPlainText() == half
                                                           && tab.right_text->toPlainText() == half + u"\nNTE|1"_s};
           })
        << message << 64 * 1024 << u"Error: Failed to compare the messages: not enough memory to compare the messages"_s;
    QTest::newRow("segment editor, load")
        << MemoryAction([](const QString& text, std::size_t refuse_above) {
               // The file is read (its bytes and its text fit), but its segments' places do not: the segments
               // loaded before stay.
               QTemporaryDir dir;
               // PREFIX with its field filled in gives the segments MSH and PID, which is why the
               // model must still have two rows at the end.
               const QString small = write_file(dir.filePath(u"small.hl7"_s), PREFIX + "1\n");
               const QString large = write_file(dir.filePath(u"large.hl7"_s), text.toUtf8());
               ScriptedDialogs dialogs;
               SegmentEditorTab tab(nullptr, &dialogs);
               dialogs.paths.enqueue(small);
               tab.load_message();
               auto* model = tab.findChild<SegmentTableModel*>(u"segment_model"_s);
               const QString before = model->segments().joined();
               dialogs.paths.enqueue(large);
               {
                   // The 300000 bytes of the file and the 600000 of its UTF-16 text stay below the
                   // limit of 716800. A list of 50000 strings at 24 bytes each, their size in Qt 6
                   // on a 64-bit platform, needs 1200000 and is refused.
                   RefusedAllocations refused(refuse_above);
                   tab.load_message();
               }
               return MemoryOutcome{last_box(dialogs), model->segments().joined() == before && model->rowCount() == 2};
           })
        << QString(u"ZZZ|1\n"_s).repeated(50000) << 700 * 1024
        << u"Error: Failed to load file: not enough memory to load the segments"_s;
    QTest::newRow("de-identify action")
        << MemoryAction([](const QString& text, std::size_t refuse_above) {
               // This action reports in the status bar of the window around the editor instead of
               // in a box, so the tab is placed in a main window, which also owns it.
               QMainWindow window;
               auto* tab = new ConverterTab(&window);
               window.setCentralWidget(tab);
               auto* input = tab->findChild<QTextEdit*>(u"input_text"_s);
               input->setPlainText(text);
               {
                   RefusedAllocations refused(refuse_above);
                   deidentify_editor(input);
               }
               // Setting the plain text clears the undo history, so an undo step here would show
               // that the action had edited the text, even if the same text was put back.
               return MemoryOutcome{window.statusBar()->currentMessage(),
                                    input->toPlainText() == text && !input->document()->isUndoAvailable()};
           })
        << message << 64 * 1024 << u"De-identification failed: not enough memory to de-identify the message"_s;
    QTest::newRow("field inspector")
        << MemoryAction([](const QString& text, std::size_t refuse_above) {
               QPlainTextEdit editor;
               editor.setPlainText(text);
               FieldInspection* inspection = FieldInspection::attach(&editor);
               // Declared outside the block so that the inspector is built under the refusals but
               // examined after they end. Its constructor must therefore survive the failure and
               // put the message in its label.
               std::unique_ptr<FieldInspector> inspector;
               {
                   RefusedAllocations refused(refuse_above);
                   inspector = std::make_unique<FieldInspector>(inspection, 0);
               }
               // The inspector is never shown, so isVisible() would be false for the label in any
               // case; isVisibleTo() tells whether it would appear along with the inspector.
               return MemoryOutcome{inspector->error_label->isVisibleTo(inspector.get())
                                        ? inspector->error_label->text()
                                        : QString(),
                                    editor.toPlainText() == text};
           })
        << message << 64 * 1024 << u"Failed to inspect the fields: not enough memory to show the fields"_s;
}

// An action that runs out of memory says so in its own words and leaves the text it worked on as it was;
// nothing ends the program.
void TestTabFaults::out_of_memory_keeps_the_text()
{
#ifdef TOLVANE_SANITIZED_ALLOCATOR
    // With nothing refused the actions would simply succeed, and no row could find its message.
    QSKIP("the sanitizer's allocator cannot be made to refuse on cue");
#else
    QFETCH(MemoryAction, action);
    QFETCH(QString, text);
    QFETCH(int, refuse_above);
    QFETCH(QString, shown);
    const MemoryOutcome outcome = action(text, std::size_t(refuse_above));
    // The whole message is compared, not a part of it, so a change of wording in a tab must be
    // repeated in its row.
    QCOMPARE(outcome.shown, shown);
    QVERIFY(outcome.text_kept);
#endif
}

// With Qt Widgets in use this creates a QApplication, which the tabs need. The class is declared
// in a source file, so its moc output has to be included after it.
QTEST_MAIN(TestTabFaults)
#include "tst_tab_faults.moc"
