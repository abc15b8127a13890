/*
 * Works the segment editor tab the way a user does, through buttons, shortcuts and drops, and
 * checks the table, the preview, the message boxes and the exported bytes. For each test init()
 * builds a new folder and a new tab that is given `dialogs`, which answers file dialogs and
 * message boxes from queues and records them in `asked` and `shown`. Paths and answers must
 * therefore be queued before the click that needs them. SegmentDialog is a real modal dialog, so
 * answer_next_dialog must also come before its click. Some tests use SegmentDialog or SegmentList
 * without the tab.
 */
#include "ui/segment_editor_tab.h"
#include "ui/segment_table_model.h"
#include "ui/styles.h"

#include "scripted_dialogs.h"

#include <QApplication>
#include <QMimeData>
#include <QScrollBar>
#include <QStyleOptionFrame>
#include <QUrl>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The background expected in every cell of a row whose segment is named MSH. The fourth number is
// the alpha value, so the tint is mostly transparent.
const QColor MSH_TINT(108, 92, 231, 50);

// Fills and closes the SegmentDialog the tab is about to open, from inside the dialog's own event loop.
struct DialogAnswer
{
    // Stays false when no SegmentDialog was open as the timer fired, so a test can tell a dialog
    // that did not open from one that showed empty texts.
    bool seen = false;
    QString title;
    // The three texts as the dialog first showed them, read before any input is typed over them.
    QString name_shown;
    QString content_shown;
    QString desc_shown;
};

// The zero timer fires once the following click has entered the dialog's event loop, and it serves
// one dialog only. `inputs` holds name, content and description in that order and is copied into
// the lambda. `answer` is captured by reference, so it must outlive the click.
void answer_next_dialog(DialogAnswer& answer, std::optional<QStringList> inputs)
{
    QTimer::singleShot(0, qApp, [&answer, inputs] {
        auto* dialog = qobject_cast<SegmentDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        answer.seen = true;
        answer.title = dialog->windowTitle();
        auto* name = dialog->findChild<QLineEdit*>(u"name_input"_s);
        auto* content = dialog->findChild<QTextEdit*>(u"content_input"_s);
        auto* desc = dialog->findChild<QLineEdit*>(u"desc_input"_s);
        answer.name_shown = name->text();
        answer.content_shown = content->toPlainText();
        answer.desc_shown = desc->text();
        // No list at all means Cancel. A list of three empty strings is still typed in and
        // accepted.
        if (!inputs) {
            dialog->reject();
            return;
        }
        name->setText(inputs->at(0));
        content->setPlainText(inputs->at(1));
        desc->setText(inputs->at(2));
        dialog->accept();
    });
}

} // namespace

class TestSegmentEditorTab : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around every test function and, for tests with data,
    // around every row, so no row sees the segments of another.
    void init();
    void cleanup();

    void dialog_records_data();
    void dialog_records();
    void dialog_edit_mode_shows_record();

    void load_data();
    void load();
    void load_failure_keeps_previous_data();
    void load_failure_keeps_previous();
    void content_cut_data();
    void content_cut();
    void msh_tint_data();
    void msh_tint();

    void add_goes_last_whatever_is_selected();
    void edit_and_delete_act_on_first_selected_row();
    void cancel_changes_nothing();
    void warnings_data();
    void warnings();

    void export_writes_contents_joined_by_cr();
    void export_failure();
    void html_looking_path_shown_as_it_stands();

    void loaded_records_are_the_parsers_data();
    void loaded_records_are_the_parsers();
    void added_or_edited_row_selected_and_in_view();
    void dropped_file_loads_data();
    void dropped_file_loads();
    void shortcuts();
    void large_message_previewed_through_a_window();
    void name_placeholder_shown_whole();

private:
    QString write_file(const QString& name, const QByteArray& bytes);
    void load_file(const QString& path);
    QStringList table_column(int column) const;
    QString preview() const;
    QPushButton* button(const QString& name) const { return tab->findChild<QPushButton*>(name); }

    std::unique_ptr<QTemporaryDir> folder; // a fresh one for each test
    // One object serves the whole run, so init() has to empty its four lists before each test.
    ScriptedDialogs dialogs;
    // Created without a parent, so the test owns it and cleanup() deletes it.
    SegmentEditorTab* tab = nullptr;
    // A child of the tab, looked up again by each init(), so it may be used only between init()
    // and cleanup().
    QTableView* table = nullptr;
    int rows() const { return table->model()->rowCount(); }
    // Reads from the model rather than the screen, so it also works for rows that are scrolled out
    // of view.
    QVariant cell_data(int row, int column, int role = Qt::DisplayRole) const
    {
        return table->model()->index(row, column).data(role);
    }
};

void TestSegmentEditorTab::init()
{
    // Assigning a new object destroys the old QTemporaryDir, which removes the previous test's
    // folder and files from disk.
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    dialogs.shown.clear();
    dialogs.asked.clear();
    dialogs.paths.clear();
    dialogs.answers.clear();
    tab = new SegmentEditorTab(nullptr, &dialogs);
    tab->show();
    table = tab->findChild<QTableView*>(u"segment_table"_s);
    // When a check in init() fails, Qt Test does not run the test function, so the tests can use
    // `table` and the preview without checking them again.
    QVERIFY(table);
    QVERIFY(tab->findChild<QPlainTextEdit*>(u"preview_text"_s));
}

void TestSegmentEditorTab::cleanup()
{
    delete tab;
    tab = nullptr;
}

