/*
 * Drives a ConverterTab through Qt Test as a user would, by choosing, pasting, opening, converting
 * and saving, and checks the panes, labels, dialogs and files that result. A tab gets a
 * ScriptedDialogs object in place of real dialogs: paths queued in it answer file questions, and
 * what the tab asks or shows is recorded there for the checks. Loads and conversions end
 * asynchronously, so the cases run the event loop until the tab is idle before reading a result.
 * Expected texts come from fixed literals and from calling FileConverter directly on the same
 * input. The worker's signals and the highlighter's colours are also checked without a tab.
 */
#include "ui/converter_tab.h"

#include "core/conversion/conversion_types.h"
#include "core/conversion/file_converter.h"
#include "core/message/text_file.h"
#include "ui/conversion_worker.h"
#include "ui/hl7_syntax_highlighter.h"

#include "scripted_dialogs.h"
#include "test_files.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Four segments (MSH, EVN, PID, PV1) joined by \r, with none at the end. Other expectations rest
// on this text: the "4 rows" and "4 segments" summaries, version 2.5, and the names beginning
// ADT_A01, so a change here has to be carried through to them.
const QString ADT_A01 = u"MSH|^~\\&|APP|FAC|REC|RFAC|20240101120000||ADT^A01|MSG001|P|2.5\rEVN|A01\r"
                        "PID|1||12345||Doe^John\rPV1|1|I"_s;
const QString READY = u"Ready - Paste HL7 message or load file"_s;
const QString COMPLETE = u"Conversion complete. Click 'Save Output' to save the file."_s;
const QString EMPTY_WARNING = u"Please enter an HL7 message or load a file."_s;
// The one-digit month, day, minute and second make zero padding visible: 5 March 2024, 14:07:09
// has to come out as 20240305_140709, which is STAMP.
const QDateTime FIXED_TIME(QDate(2024, 3, 5), QTime(14, 7, 9));
const QString STAMP = u"20240305_140709"_s;

// Qt reports the rights of the file's owner and of the current user as separate flags, so a file
// owned by the running user carries both pairs. The comparison is for equality, so a right for the
// group or for others would fail it.
const QFileDevice::Permissions OWNER_ONLY = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                            | QFileDevice::WriteUser;

// One recorded signal of a worker, in the order of emission.
struct Emitted
{
    // Name of the signal as the test's lambdas spell it. The argument is kept beside it as text, a
    // progress number in decimal.
    QString signal;
    QString value;
    // Lets QCOMPARE compare whole lists, so a missing, additional or reordered signal fails the
    // test just as a wrong text does.
    bool operator==(const Emitted&) const = default;
};

// QCOMPARE finds this overload through the argument's type and frees the returned array itself, so
// it must come from QTest::toString. The value is cut at 120 characters because a finished signal
// carries a whole converted message.
char* toString(const Emitted& e)
{
    return QTest::toString(u"%1(%2)"_s.arg(e.signal, e.value.left(120)));
}

} // namespace

Q_DECLARE_METATYPE(Emitted)

class TestConverterTab : public QObject
{
    Q_OBJECT

private:
    // Shared by all cases and data rows, so writing the same name again replaces the earlier file,
    // and the folder goes with the test object. It normally lies inside the system's temporary
    // folder, which matters to the tab when it proposes a name for a file opened from here.
    QTemporaryDir dir;

    // Looks a widget up by type and object name together. A miss ends the whole run through
    // qFatal, so callers may use the returned pointer without a null check.
    template <typename T>
    static T* child(ConverterTab& tab, const QString& name)
    {
        T* widget = tab.findChild<T*>(name);
        if (!widget)
            qFatal("no widget named %s", qPrintable(name));
        return widget;
    }

    // Setting the text of a combo box that is not editable selects the entry with exactly that
    // text and ignores a text no entry has, so the label must match an entry to the letter, arrow
    // included.
    static void choose(ConverterTab& tab, const QString& label)
    {
        child<QComboBox>(tab, u"conversion_combo"_s)->setCurrentText(label);
    }

    // Replaces the whole text and, as setPlainText does, clears the undo history. A case that
    // needs undo has to edit through a QTextCursor instead.
    static void paste(ConverterTab& tab, const QString& text)
    {
        child<QTextEdit>(tab, u"input_text"_s)->setPlainText(text);
    }

    // The path is queued before the click because the dialog's answer is needed while the click is
    // handled. The load then goes on in the event loop, which the wait below keeps running for up
    // to ten seconds.
    static void open(ConverterTab& tab, ScriptedDialogs& dialogs, const QString& path)
    {
        dialogs.paths.enqueue(path);
        child<QPushButton>(tab, u"input_btn"_s)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!tab.input_pending(), 10000);
    }

    // Presses Convert and waits until the conversion has ended and its result is in the output pane.
    static bool convert(ConverterTab& tab)
    {
        auto* button = child<QPushButton>(tab, u"convert_btn"_s);
        button->click();
        QElapsedTimer clock;
        clock.start();
        // All three conditions have to settle: the button enabled again, no output still on its
        // way into the pane, and the worker pointer cleared. A click the tab refuses with a
        // warning can satisfy them at once, so a true result does not by itself mean that
        // something was converted.
        while (!button->isEnabled() || tab.output_pending() || tab.worker) {
            // Gives up after 20 seconds, so a conversion that hangs fails the calling QVERIFY
            // instead of blocking the run.
            if (clock.elapsed() > 20000)
                return false;
            // Waiting must run the event loop: the worker's signals reach the tab as queued
            // events, and a plain sleep would keep them from being delivered.
            QTest::qWait(5);
        }
        return true;
    }

    static QString output(ConverterTab& tab) { return child<QPlainTextEdit>(tab, u"output_text"_s)->toPlainText(); }

    static QString status(ConverterTab& tab) { return child<QLabel>(tab, u"status_label"_s)->text(); }

    // The tab has no parent, so the caller owns it. It is given the address of dialogs, which
    // therefore has to outlive it; the cases declare dialogs first so that it is destroyed last.
    // The replaced clock makes proposed file names predictable.
    static ConverterTab* new_tab(ScriptedDialogs& dialogs)
    {
        auto* tab = new ConverterTab(nullptr, &dialogs);
        tab->clock = [] { return FIXED_TIME; };
        return tab;
    }

