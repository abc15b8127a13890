/*
 * Tests batch conversion at two levels: the worker thread alone, and the whole tab driven by
 * button clicks. Worker tests start a run, wait for the thread to end and then compare the logged
 * signals with the files in a temporary folder. Tab tests queue the dialog replies before the
 * click that needs them, then let the event loop run until the labels show the outcome. Expected
 * bytes and failure texts mostly come from calling FileConverter directly on the same input. A
 * probe at the start decides whether tests that need a JSON result run or are skipped.
 */
#include "core/conversion/conversion_error.h"
#include "core/conversion/conversion_types.h"
#include "core/conversion/file_converter.h"
#include "ui/batch_conversion_worker.h"
#include "ui/batch_converter_tab.h"

#include "scripted_dialogs.h"
#include "test_files.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A small message whose control ID names it, so each output shows which input it came from.
QByteArray message(const QString& control_id)
{
    // Segments end in a carriage return, as HL7 v2 requires. The %1 takes the control ID, so
    // message("B") carries B as the tenth field of MSH.
    return u"MSH|^~\\&|LAB|HOSP|EHR|HOSP|20240101120000||ADT^A01|%1|P|2.5\rPID|1||12345^^^HOSP||DOE^JANE\r"_s
        .arg(control_id)
        .toUtf8();
}

// The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so the tests can count on this input
// failing to convert. The second escape stops at the bar because that is no hexadecimal digit.
const QByteArray NOT_UTF8 = "MSH|^~\\&|LAB\xff\xfe|HOSP\r";

// Joins folder and name, then passes on to the two-argument write_file. This overload hides the
// global one from ordinary lookup inside the namespace; the call still finds it through its
// QString argument, whose class lives in the global namespace.
QString write_file(const QString& folder, const QString& name, const QByteArray& bytes)
{
    return write_file(QDir(folder).filePath(name), bytes);
}