QString TestSegmentEditorTab::write_file(const QString& name, const QByteArray& bytes)
{
    const QString path = folder->filePath(name);
    // A name may contain "/", in which case its folders have to exist before the file can be
    // opened.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // QVERIFY returns without a value on failure, so it cannot be used in a function that returns
    // a string. Stopping the run keeps a missing fixture from showing up as a puzzling failure
    // later.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the fixture %s", qPrintable(path));
    return path;
}

// Loads through the real button: the queued path is what the open dialog will return. Each call
// also adds one message box to `dialogs.shown`, success or error, which the tests include in their
// counts.
void TestSegmentEditorTab::load_file(const QString& path)
{
    dialogs.paths.enqueue(path);
    button(u"load_btn"_s)->click();
}

// Gives the texts as displayed, so for column 1 long contents come back cut.
QStringList TestSegmentEditorTab::table_column(int column) const
{
    QStringList texts;
    for (int row = 0; row < rows(); ++row)
        texts.append(cell_data(row, column).toString());
    return texts;
}

// For a message past the preview's limit this is only the part in view, not the whole message.
QString TestSegmentEditorTab::preview() const
{
    return tab->findChild<QPlainTextEdit*>(u"preview_text"_s)->toPlainText();
}

void TestSegmentEditorTab::dialog_records_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QStringList>("record");

    QTest::newRow("as typed") << QStringList{u"PID"_s, u"PID|1||123"_s, u"Patient"_s}
                              << QStringList{u"PID"_s, u"PID|1||123"_s, u"Patient"_s};
    // The ends are trimmed of Unicode whitespace as well: the description loses a no-break space
    // in front and an ideographic space behind.
    QTest::newRow("whitespace and blank lines trimmed, inner line break kept")
        << QStringList{u"  PID\t"_s, u"\n  PID|1\nPID|2  \n\n"_s, u"\u00A0desc\u3000"_s}
        << QStringList{u"PID"_s, u"PID|1\nPID|2"_s, u"desc"_s};
    // Inside the content a no-break space and a line separator are characters of the segment, kept as they are.
    QTest::newRow("no-break space and line separator kept")
        << QStringList{u"PID"_s, u"PID|1||Doe\u00A0John\u2028Jr"_s, u""_s}
        << QStringList{u"PID"_s, u"PID|1||Doe\u00A0John\u2028Jr"_s, u""_s};
    // Content made only of blanks and line breaks is trimmed to nothing, and the record is still
    // accepted.
    QTest::newRow("all empty") << QStringList{u""_s, u" \n "_s, u""_s} << QStringList{u""_s, u""_s, u""_s};
}

void TestSegmentEditorTab::dialog_records()
{
    QFETCH(QStringList, typed);
    QFETCH(QStringList, record);

    SegmentDialog dialog;
    QCOMPARE(dialog.windowTitle(), u"Add Segment"_s);
    auto* name = dialog.findChild<QLineEdit*>(u"name_input"_s);
    auto* content = dialog.findChild<QTextEdit*>(u"content_input"_s);
    auto* desc = dialog.findChild<QLineEdit*>(u"desc_input"_s);
    QVERIFY(name && content && desc);
    QVERIFY(name->text().isEmpty() && content->toPlainText().isEmpty() && desc->text().isEmpty());
    name->setText(typed[0]);
    content->setPlainText(typed[1]);
    desc->setText(typed[2]);
    // accept() is called directly, without exec(), so the result can be read with no event loop
    // running.
    dialog.accept();

    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The empty braces are the record's fields, which the dialog does not fill in. The extra
    // parentheses keep the macro from splitting its argument at the commas.
    QCOMPARE(dialog.get_segment_data(), (SegmentRecord{record[0], record[1], {}, record[2]}));
}

void TestSegmentEditorTab::dialog_edit_mode_shows_record()
{
    const SegmentRecord parsed = HL7Parser().parse_segment(u"PID|1||123"_s);
    // Makes sure there are fields to lose; otherwise the check further down that they are dropped
    // would prove nothing.
    QVERIFY(!parsed.fields.isEmpty());
    SegmentDialog dialog(nullptr, parsed);
    QCOMPARE(dialog.windowTitle(), u"Edit Segment"_s);
    QCOMPARE(dialog.findChild<QLineEdit*>(u"name_input"_s)->text(), u"PID"_s);
    QCOMPARE(dialog.findChild<QTextEdit*>(u"content_input"_s)->toPlainText(), u"PID|1||123"_s);
    QCOMPARE(dialog.findChild<QLineEdit*>(u"desc_input"_s)->text(), u"Patient Identification"_s);
    // Unchanged, the record keeps its three texts and loses its fields.
    QCOMPARE(dialog.get_segment_data(), (SegmentRecord{parsed.name, parsed.content, {}, parsed.description}));

    // A record given is edited even when all its texts are empty.
    QCOMPARE(SegmentDialog(nullptr, SegmentRecord{}).windowTitle(), u"Edit Segment"_s);
}