private slots:
    // Qt Test calls this before the other cases and runs none of them if it fails, so they can
    // rely on the folder being there.
    void initTestCase() { QVERIFY(dir.isValid()); }

    void first_show()
    {
        ScriptedDialogs dialogs;
        ConverterTab tab(nullptr, &dialogs);
        tab.show();
        auto* combo = child<QComboBox>(tab, u"conversion_combo"_s);
        QStringList labels;
        for (int i = 0; i < combo->count(); ++i)
            labels << combo->itemText(i);
        // Compares count, order and spelling in one go: the combo box may not add, drop or
        // rearrange an entry of conversion_labels().
        QCOMPARE(labels, conversion_labels());
        QCOMPARE(combo->currentText(), u"HL7 → Excel"_s);
        auto* editor = child<QTextEdit>(tab, u"input_text"_s);
        QVERIFY(editor->isEnabled());
        QVERIFY(!editor->isReadOnly());
        QVERIFY(editor->toPlainText().isEmpty());
        QCOMPARE(editor->placeholderText(), u"Paste HL7 message or click 'Open File' to load..."_s);
        QVERIFY(!editor->acceptRichText());
        QCOMPARE(status(tab), READY);
        QVERIFY(!child<QPushButton>(tab, u"save_btn"_s)->isEnabled());
        QVERIFY(child<QPushButton>(tab, u"convert_btn"_s)->isEnabled());
        // The tab has been shown by now, which shows its children too unless they were hidden
        // explicitly, so isHidden() here means that the tab itself keeps the bar out of sight.
        QVERIFY(child<QProgressBar>(tab, u"progress_bar"_s)->isHidden());
        QVERIFY(child<QLabel>(tab, u"file_info_label"_s)->isHidden());
        QVERIFY(child<QCheckBox>(tab, u"auto_detect_check"_s)->isChecked());
        QVERIFY(child<QCheckBox>(tab, u"pretty_print_check"_s)->isChecked());
        QVERIFY(child<QPlainTextEdit>(tab, u"output_text"_s)->isReadOnly());
        QCOMPARE(child<QPushButton>(tab, u"input_btn"_s)->text(), u"📂 Open File"_s);
        QCOMPARE(child<QPushButton>(tab, u"convert_btn"_s)->text(), u"🔄 Convert"_s);
        QCOMPARE(child<QPushButton>(tab, u"save_btn"_s)->text(), u"💾 Save Output"_s);
        QVERIFY(dialogs.shown.isEmpty());
    }

    void worker_signals_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("succeeds");

        QTest::newRow("export") << u"hl7_to_json"_s << ADT_A01.toUtf8() << true;
        // The bytes FF and FE never occur in valid UTF-8, so this input cannot be decoded and the
        // row has to end in an error.
        QTest::newRow("export of a file that is not UTF-8") << u"hl7_to_csv"_s << QByteArray("MSH|\xff\xfe|") << false;
        QTest::newRow("import without a message") << u"json_to_hl7"_s << QByteArray("not json") << false;
        QTest::newRow("import") << u"csv_to_hl7"_s << QByteArray("Segment,Content\nPID,PID|1||7\n") << true;
    }

    // Runs the worker alone, without a tab, and compares its complete sequence of signals with one
    // built from a direct engine call on the same file.
    void worker_signals()
    {
        QFETCH(QString, identifier);
        QFETCH(QByteArray, input);
        QFETCH(bool, succeeds);
        const QString path = write_file(dir.filePath(u"worker_input"_s), input);

        ConversionWorker worker(path, identifier);
        QList<Emitted> emitted; // appended on the worker thread only, read after wait()
        // A direct connection runs the lambda in the thread that emits. The worker object belongs
        // to the test's thread, so an automatic connection would queue the call, and nothing would
        // be delivered while wait() blocks that thread.
        connect(&worker, &ConversionWorker::progress, &worker,
                [&](int value) { emitted.append({u"progress"_s, QString::number(value)}); }, Qt::DirectConnection);
        connect(&worker, &ConversionWorker::status, &worker,
                [&](const QString& text) { emitted.append({u"status"_s, text}); }, Qt::DirectConnection);
        connect(&worker, &ConversionWorker::finished, &worker,
                [&](const QString& text) { emitted.append({u"finished"_s, text}); }, Qt::DirectConnection);
        connect(&worker, &ConversionWorker::error, &worker,
                [&](const QString& text) { emitted.append({u"error"_s, text}); }, Qt::DirectConnection);
        // Two signals are named finished: the worker's own carries the result text, while this one
        // comes from QThread and tells that the thread has ended.
        QSignalSpy ended(&worker, &QThread::finished);
        worker.start();
        // Once wait() has returned, the thread has ended and no lambda can still append, so the
        // list may be read without a lock.
        QVERIFY(worker.wait(20000));

        QString expected_text;
        try {
            // The engine decides what is expected: its return value is the text of finished, or
            // the message of its exception is the text of error. The check against succeeds
            // ensures that the row fails or succeeds as it claims to.
            expected_text = FileConverter().convert_string(identifier, path);
            QVERIFY(succeeds);
        } catch (const std::exception& e) {
            QVERIFY(!succeeds);
            expected_text = QString::fromUtf8(e.what());
        }
        // Both outcomes open with the same status. Success adds progress 100, a second status and
        // finished, in that order; failure adds error and nothing more.
        QList<Emitted> expected{{u"status"_s, u"Starting conversion..."_s}};
        if (succeeds)
            expected << Emitted{u"progress"_s, u"100"_s} << Emitted{u"status"_s, u"Conversion completed successfully!"_s}
                     << Emitted{u"finished"_s, expected_text};
        else
            expected << Emitted{u"error"_s, expected_text};
        QCOMPARE(emitted, expected);
        // Waits with the event loop running, so the check holds whether the spy notes the signal
        // in the worker's thread or receives it later in this one.
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 5000);
    }

    void pasted_message_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("expected_start");

        // For Excel and PDF the text result is a one-line summary, not the document itself. Its
        // number is the count of segments in ADT_A01, which is four.
        QTest::newRow("Excel") << u"HL7 → Excel"_s << u"Excel file generated with 4 rows."_s;
        QTest::newRow("CSV") << u"HL7 → CSV"_s << u"Segment,Content\nMSH,MSH|^~\\&|APP"_s;
        QTest::newRow("JSON") << u"HL7 → JSON"_s << u"{\n  \"version\": \"2.5\",\n  \"message_type\": \"ADT^A01\""_s;
        QTest::newRow("XML") << u"HL7 → XML"_s << u"<?xml version=\"1.0\" ?>\n<HL7Message type=\"ADT^A01\""_s;
        QTest::newRow("PDF") << u"HL7 → PDF"_s << u"PDF file generated with 4 segments."_s;
    }

    // The result of pasted text is the engine's result for the same text in a file, shown and kept whole.
    void pasted_message()
    {
        QFETCH(QString, label);
        QFETCH(QString, expected_start);
        ScriptedDialogs dialogs;
        std::unique_ptr<ConverterTab> tab(new_tab(dialogs));
        choose(*tab, label);
        // The pasted text has white space around it, while the reference file below holds the bare
        // message. Equal results therefore require that a line break and blanks before or after
        // the message have no effect.
        paste(*tab, u"\n  "_s + ADT_A01 + u"\n\n"_s);
        QVERIFY(convert(*tab));

        const QString reference = write_file(dir.filePath(u"reference.hl7"_s), ADT_A01.toUtf8());
        const QString expected = FileConverter().convert_string(*identifier_for_label(label), reference);
        // value(0) gives a default entry when the list is empty, where shown[0] would be out of
        // range, so the failure text can be written without a check of its own.
        QVERIFY2(dialogs.shown.isEmpty(), qPrintable(dialogs.shown.value(0).text));
        QCOMPARE(tab->converted_content, expected);
        // The reference comes from the same engine, so agreement alone would also hold if both
        // were wrong alike. The fixed beginning ties the result to a known text.
        QVERIFY2(expected.startsWith(expected_start), qPrintable(expected.left(200)));
        QCOMPARE(output(*tab), expected);
        QCOMPARE(status(*tab), COMPLETE);
        QVERIFY(child<QPushButton>(*tab, u"save_btn"_s)->isEnabled());
        QVERIFY(child<QProgressBar>(*tab, u"progress_bar"_s)->isHidden());

        // The pasted text went into a file of the user's own, in the temporary folder, which goes with the tab.
        const QString temp = tab->input_file;
        QVERIFY(temp.startsWith(QDir::tempPath() + u'/'));
        QVERIFY(temp.endsWith(u".txt"_s));
        QCOMPARE(QFile::permissions(temp), OWNER_ONLY);
        // As read back, the file holds the segments separated by \n instead of \r, without the
        // blanks and line breaks that were pasted around them.
        QCOMPARE(read_text_file(temp), ADT_A01.split(u'\r').join(u'\n'));
        tab.reset();
        QVERIFY(!QFile::exists(temp));
    }

    // Each Convert converts what the editor shows, never an earlier text.
    void edited_text_is_converted_again()
    {
        ScriptedDialogs dialogs;
        std::unique_ptr<ConverterTab> tab(new_tab(dialogs));
        choose(*tab, u"HL7 → CSV"_s);
        paste(*tab, ADT_A01);
        QVERIFY(convert(*tab));
        // The name is copied now because the next conversion gives input_file a new value, and the
        // old file has to be looked for afterwards.
        const QString first_temp = tab->input_file;
        QVERIFY(output(*tab).contains(u"PID,PID|1||12345||Doe^John"_s));

        QString edited = ADT_A01;
        edited.replace(u"Doe^John"_s, u"Roe^Jane"_s);
        paste(*tab, edited);
        QVERIFY(convert(*tab));
        QVERIFY2(output(*tab).contains(u"PID,PID|1||12345||Roe^Jane"_s), qPrintable(output(*tab)));
        QVERIFY(!output(*tab).contains(u"Doe^John"_s));
        // The earlier file is gone once it is neither the input nor behind the result shown.
        QVERIFY(!QFile::exists(first_temp));
        QVERIFY(QFile::exists(tab->input_file));

        // Emptied, the editor holds nothing to convert, whatever was converted before.
        paste(*tab, u"   "_s);
        child<QPushButton>(*tab, u"convert_btn"_s)->click();
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].text, EMPTY_WARNING);
        QVERIFY(!tab->worker);
    }

    // An opened file whose text was edited in the editor: the editor's text is converted, and the label says so.
    void edited_after_open_converts_the_editor_text()
    {
        const QString path = write_file(dir.filePath(u"lab results-final.hl7"_s), ADT_A01.toUtf8());
        ScriptedDialogs dialogs;
        std::unique_ptr<ConverterTab> tab(new_tab(dialogs));
        choose(*tab, u"HL7 → CSV"_s);
        open(*tab, dialogs, path);
        auto* label = child<QLabel>(*tab, u"file_info_label"_s);
        QVERIFY(convert(*tab));
        QCOMPARE(label->text(), u"📎 Loaded: lab results-final.hl7"_s);
        // Establishes that the file has no NTE segment, so finding one after the edit can only
        // come from the editor's text.
        QVERIFY(!output(*tab).contains(u"NTE"_s));

        auto* editor = child<QTextEdit>(*tab, u"input_text"_s);
        // The edit goes through a cursor so that it lands on the undo stack and can be taken back
        // further down; paste() would have cleared that history.
        QTextCursor cursor(editor->document());
        cursor.movePosition(QTextCursor::End);
        // The leading line break puts the note on a line of its own, which makes it a separate
        // segment, and so a separate CSV row, instead of a tail of PV1.
        cursor.insertText(u"\nNTE|1||checked by hand"_s);
        QVERIFY(convert(*tab));
        QVERIFY2(dialogs.shown.isEmpty(), qPrintable(dialogs.shown.value(0).text));
        QVERIFY2(output(*tab).contains(u"NTE,NTE|1||checked by hand"_s), qPrintable(output(*tab)));
        QCOMPARE(label->text(), u"📎 Loaded: lab results-final.hl7 (edited)"_s);
        QVERIFY(!label->isHidden());
        QCOMPARE(tab->input_file, path); // the opened file still names the output
        QCOMPARE(read_bytes(path), ADT_A01.toUtf8()); // the file itself is left as it was

        // Back to the file's text, the file is what is converted.
        editor->document()->undo();
        // The insertion was made by one insertText() call, so a single undo removes both the line
        // break and the note. The text matches the file again, and the label has to lose its
        // "(edited)".
        QVERIFY(convert(*tab));
        QCOMPARE(label->text(), u"📎 Loaded: lab results-final.hl7"_s);
        QVERIFY(!output(*tab).contains(u"NTE"_s));
    }

    void another_input_clears_the_result_data()
    {
        QTest::addColumn<QString>("change");
        // The strings select the branch taken in the test: "open" opens a file, "import" chooses
        // JSON → HL7, and any other value chooses HL7 → XML.
        QTest::newRow("another file opened") << u"open"_s;
        QTest::newRow("a file-only conversion chosen") << u"import"_s;
        QTest::newRow("another export chosen") << u"export"_s;
    }

    // A result is never shown beside another input: neither one that was shown, nor one still on its way.
    void another_input_clears_the_result()
    {
        QFETCH(QString, change);
        const QString other = write_file(dir.filePath(u"other.hl7"_s), ADT_A01.toUtf8());
        // Each change is tried twice on a fresh tab: first with a finished result on display, then
        // with a conversion started just before the change.
        for (const bool running : {false, true}) {
            ScriptedDialogs dialogs;
            std::unique_ptr<ConverterTab> tab(new_tab(dialogs));
            choose(*tab, u"HL7 → JSON"_s);
            paste(*tab, ADT_A01);
            auto* save = child<QPushButton>(*tab, u"save_btn"_s);
            if (running) {
                child<QPushButton>(*tab, u"convert_btn"_s)->click(); // its result arrives after the change
            } else {
                QVERIFY(convert(*tab));
                QVERIFY(save->isEnabled());
                QVERIFY(!output(*tab).isEmpty());
            }
            if (change == u"open")
                open(*tab, dialogs, other);
            else
                choose(*tab, change == u"import" ? u"JSON → HL7"_s : u"HL7 → XML"_s);
            // Taken straight after the change and compared once the worker is gone, so a late
            // "Conversion complete" or progress text from the abandoned conversion would show up
            // as a difference.
            const QString status_after_change = status(*tab);
            QTRY_VERIFY_WITH_TIMEOUT(!tab->worker, 10000);
            // The worker pointer may be cleared while other events are still queued. These few
            // turns of the event loop give a late result the chance to appear before the panes are
            // checked.
            QTest::qWait(20);
            QVERIFY(output(*tab).isEmpty());
            QVERIFY(tab->converted_content.isEmpty());
            QVERIFY(!save->isEnabled());
            QCOMPARE(status(*tab), status_after_change);
            // Dropping the result must not drop the tidying up: the button has to come back and
            // the bar has to go even though the conversion's outcome is ignored.
            QVERIFY(child<QPushButton>(*tab, u"convert_btn"_s)->isEnabled());
            QVERIFY(child<QProgressBar>(*tab, u"progress_bar"_s)->isHidden());
            QVERIFY(dialogs.shown.isEmpty());
        }
    }

    void pretty_print_off_gives_compact_results()
    {
        ScriptedDialogs dialogs;
        std::unique_ptr<ConverterTab> tab(new_tab(dialogs));
        choose(*tab, u"HL7 → JSON"_s);
        child<QCheckBox>(*tab, u"pretty_print_check"_s)->setChecked(false);
        paste(*tab, ADT_A01);
        QVERIFY(convert(*tab));
        // The pretty result begins with a brace, a line break and two blanks before "version";
        // with the option off the same fields follow one another without a line break or a blank
        // after the colon.
        QVERIFY(!tab->converted_content.contains(u'\n'));
        QVERIFY(tab->converted_content.startsWith(u"{\"version\":\"2.5\",\"message_type\":\"ADT^A01\""_s));
    }

    void choosing_an_export_resets_the_input()
    {
        ScriptedDialogs dialogs;
        std::unique_ptr<ConverterTab> tab(new_tab(dialogs));
        choose(*tab, u"HL7 → JSON"_s);
        paste(*tab, ADT_A01);
        QVERIFY(convert(*tab));
        const QString temp = tab->input_file;
        // Moving from one export to another starts afresh: the editor, the result and the input
        // file are emptied, and the temporary file is deleted right away instead of when the tab
        // is destroyed.
        choose(*tab, u"HL7 → XML"_s);
        QVERIFY(child<QTextEdit>(*tab, u"input_text"_s)->toPlainText().isEmpty());
        QVERIFY(output(*tab).isEmpty());
        QCOMPARE(status(*tab), READY);
        QVERIFY(!child<QPushButton>(*tab, u"save_btn"_s)->isEnabled());
        QVERIFY(tab->input_file.isEmpty());
        QVERIFY(!QFile::exists(temp));
        // With the editor empty and input_file cleared there is nothing left to convert, so the
        // click has to warn and may not fall back on the text converted before.
        child<QPushButton>(*tab, u"convert_btn"_s)->click();
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].kind, u"warning"_s);
        QCOMPARE(dialogs.shown[0].title, u"Error"_s);
        QCOMPARE(dialogs.shown[0].text, EMPTY_WARNING);
    }

    void blank_editor_warns_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        // The no-break space U+00A0 and the ideographic space U+3000 count as white space for Qt,
        // so an editor holding only these is as blank as an empty one.
        QTest::newRow("white space only") << u" \n\t \u00A0\u3000\n"_s;
    }

    void blank_editor_warns()
    {
        QFETCH(QString, text);
        ScriptedDialogs dialogs;
        ConverterTab tab(nullptr, &dialogs);
        paste(tab, text);
        child<QPushButton>(tab, u"convert_btn"_s)->click();
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].kind, u"warning"_s);
        QCOMPARE(dialogs.shown[0].title, u"Error"_s);
        QCOMPARE(dialogs.shown[0].text, EMPTY_WARNING);
        // The refusal comes before anything has begun: no worker, no temporary file, and the
        // button and bar as they were.
        QVERIFY(!tab.worker);
        QVERIFY(tab.input_file.isEmpty());
        QVERIFY(child<QPushButton>(tab, u"convert_btn"_s)->isEnabled());
        QVERIFY(child<QProgressBar>(tab, u"progress_bar"_s)->isHidden());
    }

    void unwritable_temporary_folder_warns_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("why");
        // An empty second column means that the reason is worded by the operating system. The test
        // then asks only that some reason follows the lead, not which one.
        QTest::newRow("missing folder") << u"no such folder"_s << u"the temporary folder does not exist"_s;
        QTest::newRow("a file, not a folder") << u"plain file"_s << QString();
    }

    void unwritable_temporary_folder_warns()
    {
        QFETCH(QString, folder);
        QFETCH(QString, why);
        // Written for every row, though only the second uses it as a folder. The first row relies
        // on "no such folder" never being created in dir.
        write_file(dir.filePath(u"plain file"_s), "x");
        ScriptedDialogs dialogs;
        ConverterTab tab(nullptr, &dialogs);
        paste(tab, ADT_A01);
        // An unset variable and an empty one both read as empty here, so the code below unsets the
        // variable in either case.
        const QByteArray saved = qgetenv("TMPDIR");
        // On Unix, Qt takes the temporary folder from TMPDIR each time it is asked, so changing it
        // around the click is enough to send the pasted text to an unusable place.
        qputenv("TMPDIR", dir.filePath(folder).toLocal8Bit());
        child<QPushButton>(tab, u"convert_btn"_s)->click();
        // Restored before the first check, because a failing QCOMPARE or QVERIFY returns from the
        // function at once and would leave the unusable folder in force for the cases that follow.
        if (saved.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", saved);
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].kind, u"warning"_s);
        QCOMPARE(dialogs.shown[0].title, u"Error"_s);
        const QString lead = u"Failed to write the pasted message to a temporary file: "_s;
        QVERIFY2(dialogs.shown[0].text.startsWith(lead), qPrintable(dialogs.shown[0].text));
        if (why.isEmpty())
            QVERIFY(dialogs.shown[0].text.size() > lead.size()); // the system's reason
        else
            QCOMPARE(dialogs.shown[0].text, lead + why);
        QVERIFY(!tab.worker);
        QVERIFY(tab.input_file.isEmpty());
        QVERIFY(child<QPushButton>(tab, u"convert_btn"_s)->isEnabled());
        QVERIFY(child<QProgressBar>(tab, u"progress_bar"_s)->isHidden());
    }

    // A file opened under an export stays the input when an import is chosen, and is what the import reads.
    void file_only_mode_keeps_the_opened_file()
    {
        const QString message = write_file(dir.filePath(u"keep.hl7"_s), ADT_A01.toUtf8());
        const QString csv = dir.filePath(u"keep me.csv"_s);
        // The engine itself writes the CSV from ADT_A01. Importing it later has to give back
        // exactly that message, so the case is also a round trip.
        FileConverter().hl7_to_csv(message, csv);

        ScriptedDialogs dialogs;
        std::unique_ptr<ConverterTab> tab(new_tab(dialogs));
        choose(*tab, u"HL7 → JSON"_s);
        open(*tab, dialogs, csv);
        QCOMPARE(dialogs.asked.last().caption, u"Select Input File"_s);
        QCOMPARE(dialogs.asked.last().filter, GENERAL_FILE_FILTER);
        QCOMPARE(child<QTextEdit>(*tab, u"input_text"_s)->toPlainText(), read_text_file(csv));
        QCOMPARE(status(*tab), u"Loaded: keep me.csv"_s);
        QCOMPARE(child<QLabel>(*tab, u"file_info_label"_s)->text(), u"📎 Loaded: keep me.csv"_s);

        choose(*tab, u"CSV → HL7"_s);
        // Under an import the editor shows a notice in place of the file's text and takes no
        // input, while input_file and the status line go on naming the file opened earlier.
        auto* editor = child<QTextEdit>(*tab, u"input_text"_s);
        QVERIFY(!editor->isEnabled());
        QVERIFY(editor->isReadOnly());
        QCOMPARE(editor->toPlainText(), u"📂 FILE UPLOAD REQUIRED\n\nWhen CSV → HL7 is selected, pasting is disabled.\n"
                                        "You must click the 'Open File' button to choose a file."_s);
        QCOMPARE(editor->document()->firstBlock().blockFormat().alignment(), Qt::AlignCenter);
        QVERIFY(editor->styleSheet().contains(u"border: 2px solid #6C5CE7"_s));
        QVERIFY(child<QLabel>(*tab, u"file_info_label"_s)->isHidden());
        QCOMPARE(status(*tab), u"Loaded: keep me.csv"_s);
        QCOMPARE(tab->input_file, csv);

        QVERIFY(convert(*tab));
        QVERIFY2(dialogs.shown.isEmpty(), qPrintable(dialogs.shown.value(0).text));
        QCOMPARE(tab->converted_content, ADT_A01);
        QCOMPARE(status(*tab), COMPLETE);

        // The import's own filter while it is chosen.
        dialogs.paths.enqueue(QString()); // cancelled
        // An empty path is how the scripted dialog answers for a cancelled one. The question must
        // already carry the import's own filter, and the cancelled choice may not disturb the
        // current input.
        child<QPushButton>(*tab, u"input_btn"_s)->click();
        QCOMPARE(dialogs.asked.last().filter, u"CSV Files (*.csv);;All Files (*.*)"_s);
        QCOMPARE(tab->input_file, csv);
    }

    void import_without_file_warns()
    {
        ScriptedDialogs dialogs;
        ConverterTab tab(nullptr, &dialogs);
        choose(tab, u"Excel → HL7"_s);
        // An import reads from a file, and the disabled editor offers no other source, so without
        // a file the click can only warn and must not start a worker.
        child<QPushButton>(tab, u"convert_btn"_s)->click();
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].kind, u"warning"_s);
        QCOMPARE(dialogs.shown[0].title, u"Error"_s);
        QCOMPARE(dialogs.shown[0].text,
                 u"Please select a Excel file to convert.\n\nClick 'Open File' to choose a file."_s);
        QVERIFY(!tab.worker);
    }

    void failures_take_the_error_path_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("loads");

        // The last column tells whether opening the file succeeds. This one is readable text and
        // opens without a warning, then fails when converted.
        QTest::newRow("import of a file it cannot use") << u"JSON → HL7"_s << QByteArray("not json") << true;
        QTest::newRow("import of a file without segments") << u"CSV → HL7"_s << QByteArray("Segment,Content\n") << true;
        // The byte C3 announces a two-byte UTF-8 character whose second byte must lie between 80
        // and BF, but "(" is 28. Loading the file into the editor therefore fails already, before
        // any conversion.
        QTest::newRow("export of a file that is not UTF-8") << u"HL7 → JSON"_s << QByteArray("MSH|\xC3(|") << false;
    }

    // No message, no result: the failure is reported, nothing can be saved and the old result stays unsaveable.
    void failures_take_the_error_path()
    {
        QFETCH(QString, label);
        QFETCH(QByteArray, input);
        QFETCH(bool, loads);
        const QString path = write_file(dir.filePath(u"unusable.dat"_s), input);
        ScriptedDialogs dialogs;
        std::unique_ptr<ConverterTab> tab(new_tab(dialogs));

        // A result shown earlier, from pasted text.
        choose(*tab, u"HL7 → CSV"_s);
        paste(*tab, ADT_A01);
        QVERIFY(convert(*tab));

        choose(*tab, label);
        open(*tab, dialogs, path);
        QString expected_error;
        try {
            // The engine is asked for the failure text directly. Both the load warning and the
            // conversion error have to quote it word for word after their own lead.
            FileConverter().convert_string(*identifier_for_label(label), path);
            QFAIL("the conversion was expected to fail");
        } catch (const std::exception& e) {
            expected_error = QString::fromUtf8(e.what());
        }
        // A file that cannot be shown still becomes the input, so the Convert below runs on it and
        // fails with the same reason. The list is cleared so that the single dialog expected next
        // is the conversion's.
        if (!loads) {
            QCOMPARE(dialogs.shown.size(), 1);
            QCOMPARE(dialogs.shown[0].kind, u"warning"_s);
            QCOMPARE(dialogs.shown[0].title, u"Error"_s);
            QCOMPARE(dialogs.shown[0].text, u"Failed to load file: %1"_s.arg(expected_error));
            QCOMPARE(tab->input_file, path);
            dialogs.shown.clear();
        }
        QVERIFY(convert(*tab));
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].kind, u"critical"_s);
        QCOMPARE(dialogs.shown[0].title, u"Conversion Error"_s);
        QCOMPARE(dialogs.shown[0].text, u"Failed to convert: %1"_s.arg(expected_error));
        // The failure brings an error signal but no status of its own, so the text from the start
        // of the conversion is what stays on display.
        QCOMPARE(status(*tab), u"Starting conversion..."_s);
        QVERIFY(output(*tab).isEmpty());
        QVERIFY(!child<QPushButton>(*tab, u"save_btn"_s)->isEnabled());
        QVERIFY(child<QProgressBar>(*tab, u"progress_bar"_s)->isHidden());
    }

    void proposed_names_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("input_file");
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QString>("expected");

        // Split at the bars, with MSH as piece 0, the message type is piece 8: ORU^R01. In a
        // proposed name the ^ becomes an underscore, giving ORU_R01.
        const QString msh_oru = u"MSH|^~\\&|LAB|H|EHR|H|20240101||ORU^R01|7|P|2.5\nOBX|1|NM"_s;
        // The opened file names the output, not the ADT message in the editor: the folder and the
        // extension go, and blanks and dashes become underscores, so "lab results-final" turns
        // into lab_results_final. Target format, "Converted", time stamp and extension follow; %1
        // is filled with STAMP.
        QTest::newRow("opened file, spaces and dashes") << u"HL7 → JSON"_s << u"/data/in/lab results-final.hl7"_s
                                                        << ADT_A01 << u"lab_results_final_JSON_Converted_%1.json"_s;
        QTest::newRow("workbook under an import") << u"Excel → HL7"_s << u"/data/Book1.xlsx"_s << QString()
                                                  << u"Book1_HL7_Converted_%1.hl7"_s;
        // Only .txt is dropped from a.b-c.txt. The inner dot stays and the dash is replaced, which
        // leaves a.b_c.
        QTest::newRow("only the last extension goes") << u"HL7 → CSV"_s << u"/data/a.b-c.txt"_s << QString()
                                                      << u"a.b_c_CSV_Converted_%1.csv"_s;
        QTest::newRow("pasted, MSH-9") << u"HL7 → XML"_s << QString() << msh_oru << u"ORU_R01_XML_Converted_%1.xml"_s;
        // A path in the temporary folder is treated like pasted text: its file name is ignored and
        // the message type from the editor is used.
        QTest::newRow("file in the temporary folder names by MSH-9")
            << u"HL7 → XML"_s << QDir::tempPath() + u"/tolvane_x.txt"_s << msh_oru
            << u"ORU_R01_XML_Converted_%1.xml"_s;
        // The indented "MSH|x" does not count as the header line. If it did, the search would end
        // there, as the row on a short MSH line shows, and ADT_A04 would not be found.
        QTest::newRow("pasted, MSH after other lines") << u"HL7 → PDF"_s << QString()
                                                       << u"EVN|A01\n  MSH|x\nMSH|^~\\&|a|b|c|d|e|f|ADT^A04"_s
                                                       << u"ADT_A04_PDF_Converted_%1.pdf"_s;
        QTest::newRow("pasted, no MSH") << u"HL7 → CSV"_s << QString() << u"PID|1||2"_s
                                        << u"HL7_Message_CSV_Converted_%1.csv"_s;
        // Here piece 8 exists but is empty, which yields "Message", whereas a text with no usable
        // MSH line yields "HL7_Message".
        QTest::newRow("empty MSH-9") << u"HL7 → Excel"_s << QString() << u"MSH|^~\\&|a|b|c|d|e|f||1|P|2.5"_s
                                     << u"Message_Excel_Converted_%1.xlsx"_s;
        // The first MSH line has only three pieces. The search stops at it instead of going on to
        // the second line, so its ADT^A01 is not used.
        QTest::newRow("short MSH line ends the search") << u"HL7 → JSON"_s << QString()
                                                        << u"MSH|^~\\&|a\nMSH|^~\\&|a|b|c|d|e|f|ADT^A01"_s
                                                        << u"HL7_Message_JSON_Converted_%1.json"_s;
        QTest::newRow("empty editor") << u"HL7 → JSON"_s << QString() << QString()
                                      << u"HL7_Message_JSON_Converted_%1.json"_s;
    }

    void proposed_names()
    {
        QFETCH(QString, label);
        QFETCH(QString, input_file);
        QFETCH(QString, editor);
        QFETCH(QString, expected);
        ScriptedDialogs dialogs;
        std::unique_ptr<ConverterTab> tab(new_tab(dialogs));
        // Chosen first because switching the conversion empties the editor and the input file. The
        // combo box stays on JSON for every row, so the proposed name has to follow the label
        // passed in and not the current choice.
        choose(*tab, u"HL7 → JSON"_s);
        paste(*tab, editor);
        // Set directly, without opening anything: the name is derived from the path alone, so the
        // paths in the rows need not exist.
        tab->input_file = input_file;
        QCOMPARE(tab->generate_filename(label, extension_for_label(label)), expected.arg(STAMP));
    }

    void save_dialog_and_text_result()
    {
        ScriptedDialogs dialogs;
        std::unique_ptr<ConverterTab> tab(new_tab(dialogs));
        auto* save = child<QPushButton>(*tab, u"save_btn"_s);
        // Called directly because the button is disabled until there is a result, and click() does
        // nothing on a disabled button.
        tab->save_output(); // nothing converted yet
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].kind, u"warning"_s);
        QCOMPARE(dialogs.shown[0].title, u"Error"_s);
        QCOMPARE(dialogs.shown[0].text, u"No content to save. Please convert first."_s);
        dialogs.shown.clear();

        choose(*tab, u"HL7 → JSON"_s);
        paste(*tab, ADT_A01);
        QVERIFY(convert(*tab));

        save->click(); // cancelled
        QCOMPARE(dialogs.asked.last().kind, u"save"_s);
        QCOMPARE(dialogs.asked.last().caption, u"Save JSON File"_s);
        QCOMPARE(dialogs.asked.last().dir, u"ADT_A01_JSON_Converted_%1.json"_s.arg(STAMP));
        QCOMPARE(dialogs.asked.last().filter, u"JSON Files (*.json);;All Files (*.*)"_s);
        QVERIFY(dialogs.shown.isEmpty());
        // Neither a cancelled dialog nor, further down, a failed write uses up the result: it can
        // still be saved, and the status does not change.
        QVERIFY(save->isEnabled());

        const QString missing = dir.filePath(u"no such folder/out.json"_s);
        dialogs.paths.enqueue(missing);
        save->click();
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].kind, u"critical"_s);
        QCOMPARE(dialogs.shown[0].title, u"Error"_s);
        QVERIFY2(dialogs.shown[0].text.startsWith(u"Failed to save file: "_s), qPrintable(dialogs.shown[0].text));
        QVERIFY(save->isEnabled());
        QCOMPARE(status(*tab), COMPLETE);
        dialogs.shown.clear();

        const QString target = dir.filePath(u"out.json"_s);
        dialogs.paths.enqueue(target);
        save->click();
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].kind, u"information"_s);
        QCOMPARE(dialogs.shown[0].title, u"Success"_s);
        QCOMPARE(dialogs.shown[0].text, u"File saved successfully!\nSaved to: %1"_s.arg(target));
        QCOMPARE(status(*tab), u"Saved: out.json"_s);
        // A successful save disables the button, but the text stays in the pane and in
        // converted_content, which the saved file is compared with.
        QVERIFY(!save->isEnabled());
        QCOMPARE(read_text_file(target), tab->converted_content);
        QVERIFY(!output(*tab).isEmpty());
    }

    void import_result_keeps_its_segment_separators()
    {
        const QString csv = write_file(dir.filePath(u"two.csv"_s), "Segment,Content\nMSH,MSH|^~\\&|A\nPID,PID|1\n");
        ScriptedDialogs dialogs;
        std::unique_ptr<ConverterTab> tab(new_tab(dialogs));
        choose(*tab, u"CSV → HL7"_s);
        open(*tab, dialogs, csv);
        QVERIFY(convert(*tab));
        const QString target = dir.filePath(u"two.hl7"_s);
        dialogs.paths.enqueue(target);
        child<QPushButton>(*tab, u"save_btn"_s)->click();
        // A file in the temporary folder is named by the editor's text, here the notice: no MSH line.
        QCOMPARE(dialogs.asked.last().dir, u"HL7_Message_HL7_Converted_%1.hl7"_s.arg(STAMP));
        // Compared as bytes so that no handling of line ends can hide a difference: the two
        // Content cells are joined by one \r, with nothing after the last.
        QCOMPARE(read_bytes(target), QByteArray("MSH|^~\\&|A\rPID|1"));
    }

    void documents_are_saved_not_summaries_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QByteArray>("signature");
        // An .xlsx workbook is a ZIP archive, which starts with these four bytes, and a PDF starts
        // with "%PDF-". A saved summary text would start with neither.
        QTest::newRow("workbook") << u"HL7 → Excel"_s << QByteArray("PK\x03\x04");
        QTest::newRow("PDF report") << u"HL7 → PDF"_s << QByteArray("%PDF-");
    }

    // The document is made from the input of the result shown, whatever the editor shows by then.
    void documents_are_saved_not_summaries()
    {
        QFETCH(QString, label);
        QFETCH(QByteArray, signature);
        ScriptedDialogs dialogs;
        std::unique_ptr<ConverterTab> tab(new_tab(dialogs));
        choose(*tab, label);
        paste(*tab, ADT_A01);
        QVERIFY(convert(*tab));
        const QString summary = tab->converted_content;
        // Kept for two checks: the file has to survive the editor's change, since saving still
        // needs it, and has to be gone after the next conversion.
        const QString pasted_file = tab->input_file;

        // A different patient name in the editor shows which text the saved document was made
        // from: Doe^John means the result's input, Other^Person the editor.
        QString other = ADT_A01;
        other.replace(u"Doe^John"_s, u"Other^Person"_s);
        paste(*tab, other);
        QVERIFY(QFile::exists(pasted_file)); // still behind the result shown

        const QString target = dir.filePath(u"document"_s + extension_for_label(label));
        dialogs.paths.enqueue(target);
        child<QPushButton>(*tab, u"save_btn"_s)->click();
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].kind, u"information"_s);
        const QByteArray saved = read_bytes(target);
        QVERIFY(saved.startsWith(signature));
        QVERIFY(!saved.contains(summary.toUtf8()));
        // The workbook can be read back by the engine, so its content is checked as well; for the
        // PDF only the signature and the absence of the summary are.
        if (label == u"HL7 → Excel") {
            const ImportResult back = FileConverter().excel_to_hl7_string(target);
            QVERIFY(back.has_message);
            QVERIFY(back.text.contains(u"Doe^John"_s));
            QVERIFY(!back.text.contains(u"Other^Person"_s));
        }
        QCOMPARE(output(*tab), summary);

        // A new result lets go of the pasted file.
        QVERIFY(convert(*tab));
        QVERIFY(!QFile::exists(pasted_file));
    }

    void highlighting_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected"); // per character: S segment, F field, Q quoted, . none

        // The bars around a field belong to its match, and matches cannot share one. "|1|" takes
        // the bar before the 2, so the 2 stays plain and the next match is "|3|". The bar after
        // PID has the field colour, which replaces the segment colour there.
        QTest::newRow("fields do not overlap") << u"PID|1|2|3|"_s << u"SSSFFF.FFF"_s;
        QTest::newRow("digits in a segment name") << u"PV1|1|I"_s << u"SSSFFF."_s;
        // A segment match includes the bar after the name. No field match starts at it here, so it
        // keeps the segment colour: four S, then a plain x.
        QTest::newRow("DG1") << u"DG1|x"_s << u"SSSS."_s;
        QTest::newRow("AL1") << u"AL1|x"_s << u"SSSS."_s;
        QTest::newRow("NK1") << u"NK1|x"_s << u"SSSS."_s;
        QTest::newRow("two digits") << u"Z01|x"_s << u"SSSS."_s;
        QTest::newRow("digit first") << u"1AB|x"_s << u"....."_s;
        QTest::newRow("lower case after the letter") << u"Pv1|x"_s << u"....."_s;
        QTest::newRow("four characters") << u"PV12|x"_s << u"......"_s;
        QTest::newRow("lower case name") << u"Pid|x"_s << u"....."_s;
        // "|2|" inside the quotes would be a field by itself, but the quoted run from the first
        // quotation mark to the last covers it.
        QTest::newRow("quoted run across bars") << u"NTE|1|\"a|2|b\"|"_s << u"SSSFFFQQQQQQQ."_s;
        QTest::newRow("quote wins over field") << u"OBX|\"|7|\"|9|"_s << u"SSSSQQQQQFFF"_s;
        // Without a closing mark there is no quoted run, so the mark and the a stay plain and
        // "|1|" is coloured as usual.
        QTest::newRow("unclosed quote") << u"ZZZ|\"a|1|"_s << u"SSSS..FFF"_s;
        // The blank in front keeps PID from being a segment name, and the later PID does not stand
        // at the start of the line. "|x|" gets no field colour either.
        QTest::newRow("segment only at the start") << u" PID|x|PID|"_s << u"..........."_s;
    }

    void highlighting()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QTextDocument document;
        document.documentLayout(); // a document tells of its changes once it has a layout
        HL7SyntaxHighlighter highlighter(&document);
        // The text is set after the highlighter is attached and the formats are read without an
        // event loop turn in between, so the colouring must be complete when setPlainText()
        // returns.
        document.setPlainText(u"MSH|x\n"_s + line);
        const QTextBlock block = document.lastBlock();
        const QList<QTextLayout::FormatRange> ranges = block.layout()->formats();
        QString actual;
        for (int i = 0; i < line.size(); ++i) {
            // Each character starts as plain, and where ranges overlap the last one in the list
            // decides. A colour or weight outside the three known pairs gives "?", which no
            // expected string contains, so it always fails.
            QChar code = u'.';
            for (const QTextLayout::FormatRange& range : ranges) {
                if (i < range.start || i >= range.start + range.length)
                    continue;
                const QColor colour = range.format.foreground().color();
                const bool bold = range.format.fontWeight() == QFont::Bold;
                if (colour == QColor(108, 92, 231) && bold)
                    code = u'S';
                else if (colour == QColor(255, 255, 255) && !bold)
                    code = u'F';
                else if (colour == QColor(97, 175, 239) && !bold)
                    code = u'Q';
                else
                    code = u'?';
            }
            actual += code;
        }
        QCOMPARE(actual, expected);
    }

    // A large file reaches the editor whole and coloured, through the turn-by-turn load.
    void large_file_is_loaded_whole()
    {
        // One header and 50000 further lines. Each of those has a no-break space and an accented
        // letter, which take two bytes each in UTF-8, so a wrongly split or decoded piece would
        // show in the comparison.
        QString text = u"MSH|^~\\&|A|B|C|D|20240101||ORU^R01|1|P|2.5"_s;
        for (int i = 0; i < 50000; ++i)
            text += u"\nOBX|%1|NM|\"x|y\"|%2\u00A0é"_s.arg(i).arg(i * 7);
        const QString path = write_file(dir.filePath(u"large.hl7"_s), text.toUtf8());
        ScriptedDialogs dialogs;
        std::unique_ptr<ConverterTab> tab(new_tab(dialogs));
        choose(*tab, u"HL7 → CSV"_s);
        // Done by hand instead of through open(), which returns only after the load: the case
        // needs to see that it is still pending right after the click.
        dialogs.paths.enqueue(path);
        child<QPushButton>(*tab, u"input_btn"_s)->click();
        QVERIFY(tab->input_pending());
        QTRY_VERIFY_WITH_TIMEOUT(!tab->input_pending(), 20000);
        auto* editor = child<QTextEdit>(*tab, u"input_text"_s);
        // toPlainText() would turn the no-break spaces into ordinary blanks. The raw text keeps
        // them but separates blocks with the paragraph separator, which is mapped back to \n here.
        QCOMPARE(editor->document()->toRawText().replace(QChar::ParagraphSeparator, u'\n'), text);
        QCOMPARE(status(*tab), u"Loaded: large.hl7"_s);
        QCOMPARE(editor->document()->defaultFont().family(), u"Consolas"_s);
        // Coloured as it is shown: the last line once the editor has scrolled to it.
        const QTextBlock last = editor->document()->lastBlock();
        // Colouring is tied to painting here, so the window must be on screen, the last line
        // scrolled into view, and the viewport painted at once with repaint(), before formats can
        // be expected on it.
        tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
        editor->verticalScrollBar()->setValue(editor->verticalScrollBar()->maximum());
        editor->viewport()->repaint();
        QVERIFY(!last.layout()->formats().isEmpty());
        QVERIFY(tab->highlighter);
        QCOMPARE(tab->highlighter->document(), editor->document());
        // Typing afterwards is coloured too, and can be undone.
        QTextCursor cursor(editor->document());
        // A new cursor stands at position 0, so this line becomes the first block, far from the
        // end to which the editor has scrolled.
        cursor.insertText(u"PID|1|\n"_s);
        QVERIFY(!editor->document()->firstBlock().layout()->formats().isEmpty());
        QVERIFY(editor->document()->isUndoAvailable());

        // Choosing another conversion while a load runs drops it.
        dialogs.paths.enqueue(path);
        child<QPushButton>(*tab, u"input_btn"_s)->click();
        QVERIFY(tab->input_pending());
        choose(*tab, u"HL7 → XML"_s);
        QVERIFY(!tab->input_pending());
        // Gives any step left over from the dropped load the chance to run. The editor has to stay
        // empty and the status has to stay that of a fresh start.
        QTest::qWait(50);
        QVERIFY(editor->toPlainText().isEmpty());
        QCOMPARE(status(*tab), READY);
    }

    // Closing the window while a conversion runs waits for it, then lets go of its thread and its file.
    void destroyed_during_a_conversion()
    {
        QString text = u"MSH|^~\\&|A|B|C|D|20240101||ORU^R01|1|P|2.5"_s;
        // The message has to be this long for the worker to be still running when it is checked
        // just after the click.
        for (int i = 0; i < 100000; ++i)
            text += u"\nOBX|%1|NM|2345-7^Glucose^LN||%2|mg/dL|70-99|N|||F"_s.arg(i).arg(i % 200);
        ScriptedDialogs dialogs;
        // Held by a plain pointer because the case destroys the tab itself, in the middle of the
        // conversion.
        auto* tab = new_tab(dialogs);
        choose(*tab, u"HL7 → JSON"_s);
        paste(*tab, text);
        child<QPushButton>(*tab, u"convert_btn"_s)->click();
        // A QPointer becomes null when its object is destroyed, so after the delete it can tell
        // whether the worker has gone too; a plain pointer could not.
        QPointer<ConversionWorker> worker = tab->worker;
        const QString temp = tab->input_file;
        QVERIFY(worker);
        QVERIFY(worker->isRunning());
        QVERIFY(!child<QPushButton>(*tab, u"convert_btn"_s)->isEnabled());
        QVERIFY(!child<QPushButton>(*tab, u"save_btn"_s)->isEnabled());
        // The tab was never shown, so isVisible() would be false for each of its children.
        // isVisibleTo(tab) tells whether the bar would appear along with the tab.
        QVERIFY(child<QProgressBar>(*tab, u"progress_bar"_s)->isVisibleTo(tab));
        delete tab;
        // Checked with no event loop turn after the delete, so the worker must be destroyed within
        // the tab's destructor and not be left to a later deleteLater().
        QVERIFY(!worker);
        QVERIFY(!QFile::exists(temp));
        QTest::qWait(50); // queued signals of the worker find no tab
        QVERIFY(dialogs.shown.isEmpty());
    }
};

// Starts an application object and runs the private slots in the order they are declared, each one
// with a matching _data slot once per row. The generated moc code is included after the class
// because Q_OBJECT is used in a source file here.
QTEST_MAIN(TestConverterTab)
#include "tst_converter_tab.moc"