// Every entry of a folder, hidden ones (temporary files) included.
QStringList entries(const QString& folder)
{
    // Sorted by name, so the result can be compared with a literal list. Subfolders are not
    // listed.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Rebuilds the output path a conversion is expected to report: base "a" in /tmp/out gives
// /tmp/out/a_converted.json, with the separators of the platform, because the tests compare it
// with reported text as well as open it.
QString json_output(const QString& folder, const QString& base)
{
    return QDir::toNativeSeparators(QDir(folder).filePath(base + u"_converted.json"_s));
}

// The signals of one run, in the order they were emitted.
struct RunLog
{
    // Short texts such as "progress 33", "converted", "failed", "error" and "finished 2 1", so a
    // whole run compares as one string list.
    QStringList events;
    // Per file: the input path, whether it succeeded, and the output path or the reason for the
    // failure.
    QList<QVariantList> file_completes;
    QStringList errors;
};

// Must be called before start(), and the log must stay alive until the thread has ended. With
// queued connections the entries would wait for an event loop that the test thread does not run
// while it blocks in wait(), and the log would still be empty when it is compared.
void record(BatchConversionWorker& worker, RunLog& log)
{
    // Direct connections run on the worker thread; the log is read only after wait().
    QObject::connect(&worker, &BatchConversionWorker::progress, &worker,
                     [&log](int value, const QString&) { log.events << u"progress %1"_s.arg(value); },
                     Qt::DirectConnection);
    QObject::connect(&worker, &BatchConversionWorker::file_complete, &worker,
                     [&log](const QString& path, bool success, const QString& text) {
                         log.events << (success ? u"converted"_s : u"failed"_s);
                         log.file_completes.append({path, success, text});
                     },
                     Qt::DirectConnection);
    QObject::connect(&worker, &BatchConversionWorker::error, &worker,
                     [&log](const QString& text) {
                         log.events << u"error"_s;
                         log.errors << text;
                     },
                     Qt::DirectConnection);
    QObject::connect(&worker, &BatchConversionWorker::finished, &worker,
                     [&log](int completed, int failed) { log.events << u"finished %1 %2"_s.arg(completed).arg(failed); },
                     Qt::DirectConnection);
}

// The progress widgets take up what the handlers keep within one refresh period.
void wait_until_shown(const QLabel* label, const QString& text)
{
    // Gives up after 5 seconds without reporting anything, so callers compare the text themselves
    // afterwards and that comparison shows the difference. The qWait call processes events,
    // without which the label could not change.
    QElapsedTimer waited;
    waited.start();
    while (label->text() != text && waited.elapsed() < 5000)
        QTest::qWait(1);
}

// Finds a widget by object name and type at any depth below the tab. A missing name or a different
// type ends the whole test program, so callers use the result without a null check; renaming an
// object in the tab means changing the name here too.
template <typename T>
T* child(QWidget& tab, const QString& name)
{
    T* widget = tab.findChild<T*>(name);
    if (!widget)
        qFatal("no widget %s", qPrintable(name));
    return widget;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, after initTestCase, and calls a
// slot ending in _data first to supply the rows of the test it is named after.
class TestBatchConverterTab : public QObject
{
    Q_OBJECT

private:
    // Set once by initTestCase and read by the tests that need a successful JSON export, which
    // skip themselves when it is false.
    bool json_available = false;

    // A tab with the given files listed and folder chosen, the question to be answered Yes.
    std::unique_ptr<BatchConverterTab> ready_tab(ScriptedDialogs& dialogs, const QStringList& files,
                                                 const QString& folder)
    {
        // The tab goes on using the dialogs after this returns, so callers declare them before the
        // tab and they are destroyed after it. Each reply is queued just before the click that
        // takes it.
        auto tab = std::make_unique<BatchConverterTab>(nullptr, &dialogs);
        dialogs.path_lists.enqueue(files);
        child<QPushButton>(*tab, u"add_files_btn"_s)->click();
        dialogs.paths.enqueue(folder);
        child<QPushButton>(*tab, u"output_dir_btn"_s)->click();
        return tab;
    }

private slots:
    // Converts one well-formed message to see whether the JSON export works at all. The text it
    // yields is dropped; what counts is whether the call throws.
    void initTestCase()
    {
        QTemporaryDir dir;
        const QString input = write_file(dir.path(), u"probe.hl7"_s, message(u"PROBE"_s));
        try {
            FileConverter().hl7_to_json_string(input);
            json_available = true;
        } catch (const std::exception&) {
            json_available = false;
        }
    }

    // The percentages are whole numbers rounded down: 1 of 3 files gives 33, 2 of 3 gives 66. A
    // converted file has a progress signal before and after its result, a failed one just after
    // it. The first counts successes, the second counts files done: when a.hl7 fails, b.hl7
    // reports 33 before its result (one success) and 66 after it (two files done).
    void worker_signals_in_order_data()
    {
        QTest::addColumn<bool>("first_fails");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("three convert") << false
                                       << QStringList{u"progress 33"_s, u"converted"_s, u"progress 33"_s,
                                                      u"progress 66"_s, u"converted"_s, u"progress 66"_s,
                                                      u"progress 100"_s, u"converted"_s, u"progress 100"_s,
                                                      u"finished 3 0"_s};
        QTest::newRow("first of three fails") << true
                                              << QStringList{u"failed"_s, u"error"_s, u"progress 33"_s,
                                                             u"progress 33"_s, u"converted"_s, u"progress 66"_s,
                                                             u"progress 66"_s, u"converted"_s, u"progress 100"_s,
                                                             u"finished 2 1"_s};
    }
    void worker_signals_in_order()
    {
        if (!json_available)
            QSKIP("the JSON export is not available in this build");
        QFETCH(bool, first_fails);
        QFETCH(QStringList, expected);
        QTemporaryDir in, out;
        // The failing file comes first, so the two good ones after it show that a failure does not
        // stop the run.
        const QStringList inputs{write_file(in.path(), u"a.hl7"_s, first_fails ? NOT_UTF8 : message(u"A"_s)),
                                 write_file(in.path(), u"b.hl7"_s, message(u"B"_s)),
                                 write_file(in.path(), u"c.hl7"_s, message(u"C"_s))};

        BatchConversionWorker worker(inputs, out.path(), u"hl7_to_json"_s);
        RunLog log;
        record(worker, log);
        QSignalSpy progress(&worker, &BatchConversionWorker::progress);
        worker.start();
        // A run that hangs makes wait() return false after 10 seconds and fails the test there,
        // before the log is read.
        QVERIFY(worker.wait(10000));

        QCOMPARE(log.events, expected);
        // This holds for both rows: when a.hl7 fails, the first progress signal comes after its
        // failure and still names it as processed.
        QCOMPARE(progress.first().at(1).toString(), u"Processed: a.hl7"_s);
        QCOMPARE(progress.last().at(1).toString(), u"Processed: c.hl7"_s);
        // The log holds three entries at this point, since the event list has already been matched
        // against the expected one.
        for (const QVariantList& done : std::as_const(log.file_completes)) {
            const QString path = done.at(0).toString();
            const QString base = QFileInfo(path).completeBaseName();
            if (done.at(1).toBool()) {
                QCOMPARE(done.at(2).toString(), json_output(out.path(), base));
                QVERIFY(QFileInfo::exists(json_output(out.path(), base)));
            } else {
                QVERIFY(!done.at(2).toString().isEmpty());
                // Comparing the whole list also proves that there was a single error. Passing both
                // texts to one arg() call fills the places in one pass, so a percent sign within
                // the path is not taken for a place marker.
                QCOMPARE(log.errors, QStringList{u"Failed to convert %1: %2"_s.arg(path, done.at(2).toString())});
                QVERIFY(!QFileInfo::exists(json_output(out.path(), base)));
            }
        }
    }

    // The green column says whether the progress bar ends in its success colour, which one failure
    // among three files is enough to prevent.
    void tab_run_ends_with_summary_data()
    {
        QTest::addColumn<bool>("first_fails");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<bool>("green");
        QTest::newRow("all convert") << false << u"Conversion complete: 3 succeeded, 0 failed"_s
                                     << u"Conversion complete!\n\n3 file(s) converted successfully\n0 file(s) failed"_s
                                     << true;
        QTest::newRow("first fails") << true << u"Conversion complete: 2 succeeded, 1 failed"_s
                                     << u"Conversion complete!\n\n2 file(s) converted successfully\n1 file(s) failed"_s
                                     << false;
    }
    void tab_run_ends_with_summary()
    {
        if (!json_available)
            QSKIP("the JSON export is not available in this build");
        QFETCH(bool, first_fails);
        QFETCH(QString, status);
        QFETCH(QString, summary);
        QFETCH(bool, green);
        QTemporaryDir in, out;
        const QStringList inputs{write_file(in.path(), u"a.hl7"_s, first_fails ? NOT_UTF8 : message(u"A"_s)),
                                 write_file(in.path(), u"b.hl7"_s, message(u"B"_s)),
                                 write_file(in.path(), u"c.hl7"_s, message(u"C"_s))};
        ScriptedDialogs dialogs;
        // The dialogs now hold no replies, so the Yes queued below is the one the start question
        // takes.
        auto tab = ready_tab(dialogs, inputs, out.path());
        child<QComboBox>(*tab, u"conversion_combo"_s)->setCurrentText(u"HL7 → JSON"_s);
        dialogs.answers.enqueue(true);
        child<QPushButton>(*tab, u"start_btn"_s)->click();

        // Running: the three buttons are off, the rest stays usable, the status waits for the first progress.
        for (const char* name : {"start_btn", "add_files_btn", "clear_files_btn"})
            QVERIFY2(!child<QPushButton>(*tab, QString::fromLatin1(name))->isEnabled(), name);
        // No event loop has run since the click, so progress sent from the worker thread cannot
        // have reached the tab yet. That keeps the checks for 0 and "Ready" below stable however
        // fast the conversion is.
        QVERIFY(child<QPushButton>(*tab, u"output_dir_btn"_s)->isEnabled());
        QVERIFY(child<QComboBox>(*tab, u"conversion_combo"_s)->isEnabled());
        QVERIFY(child<QCheckBox>(*tab, u"overwrite_check"_s)->isEnabled());
        QCOMPARE(child<QProgressBar>(*tab, u"progress_bar"_s)->value(), 0);
        QCOMPARE(child<QLabel>(*tab, u"status_label"_s)->text(), u"Ready"_s);
        QVERIFY(tab->current_worker());

        // Two boxes are expected, the start question and the closing summary. The checks after
        // this do not wait, so they also require the status, the bar and the buttons to be in
        // their final state once the summary is out.
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.shown.size(), 2, 10000);
        QCOMPARE(dialogs.shown[0].kind, u"question"_s);
        QCOMPARE(dialogs.shown[0].title, u"Start Batch Conversion"_s);
        QCOMPARE(dialogs.shown[0].text, u"Convert 3 file(s) to %1?"_s.arg(out.path()));
        QCOMPARE(dialogs.shown[1].kind, u"information"_s);
        QCOMPARE(dialogs.shown[1].title, u"Batch Conversion Complete"_s);
        QCOMPARE(dialogs.shown[1].text, summary);
        QCOMPARE(child<QLabel>(*tab, u"status_label"_s)->text(), status);
        QCOMPARE(child<QProgressBar>(*tab, u"progress_bar"_s)->value(), 100);
        QCOMPARE(child<QProgressBar>(*tab, u"progress_bar"_s)->styleSheet().contains(u"#2ECC71"_s), green);
        for (const char* name : {"start_btn", "add_files_btn", "clear_files_btn"})
            QVERIFY2(child<QPushButton>(*tab, QString::fromLatin1(name))->isEnabled(), name);

        // Builds the results text as the tab should leave it. A success line brings its own
        // leading line break, so a clean run starts with an empty line, while an error line
        // replaces the text and starts without one. A very long temporary path could push the text
        // past the 500 code points the label keeps.
        QString expected_results;
        if (first_fails) {
            try {
                // Converting the bad file directly yields the very reason the tab should show, so
                // the wording of the converter is not repeated here.
                FileConverter().hl7_to_json_string(inputs[0]);
                QFAIL("the broken input converted");
            } catch (const ConversionError& e) {
                expected_results = u"❌ Error: Failed to convert %1: %2"_s.arg(inputs[0], e.text());
            }
        }
        for (const QString& base : {u"a"_s, u"b"_s, u"c"_s}) {
            // When a.hl7 failed, its error line is already there and it must have no success line.
            if (!first_fails || base != u"a")
                expected_results += u"\n✅ %1.hl7: %2"_s.arg(base, json_output(out.path(), base));
        }
        QCOMPARE(child<QLabel>(*tab, u"results_text"_s)->text(), expected_results);
    }

    // The chunk is green while the last run had no failures, and only then.
    void green_chunk_only_after_a_clean_run()
    {
        if (!json_available)
            QSKIP("the JSON export is not available in this build");
        QTemporaryDir in, out;
        // A single file is enough: its first run succeeds, and the second fails because the output
        // of the first is in the way.
        const QString input = write_file(in.path(), u"a.hl7"_s, message(u"A"_s));
        ScriptedDialogs dialogs;
        auto tab = ready_tab(dialogs, {input}, out.path());
        child<QComboBox>(*tab, u"conversion_combo"_s)->setCurrentText(u"HL7 → JSON"_s);
        auto* status = child<QLabel>(*tab, u"status_label"_s);
        dialogs.answers.enqueue(true);
        child<QPushButton>(*tab, u"start_btn"_s)->click();
        // Waits on the status text. In the second run the counts differ, so the text left by the
        // first run cannot satisfy that wait too early.
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), u"Conversion complete: 1 succeeded, 0 failed"_s, 10000);
        auto* bar = child<QProgressBar>(*tab, u"progress_bar"_s);
        QVERIFY(bar->styleSheet().contains(u"#2ECC71"_s));

        // The same batch again into the same folder: the earlier output is kept, the file fails.
        dialogs.answers.enqueue(true);
        child<QPushButton>(*tab, u"start_btn"_s)->click();
        // Checked straight after the click, before events are processed, so the colour must be
        // dropped by the start itself and not by the first result.
        QVERIFY(!bar->styleSheet().contains(u"#2ECC71"_s)); // from the start of the run
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), u"Conversion complete: 0 succeeded, 1 failed"_s, 10000);
        QVERIFY(!bar->styleSheet().contains(u"#2ECC71"_s));
        // The success line of the first run is gone as well, because an error line replaces what
        // was shown.
        QCOMPARE(child<QLabel>(*tab, u"results_text"_s)->text(),
                 u"❌ Error: Failed to convert %1: Output file already exists: %2"_s.arg(input,
                                                                                         json_output(out.path(), u"a"_s)));
    }

    // The inputs a.hl7 and a.txt share the base name "a", so both aim at a_converted.json. The
    // kept column is a text the surviving output must contain; since the control ID of each
    // message is its file name, it tells which input was written last.
    void existing_output_is_kept_unless_overwrite_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("earlier_output");
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<QList<bool>>("converted");
        QTest::addColumn<QByteArray>("kept");
        QTest::newRow("output of an earlier run") << QStringList{u"a.hl7"_s} << true << false << QList<bool>{false}
                                                  << QByteArray("earlier run");
        QTest::newRow("a.hl7 and a.txt in one run") << QStringList{u"a.hl7"_s, u"a.txt"_s} << false << false
                                                    << QList<bool>{true, false} << QByteArray("a.hl7");
        QTest::newRow("same file listed twice") << QStringList{u"a.hl7"_s, u"a.hl7"_s} << false << false
                                                << QList<bool>{true, false} << QByteArray("a.hl7");
        QTest::newRow("overwrite: earlier run replaced") << QStringList{u"a.hl7"_s} << true << true
                                                         << QList<bool>{true} << QByteArray("a.hl7");
        QTest::newRow("overwrite: last of one run wins") << QStringList{u"a.hl7"_s, u"a.txt"_s} << false << true
                                                         << QList<bool>{true, true} << QByteArray("a.txt");
    }
    void existing_output_is_kept_unless_overwrite()
    {
        if (!json_available)
            QSKIP("the JSON export is not available in this build");
        QFETCH(QStringList, names);
        QFETCH(bool, earlier_output);
        QFETCH(bool, overwrite);
        QFETCH(QList<bool>, converted);
        QFETCH(QByteArray, kept);
        QTemporaryDir in, out;
        QStringList inputs;
        // A name listed twice writes the same file twice and puts its path in the list twice.
        for (const QString& name : names)
            inputs << write_file(in.path(), name, message(name));
        const QString output = json_output(out.path(), u"a"_s);
        // The line ending is part of the check: a rewrite that changed CR LF would show in the
        // byte comparison.
        const QByteArray earlier = "earlier run: not to be lost\r\n";
        if (earlier_output)
            write_file(out.path(), u"a_converted.json"_s, earlier);

        BatchConversionWorker worker(inputs, out.path(), u"hl7_to_json"_s, BatchOptions{.overwrite_existing = overwrite});
        RunLog log;
        record(worker, log);
        worker.start();
        QVERIFY(worker.wait(10000));

        // Checked first, because the loop below indexes the log by the positions in the converted
        // list.
        QCOMPARE(log.file_completes.size(), converted.size());
        int failures = 0;
        for (qsizetype i = 0; i < converted.size(); ++i) {
            QCOMPARE(log.file_completes[i].at(1).toBool(), converted[i]);
            if (!converted[i]) {
                ++failures;
                QCOMPARE(log.file_completes[i].at(2).toString(), u"Output file already exists: %1"_s.arg(output));
            }
        }
        // For a.hl7 and a.txt without overwriting, one of the two fails, so the last event reads
        // "finished 1 1".
        QCOMPARE(log.events.last(), u"finished %1 %2"_s.arg(converted.size() - failures).arg(failures));
        const QByteArray bytes = read_bytes(output);
        // The text "earlier run" marks the row where nothing may have been written. In the other
        // rows the output must come from the named input and differ from the earlier content.
        if (kept == "earlier run")
            QCOMPARE(bytes, earlier); // byte for byte
        else
            QVERIFY2(bytes.contains(kept) && bytes != earlier, bytes.constData());
        QCOMPARE(entries(out.path()), QStringList{u"a_converted.json"_s}); // no temporary file left behind
    }

    // Files are converted ahead of their turn on several threads, yet each meets the folder as if the run went
    // one file after another: an output listed again right after as an input is read once it is there.
    void run_meets_the_folder_in_list_order()
    {
        if (!json_available)
            QSKIP("the JSON export is not available in this build");
        QTemporaryDir in, out, reference;
        QStringList inputs;
        // The number is padded to two digits, m00 to m39, so name order and list order agree.
        for (int i = 0; i < 40; ++i)
            inputs << write_file(in.path(), u"m%1.hl7"_s.arg(i, 2, 10, QChar(u'0')), message(QString::number(i)));
        const QString listed_output = json_output(out.path(), u"m05"_s);
        // Index 6 is the place right after m05.hl7, which stands at index 5. The file does not
        // exist when the run starts, so reading it ahead of its turn would fail.
        inputs.insert(6, listed_output);
        BatchConversionWorker worker(inputs, out.path(), u"hl7_to_json"_s);
        RunLog log;
        record(worker, log);
        worker.start();
        QVERIFY(worker.wait(10000));

        QCOMPARE(log.file_completes.size(), inputs.size());
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            // Results must arrive in list order, even if a later file was ready sooner.
            QCOMPARE(log.file_completes[i].at(0).toString(), inputs[i]);
            QVERIFY2(log.file_completes[i].at(1).toBool(), qPrintable(log.file_completes[i].at(2).toString()));
        }
        // The listed output is itself converted, to m05_converted_converted.json. Converting the
        // same file directly gives the bytes to expect, which shows that the worker read it
        // complete.
        const QString expected = QDir(reference.path()).filePath(u"again.json"_s);
        FileConverter().hl7_to_json(listed_output, expected);
        QCOMPARE(read_bytes(json_output(out.path(), u"m05_converted"_s)), read_bytes(expected));
        // There are 41 inputs and 41 different output names, so the count rules out both a missing
        // output and a leftover temporary file.
        QCOMPARE(entries(out.path()).size(), inputs.size());
    }

    // Calls the tab's handlers directly, without a worker, and compares the label with a model of
    // the full history after each line.
    void results_keep_last_500_code_points()
    {
        ScriptedDialogs dialogs;
        BatchConverterTab tab(nullptr, &dialogs);
        auto* results = child<QLabel>(tab, u"results_text"_s);
        // Names and messages full of characters outside the BMP, so code points and UTF-16 units differ.
        const QString folder = u"/data/🧪 lab/"_s;
        // The untrimmed text, from which each expected value is cut afresh.
        QString all;
        bool cut_next_to_pair = false;
        for (int i = 0; i < 60; ++i) {
            const QString name = u"🦠%1 résumé 😷.hl7"_s.arg(i);
            // A file that failed is passed here too. On its own file_completed adds a line either
            // way; it is conversion_error that replaces the text.
            const bool success = i % 3 != 0;
            const QString text = success ? u"/out/🦠%1_converted.json"_s.arg(i) : u"Cannot read 🧾 %1"_s.arg(i);
            tab.file_completed(folder + name, success, text);
            all += u"\n%1 %2: %3"_s.arg(success ? u"✅"_s : u"❌"_s, name, text);

            // Counting in UCS-4 makes one entry per character, where 🦠 takes two units in a
            // QString. With 510 entries, the first 10 are dropped and the last 500 kept; the limit
            // is passed after about a dozen files.
            const QList<uint> points = all.toUcs4();
            const QString expected = points.size() > 500 ? QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()) + points.size() - 500, 500)
                                                         : all;
            wait_until_shown(results, expected);
            QCOMPARE(results->text(), expected);
            // A text that began with a low surrogate would have lost the first half of its pair.
            QVERIFY(!results->text().at(0).isLowSurrogate());
            // The unit just before the kept text ends a dropped pair: one unit more would have split it.
            if (points.size() > 500 && all.at(all.size() - expected.size() - 1).isLowSurrogate())
                cut_next_to_pair = true;
        }
        // Exactly 500 code points remain, but more than 500 UTF-16 units, so a limit counted in
        // units would fail here.
        QCOMPARE(results->text().toUcs4().size(), 500);
        QVERIFY(results->text().size() > 500);
        // Makes sure the loop really met the critical case; if the sample names change so that no
        // cut falls beside a pair, the test says so.
        QVERIFY2(cut_next_to_pair, "no cut fell next to a surrogate pair");

        // The failure of a file replaces the lines gathered so far; later lines follow it.
        tab.conversion_error(u"Failed to convert /in/<b>x</b>.hl7: broken"_s);
        wait_until_shown(results, u"❌ Error: Failed to convert /in/<b>x</b>.hl7: broken"_s);
        QCOMPARE(results->text(), u"❌ Error: Failed to convert /in/<b>x</b>.hl7: broken"_s);
        // Plain text keeps the <b> in the path visible as typed and out of the formatting.
        QCOMPARE(results->textFormat(), Qt::PlainText);
        tab.file_completed(u"/in/y.hl7"_s, true, u"/out/y_converted.json"_s);
        const QString two_lines = u"❌ Error: Failed to convert /in/<b>x</b>.hl7: broken\n✅ y.hl7: /out/y_converted.json"_s;
        wait_until_shown(results, two_lines);
        QCOMPARE(results->text(), two_lines);
    }

    // Needs no JSON export, so it runs whatever the probe found.
    void unusable_workbook_fails_without_writing()
    {
        QTemporaryDir in, out;
        const QString input = write_file(in.path(), u"data.xlsx"_s, "this is not a workbook");
        // Here the importer reports the unreadable workbook through its result, with no message
        // and a reason in text. The same reason must appear in the tab, even though nothing was
        // thrown.
        const ImportResult import = FileConverter().excel_to_hl7_string(input);
        QVERIFY(!import.has_message);

        ScriptedDialogs dialogs;
        auto tab = ready_tab(dialogs, {input}, out.path());
        child<QComboBox>(*tab, u"conversion_combo"_s)->setCurrentText(u"Excel → HL7"_s);
        dialogs.answers.enqueue(true);
        child<QPushButton>(*tab, u"start_btn"_s)->click();
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(*tab, u"status_label"_s)->text(),
                                  u"Conversion complete: 0 succeeded, 1 failed"_s, 10000);
        QCOMPARE(child<QLabel>(*tab, u"results_text"_s)->text(),
                 u"❌ Error: Failed to convert %1: %2"_s.arg(input, import.text));
        QCOMPARE(entries(out.path()), QStringList()); // no data_converted.hl7, no temporary file
    }

    // The first row has both things missing and expects the warning about files, so the files are
    // checked before the folder. {folder} is a marker filled in by the test, since the temporary
    // folder does not exist yet when the rows are made.
    void start_refused_changes_nothing_data()
    {
        QTest::addColumn<bool>("with_files");
        QTest::addColumn<bool>("with_folder");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("neither files nor folder") << false << false << u"warning"_s << u"Error"_s
                                                  << u"Please add files to convert."_s;
        QTest::newRow("folder without files") << false << true << u"warning"_s << u"Error"_s
                                              << u"Please add files to convert."_s;
        QTest::newRow("files without folder") << true << false << u"warning"_s << u"Error"_s
                                              << u"Please select an output directory."_s;
        QTest::newRow("answered No") << true << true << u"question"_s << u"Start Batch Conversion"_s
                                     << u"Convert 2 file(s) to {folder}?"_s;
    }
    void start_refused_changes_nothing()
    {
        QFETCH(bool, with_files);
        QFETCH(bool, with_folder);
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QTemporaryDir in, out;
        ScriptedDialogs dialogs;
        BatchConverterTab tab(nullptr, &dialogs);
        if (with_files) {
            const QString input = write_file(in.path(), u"a.hl7"_s, message(u"A"_s));
            // The same path twice counts as two files, as the question "Convert 2 file(s)"
            // expects.
            dialogs.path_lists.enqueue({input, input});
            child<QPushButton>(tab, u"add_files_btn"_s)->click();
        }
        if (with_folder) {
            dialogs.paths.enqueue(out.path());
            child<QPushButton>(tab, u"output_dir_btn"_s)->click();
        }
        // What an earlier run left on show.
        tab.update_progress(40, u"Processed: old.hl7"_s);
        tab.file_completed(u"/in/old.hl7"_s, true, u"/out/old_converted.json"_s);
        auto* results = child<QLabel>(tab, u"results_text"_s);
        // The label has to settle before the snapshot is taken, or a late refresh would look like
        // a change made by the refused start.
        wait_until_shown(results, u"\n✅ old.hl7: /out/old_converted.json"_s);
        const QString results_before = results->text();
        QCOMPARE(results_before, u"\n✅ old.hl7: /out/old_converted.json"_s);

        // Forgets earlier boxes, so the size of 1 below counts what this click alone brought up.
        dialogs.shown.clear();
        child<QPushButton>(tab, u"start_btn"_s)->click(); // no answer queued: No
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].kind, kind);
        QCOMPARE(dialogs.shown[0].title, title);
        QCOMPARE(dialogs.shown[0].text, QString(text).replace(u"{folder}"_s, out.path()));

        // The start must stop before it creates a worker, resets the bar or clears the results;
        // the values 40 and "Processed: old.hl7" checked below prove that.
        QVERIFY(!tab.current_worker());
        for (const char* name : {"start_btn", "add_files_btn", "clear_files_btn"})
            QVERIFY2(child<QPushButton>(tab, QString::fromLatin1(name))->isEnabled(), name);
        QCOMPARE(child<QProgressBar>(tab, u"progress_bar"_s)->value(), 40);
        QCOMPARE(child<QLabel>(tab, u"status_label"_s)->text(), u"Processed: old.hl7"_s);
        QCOMPARE(results->text(), results_before);
        QCOMPARE(entries(out.path()), QStringList());
    }

    // The paths here are made up and need not exist, because listing a file or choosing a folder
    // does not require it to be there.
    void file_list_and_output_folder()
    {
        ScriptedDialogs dialogs;
        BatchConverterTab tab(nullptr, &dialogs);
        auto* list = child<QListWidget>(tab, u"file_list"_s);
        auto* count = child<QLabel>(tab, u"file_count_label"_s);
        auto* folder_btn = child<QPushButton>(tab, u"output_dir_btn"_s);
        QCOMPARE(count->text(), u"No files selected"_s);
        QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(child<QComboBox>(tab, u"conversion_combo"_s)->currentText(), u"HL7 → Excel"_s);
        QVERIFY(child<QCheckBox>(tab, u"auto_detect_check"_s)->isChecked());
        QVERIFY(!child<QCheckBox>(tab, u"overwrite_check"_s)->isChecked());
        QVERIFY(!child<QCheckBox>(tab, u"verbose_check"_s)->isChecked());

        dialogs.path_lists.enqueue({u"/in/one.hl7"_s});
        child<QPushButton>(tab, u"add_files_btn"_s)->click();
        QCOMPARE(count->text(), u"1 file(s) selected"_s);
        QCOMPARE(dialogs.asked[0].caption, u"Select Files"_s);
        QCOMPARE(dialogs.asked[0].dir, QString());
        QCOMPARE(dialogs.asked[0].filter, GENERAL_FILE_FILTER);
        // A listed path comes again; a path that looks like HTML shows as it stands.
        dialogs.path_lists.enqueue({u"/in/two.csv"_s, u"/in/one.hl7"_s, u"/in/<b>x</b>.hl7"_s});
        child<QPushButton>(tab, u"add_files_btn"_s)->click();
        // No reply is queued, so the dialog returns an empty list and the count stays at 1 + 3 =
        // 4, the repeated path included.
        child<QPushButton>(tab, u"add_files_btn"_s)->click(); // cancelled
        QCOMPARE(count->text(), u"4 file(s) selected"_s);
        QCOMPARE(list->count(), 4);
        const QStringList expected_tips{u"/in/one.hl7"_s, u"/in/two.csv"_s, u"/in/one.hl7"_s, u"/in/<b>x</b>.hl7"_s};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(list->item(i)->text(), QFileInfo(expected_tips[i]).fileName());
            // What the tool tip shows: Qt renders it as rich text when it looks like HTML.
            const QString tip = list->item(i)->toolTip();
            // Turns a tip that Qt would treat as HTML back into what the user reads, so an escaped
            // path and a plain one are both compared by their visible text.
            QCOMPARE(Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip,
                     expected_tips[i]);
        }

        // The button keeps its label; the chosen folder is shown beside it.
        auto* folder_label = child<QLabel>(tab, u"output_dir_label"_s);
        QCOMPARE(folder_label->textFormat(), Qt::PlainText);
        dialogs.paths.enqueue(u"/home/user/converted"_s);
        folder_btn->click();
        QCOMPARE(folder_btn->text(), u"📁 Select Output Directory"_s);
        QCOMPARE(folder_label->text(), QDir::toNativeSeparators(u"/home/user/converted"_s));
        QCOMPARE(dialogs.asked.last().caption, u"Select Output Directory"_s);
        // The empty path of a cancelled dialog must not replace the folder chosen before.
        folder_btn->click(); // cancelled
        QCOMPARE(folder_label->text(), QDir::toNativeSeparators(u"/home/user/converted"_s));
        // The root folder has a path but no name of its own, so the label must show the full path
        // to have anything to display.
        dialogs.paths.enqueue(u"/"_s);
        folder_btn->click();
        QCOMPARE(folder_label->text(), QDir::toNativeSeparators(u"/"_s));
        QCOMPARE(folder_btn->text(), u"📁 Select Output Directory"_s);

        tab.update_progress(100, u"Processed: two.csv"_s);
        tab.file_completed(u"/in/two.csv"_s, false, u"broken"_s);
        wait_until_shown(child<QLabel>(tab, u"results_text"_s), u"\n❌ two.csv: broken"_s);
        // Clearing empties the list and its count; the status and results of the last run stay on
        // show.
        child<QPushButton>(tab, u"clear_files_btn"_s)->click();
        QCOMPARE(list->count(), 0);
        QCOMPARE(count->text(), u"No files selected"_s);
        QCOMPARE(child<QLabel>(tab, u"status_label"_s)->text(), u"Processed: two.csv"_s);
        QCOMPARE(child<QLabel>(tab, u"results_text"_s)->text(), u"\n❌ two.csv: broken"_s);
    }

    // Accepts either outcome for the first file, so it needs no JSON export. What matters is that
    // one file is reported and the run still ends with its counts.
    void interruption_stops_after_current_file()
    {
        QTemporaryDir in, out;
        QStringList inputs;
        for (int i = 0; i < 5; ++i)
            inputs << write_file(in.path(), u"m%1.hl7"_s.arg(i), message(QString::number(i)));
        BatchConversionWorker worker(inputs, out.path(), u"hl7_to_json"_s);
        RunLog log;
        record(worker, log);
        // Runs on the worker thread while the first result is being sent, so the request is in
        // place before the next file's turn. It is connected after record(), and slots run in
        // connection order, so the result is logged first.
        connect(&worker, &BatchConversionWorker::file_complete, &worker, [&worker] { worker.requestInterruption(); },
                Qt::DirectConnection);
        worker.start();
        QVERIFY(worker.wait(10000));
        QCOMPARE(log.file_completes.size(), 1);
        const bool converted = log.file_completes[0].at(1).toBool();
        QCOMPARE(log.events.last(), converted ? u"finished 1 0"_s : u"finished 0 1"_s);
        // Files converted ahead of their turn must leave no output once the run has been
        // interrupted.
        QCOMPARE(entries(out.path()), converted ? QStringList{u"m0_converted.json"_s} : QStringList());
    }

    void closing_mid_run_waits_for_the_worker()
    {
        QTemporaryDir in, out, reference;
        QStringList inputs;
        // The messages are identical, so one reference output serves for comparing whatever files
        // were written. The large number makes it likely that the run is still going when the tab
        // is closed.
        for (int i = 0; i < 400; ++i)
            inputs << write_file(in.path(), u"m%1.hl7"_s.arg(i, 3, 10, QChar(u'0')), message(u"SAME"_s));
        ScriptedDialogs dialogs;
        auto tab = ready_tab(dialogs, inputs, out.path());
        child<QComboBox>(*tab, u"conversion_combo"_s)->setCurrentText(u"HL7 → JSON"_s);
        dialogs.answers.enqueue(true);
        child<QPushButton>(*tab, u"start_btn"_s)->click();
        // A QPointer becomes null when its object is deleted, which lets the test see the end of
        // the worker without owning it.
        QPointer<BatchConversionWorker> worker = tab->current_worker();
        QVERIFY(worker);
        // Closed as soon as the first file is reported, in 1 ms steps (QTRY's 50 ms would often see the run end).
        QElapsedTimer waited;
        waited.start();
        while (child<QLabel>(*tab, u"status_label"_s)->text() == u"Ready"_s && waited.elapsed() < 10000)
            QTest::qWait(1);

        tab.reset(); // returns only once the worker has stopped
        QVERIFY(worker.isNull());
        // Lets pending events be delivered now, so a call into the destroyed tab would show up
        // within this test.
        QTest::qWait(10); // what the worker still sent finds no tab

        // Whatever was written is whole, and nothing half-written is left.
        const QStringList written = entries(out.path());
        // An empty folder is accepted, as the run may have produced nothing, for example where the
        // JSON export is not available.
        if (!written.isEmpty()) {
            FileConverter().hl7_to_json(inputs[0], QDir(reference.path()).filePath(u"m.json"_s));
            const QByteArray whole = read_bytes(QDir(reference.path()).filePath(u"m.json"_s));
            for (const QString& name : written) {
                // The suffix check catches temporary files, and the byte comparison below catches
                // an output cut short.
                QVERIFY2(name.endsWith(u"_converted.json"), qPrintable(name));
                QCOMPARE(read_bytes(QDir(out.path()).filePath(name)), whole);
            }
        }
    }
};

// Supplies main() with the application object the widgets need. The .moc file is included after it
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestBatchConverterTab)
#include "tst_batch_converter_tab.moc"