void TestSegmentEditorTab::load_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("descriptions");
    QTest::addColumn<QString>("shown");

    // Mixes LF and CR LF and ends with a line break, which must not add a fourth segment. ZZ1 has
    // no known description, so its cell is empty.
    QTest::newRow("three lines") << QByteArray("MSH|^~\\&|LAB\nPID|1||123\r\nZZ1|x\n")
                                 << QStringList{u"MSH"_s, u"PID"_s, u"ZZ1"_s}
                                 << QStringList{u"Message Header"_s, u"Patient Identification"_s, u""_s}
                                 << u"MSH|^~\\&|LAB\nPID|1||123\nZZ1|x"_s;
    // A file without segments is not an error: the box still reports success, with a count of 0.
    QTest::newRow("only blank lines") << QByteArray("\n   \n\r\n\t\n") << QStringList() << QStringList()
                                      << QString();
    // A lone CR separates segments too, and the preview shows a line break in its place.
    QTest::newRow("CR separated file") << QByteArray("MSH|a\rPID|b") << QStringList{u"MSH"_s, u"PID"_s}
                                       << QStringList{u"Message Header"_s, u"Patient Identification"_s}
                                       << u"MSH|a\nPID|b"_s;
    // Tags must appear as typed in both the table and the preview. The name is whatever stands
    // before the first separator, even markup.
    QTest::newRow("content that looks like HTML") << QByteArray("<b>x</b>|1\nPID|<i>y</i>")
                                                  << QStringList{u"<b>x</b>"_s, u"PID"_s}
                                                  << QStringList{u""_s, u"Patient Identification"_s}
                                                  << u"<b>x</b>|1\nPID|<i>y</i>"_s;
}

void TestSegmentEditorTab::load()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, names);
    QFETCH(QStringList, descriptions);
    QFETCH(QString, shown);

    const QString path = write_file(u"message.hl7"_s, bytes);
    load_file(path);

    QCOMPARE(dialogs.asked.size(), 1);
    QCOMPARE(dialogs.asked[0].kind, u"open"_s);
    QCOMPARE(dialogs.asked[0].caption, u"Select HL7 File"_s);
    QCOMPARE(dialogs.asked[0].dir, QString());
    QCOMPARE(dialogs.asked[0].filter, u"HL7 Files (*.hl7 *.txt);;All Files (*.*)"_s);
    QCOMPARE(dialogs.shown.size(), 1);
    QCOMPARE(dialogs.shown[0].kind, u"information"_s);
    QCOMPARE(dialogs.shown[0].title, u"Success"_s);
    QCOMPARE(dialogs.shown[0].text, u"Loaded %1 segments from %2"_s.arg(names.size()).arg(path));

    QCOMPARE(rows(), names.size());
    // The resize mode is checked after the load, and also for a file that gave no rows.
    for (int column = 0; column < 3; ++column)
        QCOMPARE(table->horizontalHeader()->sectionResizeMode(column), QHeaderView::ResizeToContents);
    QCOMPARE(table_column(0), names);
    // Descriptions come from the segment's name at load time; the file itself holds none.
    QCOMPARE(table_column(2), descriptions);
    // Every segment on a line of its own, shown as plain text.
    QCOMPARE(preview(), shown);
}

void TestSegmentEditorTab::load_failure_keeps_previous_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("cause");

    // The byte 0xfc is ü in Latin-1 but cannot occur in valid UTF-8, so decoding the file has to
    // fail.
    QTest::newRow("not UTF-8") << u"latin1.hl7"_s << QByteArray("MSH|a\nPID|M\xfcller\n") << u"UTF-8"_s;
    // Empty bytes tell the test not to write the file, so the load meets a path that does not
    // exist.
    QTest::newRow("missing file") << u"missing.hl7"_s << QByteArray() << u"missing.hl7"_s;
}

void TestSegmentEditorTab::load_failure_keeps_previous()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, cause);

    // A good message is loaded first, so there is something that the failed load could wrongly
    // replace.
    load_file(write_file(u"good.hl7"_s, "MSH|^~\\&|A\nPID|1\n"));
    const QString path = bytes.isEmpty() ? folder->filePath(name) : write_file(name, bytes);
    load_file(path);

    QCOMPARE(dialogs.shown.size(), 2);
    QCOMPARE(dialogs.shown[1].kind, u"critical"_s);
    QCOMPARE(dialogs.shown[1].title, u"Error"_s);
    QVERIFY2(dialogs.shown[1].text.startsWith(u"Failed to load file: "_s), qPrintable(dialogs.shown[1].text));
    // The text after the prefix has to say what went wrong: the encoding for one row, the file's
    // name for the other.
    QVERIFY2(dialogs.shown[1].text.contains(cause), qPrintable(dialogs.shown[1].text));
    QCOMPARE(table_column(0), (QStringList{u"MSH"_s, u"PID"_s}));
    QCOMPARE(preview(), u"MSH|^~\\&|A\nPID|1"_s);

    // The segments kept are the ones exported.
    const QString exported = folder->filePath(u"out.hl7"_s);
    dialogs.paths.enqueue(exported);
    button(u"export_btn"_s)->click();
    QFile file(exported);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("MSH|^~\\&|A\rPID|1"));
}

void TestSegmentEditorTab::content_cut_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("cell");

    const QString a49(49, u'a');
    const QString smile = u"\U0001F600"_s; // two UTF-16 units, one character
    QTest::newRow("50 characters shown whole") << QString(50, u'a') << QString(50, u'a');
    QTest::newRow("51 characters cut to 50") << QString(51, u'a') << QString(50, u'a') + u"..."_s;
    // 49 letters and one emoji are 50 characters but 51 UTF-16 units, so a limit applied to
    // QString::size() would wrongly cut this text.
    QTest::newRow("pair as 50th character, 50 in all") << a49 + smile << a49 + smile;
    // The cut comes after the whole pair. Cutting at 50 units would leave half a surrogate pair in
    // the cell.
    QTest::newRow("pair as 50th character, 51 in all") << a49 + smile + u"b"_s << a49 + smile + u"..."_s;
    QTest::newRow("pair as 51st character") << QString(50, u'a') + smile << QString(50, u'a') + u"..."_s;
    // 100 UTF-16 units, yet still 50 characters, so nothing is cut.
    QTest::newRow("50 pairs shown whole") << smile.repeated(50) << smile.repeated(50);
    QTest::newRow("51 pairs cut to 50") << smile.repeated(51) << smile.repeated(50) + u"..."_s;
}

void TestSegmentEditorTab::content_cut()
{
    QFETCH(QString, content);
    QFETCH(QString, cell);

    load_file(write_file(u"long.hl7"_s, content.toUtf8()));
    QCOMPARE(rows(), 1);
    QCOMPARE(cell_data(0, 1).toString(), cell);
    // Only the table cell is shortened; the record and the preview keep the full content.
    QCOMPARE(preview(), content); // the preview shows it whole
}

void TestSegmentEditorTab::msh_tint_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("tinted");

    QTest::newRow("MSH") << u"MSH|^~\\&|A"_s << true;
    QTest::newRow("MSH without separator") << u"MSH"_s << true;
    // The name has to match exactly: lower case, a longer name or a leading space each leave the
    // row without a tint.
    QTest::newRow("lower case msh") << u"msh|^~\\&|A"_s << false;
    QTest::newRow("MSHX") << u"MSHX|1"_s << false;
    QTest::newRow("leading space") << u" MSH|1"_s << false;
    QTest::newRow("PID") << u"PID|1"_s << false;
}

void TestSegmentEditorTab::msh_tint()
{
    QFETCH(QString, line);
    QFETCH(bool, tinted);

    // After a first line, since the parser trims the message's ends.
    load_file(write_file(u"tint.hl7"_s, "EVN|1\n" + line.toUtf8()));
    QCOMPARE(rows(), 2);
    // The EVN row is the control. An untinted cell returns no brush at all rather than a
    // transparent one, so the table's own background applies.
    QVERIFY(!cell_data(0, 0, Qt::BackgroundRole).isValid());
    for (int column = 0; column < 3; ++column) {
        const QVariant background = cell_data(1, column, Qt::BackgroundRole);
        if (tinted)
            QCOMPARE(background.value<QBrush>().color(), MSH_TINT);
        else
            QVERIFY(!background.isValid());
    }
}

void TestSegmentEditorTab::add_goes_last_whatever_is_selected()
{
    load_file(write_file(u"three.hl7"_s, "MSH|^~\\&|A\nPID|1\nOBX|1\n"));
    // A row in the middle is selected to show that adding ignores the selection and appends.
    table->selectRow(1);

    DialogAnswer answer;
    // The dialog trims the name to MSH, which is why the new row gets the tint. The empty
    // description stays empty; it is not looked up from the name as it is on loading.
    answer_next_dialog(answer, QStringList{u" MSH "_s, u"MSH|x"_s, u""_s});
    button(u"add_btn"_s)->click();

    QVERIFY(answer.seen);
    QCOMPARE(answer.title, u"Add Segment"_s);
    QCOMPARE(table_column(0), (QStringList{u"MSH"_s, u"PID"_s, u"OBX"_s, u"MSH"_s}));
    QCOMPARE(table_column(2), (QStringList{u"Message Header"_s, u"Patient Identification"_s,
                                           u"Observation/Result"_s, u""_s}));
    QCOMPARE(preview(), u"MSH|^~\\&|A\nPID|1\nOBX|1\nMSH|x"_s);
    QCOMPARE(cell_data(3, 1, Qt::BackgroundRole).value<QBrush>().color(), MSH_TINT);
    QCOMPARE(dialogs.shown.size(), 1); // the load's box only

    // Nothing is checked: an empty record goes in as it is.
    answer_next_dialog(answer, QStringList{u""_s, u""_s, u""_s});
    button(u"add_btn"_s)->click();
    QCOMPARE(rows(), 5);
    QCOMPARE(cell_data(4, 0).toString(), QString());
    // The empty fifth record still takes a line of its own, hence the line break at the end.
    QCOMPARE(preview(), u"MSH|^~\\&|A\nPID|1\nOBX|1\nMSH|x\n"_s);
}

void TestSegmentEditorTab::edit_and_delete_act_on_first_selected_row()
{
    load_file(write_file(u"four.hl7"_s, "MSH|^~\\&|A\nPID|1\nOBX|1\nOBX|2\n"));
    // Row 2 selected first, then row 0 added to the selection: the first selected item is in row 2.
    table->selectRow(2);
    // Select without Clear adds row 0 to the selection and keeps row 2 as the earlier part of it.
    table->selectionModel()->select(table->model()->index(0, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Two rows of three columns give six indexes, listed in the order of selection rather than
    // from top to bottom. That order decides which row the buttons act on.
    QCOMPARE(table->selectionModel()->selectedIndexes().size(), 6);
    QCOMPARE(table->selectionModel()->selectedIndexes().first().row(), 2);

    DialogAnswer answer;
    answer_next_dialog(answer, QStringList{u"NTE"_s, u"NTE|1|first line\nsecond line"_s, u"Notes"_s});
    button(u"edit_btn"_s)->click();
    QVERIFY(answer.seen);
    QCOMPARE(answer.title, u"Edit Segment"_s);
    QCOMPARE(answer.name_shown, u"OBX"_s);
    QCOMPARE(answer.content_shown, u"OBX|1"_s);
    QCOMPARE(answer.desc_shown, u"Observation/Result"_s);
    // The edited record is replaced in row 2 and no row is added. The second OBX is untouched
    // although it has the same name.
    QCOMPARE(table_column(0), (QStringList{u"MSH"_s, u"PID"_s, u"NTE"_s, u"OBX"_s}));
    QCOMPARE(table_column(2), (QStringList{u"Message Header"_s, u"Patient Identification"_s, u"Notes"_s,
                                           u"Observation/Result"_s}));
    // The typed content has two lines but remains one record, so the preview has five lines for
    // four rows.
    QCOMPARE(preview(), u"MSH|^~\\&|A\nPID|1\nNTE|1|first line\nsecond line\nOBX|2"_s);

    table->clearSelection();
    // The same order for deleting: row 3 is selected before row 1, so row 3 must go and the PID in
    // row 1 must stay.
    table->selectRow(3);
    table->selectionModel()->select(table->model()->index(1, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCOMPARE(table->selectionModel()->selectedIndexes().first().row(), 3);
    // The queued true is the Yes to the question. It has to be in the queue before the click,
    // since the tab asks during it.
    dialogs.answers.enqueue(true);
    button(u"delete_btn"_s)->click();
    QCOMPARE(dialogs.shown.size(), 2);
    QCOMPARE(dialogs.shown[1].kind, u"question"_s);
    QCOMPARE(dialogs.shown[1].title, u"Delete Segment"_s);
    QCOMPARE(dialogs.shown[1].text, u"Are you sure you want to delete segment 'OBX'?"_s);
    QCOMPARE(table_column(0), (QStringList{u"MSH"_s, u"PID"_s, u"NTE"_s}));
    QCOMPARE(preview(), u"MSH|^~\\&|A\nPID|1\nNTE|1|first line\nsecond line"_s);

    // The question names the record as it stands, whatever its content says.
    table->clearSelection();
    table->selectRow(2);
    button(u"delete_btn"_s)->click(); // unanswered: No
    QCOMPARE(dialogs.shown.last().text, u"Are you sure you want to delete segment 'NTE'?"_s);
    QCOMPARE(rows(), 3);
}

void TestSegmentEditorTab::cancel_changes_nothing()
{
    const QString path = write_file(u"three.hl7"_s, "MSH|^~\\&|A\nPID|1\nOBX|1\n");
    load_file(path);
    // The state before the cancelled actions, compared with the state after all of them at the
    // end.
    const QStringList names = table_column(0);
    const QStringList contents = table_column(1);
    const QString shown = preview();

    button(u"load_btn"_s)->click(); // no path queued: the open dialog is cancelled
    DialogAnswer added;
    answer_next_dialog(added, std::nullopt);
    button(u"add_btn"_s)->click();
    table->selectRow(1);
    DialogAnswer edited;
    answer_next_dialog(edited, std::nullopt);
    button(u"edit_btn"_s)->click();
    dialogs.answers.enqueue(false);
    button(u"delete_btn"_s)->click();
    button(u"export_btn"_s)->click(); // no path queued: the save dialog is cancelled

    // `seen` shows that both dialogs really opened and were cancelled; without it a dead button
    // would pass this test as well.
    QVERIFY(added.seen);
    QVERIFY(edited.seen);
    QCOMPARE(dialogs.shown.size(), 2); // the load's box and the delete question, nothing else
    QCOMPARE(dialogs.shown[1].kind, u"question"_s);
    // Three file dialogs were opened: the load that succeeded, the cancelled load and the
    // cancelled export.
    QCOMPARE(dialogs.asked.size(), 3);
    QCOMPARE(table_column(0), names);
    QCOMPARE(table_column(1), contents);
    QCOMPARE(preview(), shown);
    // The source file is still the only one in the folder, so the cancelled export wrote nothing.
    QCOMPARE(QDir(folder->path()).entryList(QDir::Files), QStringList{u"three.hl7"_s});
}

void TestSegmentEditorTab::warnings_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("button_name");
    QTest::addColumn<QString>("text");

    QTest::newRow("edit, nothing selected") << true << u"edit_btn"_s << u"Please select a segment to edit."_s;
    QTest::newRow("delete, nothing selected") << true << u"delete_btn"_s
                                              << u"Please select a segment to delete."_s;
    // With an empty table the same warning appears as when rows exist but none is selected.
    QTest::newRow("edit, empty table") << false << u"edit_btn"_s << u"Please select a segment to edit."_s;
    QTest::newRow("export, no segments") << false << u"export_btn"_s << u"No segments to export."_s;
}

void TestSegmentEditorTab::warnings()
{
    QFETCH(bool, loaded);
    QFETCH(QString, button_name);
    QFETCH(QString, text);

    if (loaded)
        load_file(write_file(u"two.hl7"_s, "MSH|a\nPID|b\n"));
    // Drops the box and the file dialog of the load, so that what is counted below comes from the
    // button alone.
    dialogs.shown.clear();
    dialogs.asked.clear();
    button(button_name)->click();

    QCOMPARE(dialogs.shown.size(), 1);
    QCOMPARE(dialogs.shown[0].kind, u"warning"_s);
    QCOMPARE(dialogs.shown[0].title, u"Warning"_s);
    QCOMPARE(dialogs.shown[0].text, text);
    QVERIFY(dialogs.asked.isEmpty()); // no dialog of any kind opened
    QCOMPARE(rows(), loaded ? 2 : 0);
}

void TestSegmentEditorTab::export_writes_contents_joined_by_cr()
{
    load_file(write_file(u"two.hl7"_s, "MSH|a\nPID|b\n"));
    const QString target = folder->filePath(u"message.hl7"_s);
    // The old content is longer than the 11 bytes of the export, so any of it left behind would
    // show up in the comparison.
    write_file(u"message.hl7"_s, "an older file that is replaced");
    dialogs.paths.enqueue(target);
    button(u"export_btn"_s)->click();

    // last() is used because the open dialog of the load is recorded first.
    QCOMPARE(dialogs.asked.last().kind, u"save"_s);
    QCOMPARE(dialogs.asked.last().caption, u"Export HL7 Message"_s);
    // The start folder given is just a file name, which the save dialog offers as its suggestion.
    QCOMPARE(dialogs.asked.last().dir, u"message.hl7"_s);
    QCOMPARE(dialogs.asked.last().filter, u"HL7 Files (*.hl7);;Text Files (*.txt)"_s);
    QCOMPARE(dialogs.shown.last().kind, u"information"_s);
    QCOMPARE(dialogs.shown.last().title, u"Success"_s);
    QCOMPARE(dialogs.shown.last().text, u"Message exported to: %1"_s.arg(target));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("MSH|a\rPID|b")); // 11 bytes, no final line end
    // The same QFile object is opened again after the second export, and open() fails on a file
    // that is still open.
    file.close();

    // A segment typed over two lines keeps its inner line break; non-ASCII text is written as UTF-8.
    DialogAnswer answer;
    answer_next_dialog(answer, QStringList{u"NTE"_s, u"NTE|1|Zürich\nline 2"_s, u""_s});
    button(u"add_btn"_s)->click();
    dialogs.paths.enqueue(target);
    button(u"export_btn"_s)->click();
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Segments are separated by CR while the typed break inside NTE stays LF, so the two remain
    // distinct in the file.
    QCOMPARE(file.readAll(), u"MSH|a\rPID|b\rNTE|1|Zürich\nline 2"_s.toUtf8());
}

void TestSegmentEditorTab::export_failure()
{
    load_file(write_file(u"two.hl7"_s, "MSH|a\nPID|b\n"));
    // The parent folder does not exist, so the file cannot be created.
    const QString target = folder->filePath(u"no such folder/message.hl7"_s);
    dialogs.paths.enqueue(target);
    button(u"export_btn"_s)->click();

    QCOMPARE(dialogs.shown.last().kind, u"critical"_s);
    QCOMPARE(dialogs.shown.last().title, u"Error"_s);
    QVERIFY2(dialogs.shown.last().text.startsWith(u"Failed to export: "_s), qPrintable(dialogs.shown.last().text));
    // Some cause must follow the prefix. Its wording is left open because it may come from the
    // system.
    QVERIFY(dialogs.shown.last().text.size() > u"Failed to export: "_s.size());
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(table_column(0), (QStringList{u"MSH"_s, u"PID"_s}));
}

void TestSegmentEditorTab::html_looking_path_shown_as_it_stands()
{
    // The file <b>x</b>.hl7: its "/" makes "<b>x<" a folder on this system; the path holds the name as typed.
    const QString path = write_file(u"<b>x</b>.hl7"_s, "MSH|a\n");
    // Confirms that the fixture's path still carries the markup, since otherwise the comparisons
    // below would test an ordinary name.
    QVERIFY(path.endsWith(u"<b>x</b>.hl7"_s));
    load_file(path);
    QCOMPARE(dialogs.shown.size(), 1);
    QCOMPARE(dialogs.shown[0].text, u"Loaded 1 segments from %1"_s.arg(path));

    // Exports over the file just loaded, so the same path with its tags appears in the success box
    // too.
    dialogs.paths.enqueue(path);
    button(u"export_btn"_s)->click();
    QCOMPARE(dialogs.shown.last().text, u"Message exported to: %1"_s.arg(path));
}

void TestSegmentEditorTab::loaded_records_are_the_parsers_data()
{
    // Only the input is given here. The expected records come from HL7Parser itself, so a row can
    // be added without working out its result.
    QTest::addColumn<QString>("message");

    QTest::newRow("LF") << u"MSH|^~\\&|A\nPID|1||123\nZZ1|x"_s;
    QTest::newRow("CR LF, blank and white lines") << u"\n \nMSH|a\r\n\r\n  \t\nPID|b\r\n\n"_s;
    QTest::newRow("inner whitespace kept") << u"MSH|a\n  PID|b  \n\u00A0OBX|1"_s;
    QTest::newRow("lone CR inside a line") << u"MSH|a\rPID|b\nOBX|1"_s;
    QTest::newRow("no separator, short names") << u"MSH\nA|1\n|x\nPV1|2"_s;
    QTest::newRow("only whitespace") << u" \n\t\r\n"_s;
    QTest::newRow("empty") << QString();
}

void TestSegmentEditorTab::loaded_records_are_the_parsers()
{
    QFETCH(QString, message);

    const HL7Parser parser;
    const std::vector<SegmentRecord> expected = parser.parse_message(message);
    SegmentList list;
    // Loading through SegmentList must give the same records as parse_message, including fields
    // and descriptions, because whole records are compared.
    list.load(message, parser);
    QCOMPARE(list.size(), qsizetype(expected.size()));
    qsizetype total = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        QCOMPARE(list.at(qsizetype(i)), expected[i]);
        QCOMPARE(list.name(qsizetype(i)), expected[i].name);
        total += expected[i].content.size();
    }
    // The size counts the contents alone, without the separators that joined() puts between them.
    QCOMPARE(list.content_size(), total);
    QCOMPARE(list.joined(), parser.to_string(expected));

    // Records put in by hand take their places among the loaded ones.
    if (expected.size() < 2)
        return;
    // With records A, B, C and the typed T, replace gives T B C, append gives T B C T and erase(1)
    // gives T C T. The size is the same as before, and C, once at index 2, is now at index 1. With
    // only A and B the result is T T, so there is no third record to compare.
    const SegmentRecord typed{u"NTE"_s, u"NTE|1|x"_s, {}, u""_s};
    list.replace(0, typed);
    list.append(typed);
    list.erase(1);
    QCOMPARE(list.size(), qsizetype(expected.size()));
    QCOMPARE(list.at(0), typed);
    QCOMPARE(list.at(list.size() - 1), typed);
    if (expected.size() > 2)
        QCOMPARE(list.at(1), expected[2]);
}

void TestSegmentEditorTab::added_or_edited_row_selected_and_in_view()
{
    // The header and 399 OBX lines fill rows 0 to 399, so the row added later is number 400 and
    // each OBX number equals its row.
    QByteArray bytes = "MSH|^~\\&|A";
    for (int i = 1; i < 400; ++i)
        bytes += "\nOBX|" + QByteArray::number(i);
    load_file(write_file(u"long.hl7"_s, bytes));
    // The view starts at the top, far from where the new row goes, so the row can be visible only
    // if the tab scrolls to it.
    table->scrollToTop();
    const QRect view = table->viewport()->rect();

    DialogAnswer answer;
    answer_next_dialog(answer, QStringList{u"NTE"_s, u"NTE|1|added"_s, u""_s});
    button(u"add_btn"_s)->click();
    QVERIFY(answer.seen);
    QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(table->selectionModel()->selectedRows().first().row(), 400);
    // visualRect is given in viewport coordinates, so touching the viewport's rectangle means that
    // at least part of the row is visible.
    QVERIFY(view.intersects(table->visualRect(table->model()->index(400, 0))));

    table->selectRow(200);
    // Scrolls row 200 out of view again before the edit, since selecting it may have brought it
    // in.
    table->scrollToBottom();
    answer_next_dialog(answer, QStringList{u"NTE"_s, u"NTE|2|edited"_s, u""_s});
    button(u"edit_btn"_s)->click();
    QCOMPARE(cell_data(200, 1).toString(), u"NTE|2|edited"_s);
    QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(table->selectionModel()->selectedRows().first().row(), 200);
    QVERIFY(view.intersects(table->visualRect(table->model()->index(200, 0))));
    // The line breaks on both sides show that the edited segment stands between its neighbours,
    // not at an end.
    QVERIFY(preview().contains(u"\nNTE|2|edited\n"_s));
}

void TestSegmentEditorTab::dropped_file_loads_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("on the table") << u"segment_table"_s;
    QTest::newRow("on the preview") << u"preview_text"_s;
}

void TestSegmentEditorTab::dropped_file_loads()
{
    QFETCH(QString, target);

    // QAbstractScrollArea is the common base of the table and the preview, so one test body serves
    // both targets.
    auto* view = tab->findChild<QAbstractScrollArea*>(target);
    QVERIFY(view);
    const QString path = write_file(u"dropped.hl7"_s, "MSH|a\nPID|b\n");
    // Plays a drag and drop as Qt delivers it, to the viewport: first the enter event and, only if
    // that is accepted, the drop. It returns whether the files were taken. The mime data lives on
    // the stack, which is enough because sendEvent returns after the event is handled.
    const auto drop = [view](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = view->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &dropped);
        return dropped.isAccepted();
    };

    // Two files at once, or something that is not a local file, are not taken.
    QVERIFY(!drop({QUrl::fromLocalFile(path), QUrl::fromLocalFile(path)}));
    QVERIFY(!drop({QUrl(u"https://example.org/message.hl7"_s)}));
    QVERIFY(drop({QUrl::fromLocalFile(path)}));
    // The load may come after the drop event has returned, so the check waits for its box. A count
    // of one also shows that the two refused drops loaded nothing.
    QTRY_COMPARE(dialogs.shown.size(), 1);
    QVERIFY(dialogs.asked.isEmpty()); // no file dialog: the drop chose the file
    QCOMPARE(dialogs.shown[0].text, u"Loaded 2 segments from %1"_s.arg(path));
    QCOMPARE(table_column(0), (QStringList{u"MSH"_s, u"PID"_s}));
    QCOMPARE(preview(), u"MSH|a\nPID|b"_s);

    // A file that cannot be read is reported as a load from the dialog is.
    QVERIFY(drop({QUrl::fromLocalFile(folder->filePath(u"missing.hl7"_s))}));
    QTRY_COMPARE(dialogs.shown.size(), 2);
    QCOMPARE(dialogs.shown[1].kind, u"critical"_s);
    // The failed load leaves the two segments of the earlier drop in the table.
    QCOMPARE(table_column(0), (QStringList{u"MSH"_s, u"PID"_s}));
}

void TestSegmentEditorTab::shortcuts()
{
    QVERIFY(QTest::qWaitForWindowExposed(tab));
    tab->activateWindow();
    // Shortcuts work only in the active window, so the test waits for activation before any key is
    // sent.
    QVERIFY(QTest::qWaitForWindowActive(tab));
    QCOMPARE(button(u"load_btn"_s)->shortcut(), QKeySequence(u"Ctrl+O"_s));
    QCOMPARE(button(u"export_btn"_s)->shortcut(), QKeySequence(u"Ctrl+S"_s));
    QVERIFY(button(u"load_btn"_s)->toolTip().contains(QKeySequence(u"Ctrl+O"_s).toString(QKeySequence::NativeText)));
    QVERIFY(button(u"export_btn"_s)->toolTip().contains(QKeySequence(u"Ctrl+S"_s).toString(QKeySequence::NativeText)));

    dialogs.paths.enqueue(write_file(u"keys.hl7"_s, "MSH|a\n"));
    // The key goes to the window, not to the button, so the shortcut itself has to find the
    // button. The path was queued beforehand because the click asks for it.
    QTest::keyClick(tab->windowHandle(), Qt::Key_O, Qt::ControlModifier);
    QTRY_COMPARE(dialogs.asked.size(), 1); // a shortcut clicks its button as a short animation
    QTRY_COMPARE(dialogs.shown.size(), 1);
    QCOMPARE(dialogs.asked[0].caption, u"Select HL7 File"_s);
    QCOMPARE(rows(), 1);
    // No path is queued this time, so the save dialog is recorded and then cancelled, and nothing
    // is written.
    QTest::keyClick(tab->windowHandle(), Qt::Key_S, Qt::ControlModifier);
    QTRY_COMPARE(dialogs.asked.size(), 2);
    QCOMPARE(dialogs.asked[1].caption, u"Export HL7 Message"_s);
}

void TestSegmentEditorTab::large_message_previewed_through_a_window()
{
    auto* shown = tab->findChild<MessagePreview*>(u"preview_text"_s);
    QVERIFY(shown);
    // Set before the load, because the load decides between the whole text and a window. About
    // 2000 lines of five or more characters are well past 1000.
    shown->whole_text_limit = 1000; // the 100 MB case in small
    QByteArray bytes = "MSH|^~\\&|A";
    for (int i = 1; i < 2000; ++i)
        bytes += "\nOBX|" + QByteArray::number(i);
    load_file(write_file(u"large.hl7"_s, bytes));
    QVERIFY(shown->windowed());
    QScrollBar* bar = shown->segment_scroll_bar();
    QVERIFY(bar->isVisible());
    // The bar counts segments, not pixels or text lines: 2000 segments give positions 0 to 1999.
    QCOMPARE(bar->maximum(), 1999);
    QVERIFY(preview().startsWith(u"MSH|^~\\&|A\nOBX|1\nOBX|2\n"_s));
    QVERIFY(preview().count(u'\n') < 100); // what is in view, not the whole message

    bar->setValue(1500);
    // The first line in view is the segment at the bar's value. The header is segment 0, so
    // segment 1500 is OBX|1500.
    QVERIFY(preview().startsWith(u"OBX|1500\nOBX|1501\n"_s));
    QCOMPARE(shown->first_segment(), 1500);
    // The keys have to move the window over the segments, because the text held by the widget is
    // only the part in view.
    QTest::keyClick(shown, Qt::Key_Down);
    QCOMPARE(shown->first_segment(), 1501);
    QTest::keyClick(shown, Qt::Key_End, Qt::ControlModifier);
    QVERIFY(preview().startsWith(u"OBX|1999"_s));

    // An edit shows at once, and the preview goes to the segment edited.
    table->selectRow(700);
    DialogAnswer answer;
    // The two-line content still counts as one segment, so the line after it is OBX|701, the
    // record of row 701.
    answer_next_dialog(answer, QStringList{u"NTE"_s, u"NTE|1|two\nlines"_s, u""_s});
    button(u"edit_btn"_s)->click();
    QVERIFY(preview().startsWith(u"NTE|1|two\nlines\nOBX|701\n"_s));

    // A small message is shown whole again.
    load_file(write_file(u"small.hl7"_s, "MSH|a\nPID|b\n"));
    // The 11 characters of this message are below the limit, so the preview must leave windowed
    // mode and hide its bar by itself.
    QVERIFY(!shown->windowed());
    QVERIFY(!bar->isVisible());
    QCOMPARE(preview(), u"MSH|a\nPID|b"_s);
}

void TestSegmentEditorTab::name_placeholder_shown_whole()
{
    // The dialog inherits the style sheet from this parent, so the padding and font measured are
    // those of the themed program.
    QWidget themed;
    themed.setStyleSheet(MODERN_STYLE);
    SegmentDialog dialog(&themed);
    dialog.show();
    // The widths are final only once the dialog has been shown and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* name = dialog.findChild<QLineEdit*>(u"name_input"_s);
    // QLineEdit::initStyleOption is protected, so the option is filled by hand with what the style
    // needs to work out the contents rectangle.
    QStyleOptionFrame option;
    option.initFrom(name);
    option.lineWidth = name->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, name);
    const QRect text_area = name->style()->subElementRect(QStyle::SE_LineEditContents, &option, name);
    const int needed = name->fontMetrics().horizontalAdvance(name->placeholderText());
    // Taking 4 pixels off asks for more than a bare fit: a text area of 100 pixels passes only if
    // the placeholder needs 96 or fewer. A failure prints both widths.
    QVERIFY2(text_area.width() - 4 >= needed, qPrintable(u"%1 < %2"_s.arg(text_area.width() - 4).arg(needed)));
}

QTEST_MAIN(TestSegmentEditorTab)
#include "tst_segment_editor_tab.moc"
