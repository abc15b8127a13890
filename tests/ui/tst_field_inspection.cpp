/*
 * Drives HL7 field inspection in text editors and in the segment table through real Qt widgets,
 * then compares the tips, menu actions, clipboard text, tree rows and selections that result. A
 * sample message goes into an editor, FieldInspection::attach is called on it, and a character
 * position found by searching the text is expected to lead to one field path. Paths read as
 * segment[occurrence]-field[repetition].component, so PID[1]-5[1].2 is JOHN in the sample.
 * Tooltip, clipboard and popup menus are application-wide, so the tip is hidden and the menu
 * closed before their tests end. Results that may arrive later through the event loop are polled
 * with the QTRY macros.
 */
#include "ui/converter_tab.h"
#include "ui/diff_viewer_tab.h"
#include "ui/field_inspection.h"
#include "ui/segment_editor_tab.h"
#include "ui/table_field_tips.h"
#include "ui/validator_tab.h"

#include "scripted_dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QPlainTextDocumentLayout>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>
#include <QTreeView>
#include <QFile>
#include <QFontMetrics>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// A 2.3 message, lines apart by LF as the editors hold them; "Sex" is the 2.3 name of PID-8.
const QString MESSAGE = u"MSH|^~\\&|LAB|H|EHR|H|20240101||ORU^R01|7|P|2.3\n"
                        "PID|1||123^^^H~456^^^S||DOE^JOHN||19800101|M\n"
                        "OBX|1|ST|A||first\n"
                        "OBX|2|ST|B||x \\T\\ y\n"_s;

// Gives the first match at or after from, or -1 when there is none. A line break counts as one
// character both in the string and in the editor's document, so the index also serves as a
// QTextCursor position.
int position_of(const QString& text, const QString& needle, int from = 0)
{
    return int(text.indexOf(needle, from));
}

// A popup menu is a top-level window, not something to look up under the editor, so the search
// goes through the application's windows. Hidden menus are skipped; null means none is open yet,
// which lets the caller poll.
QMenu* open_menu()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible())
            return menu;
    }
    return nullptr;
}

// Matches the whole visible text, including the ellipsis character in "Inspect Fields…". Returns
// null when no action has that text.
QAction* action_named(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

// Qt Test runs the private slots as test functions, except that tooltips_data only supplies the
// rows for tooltips, paired by the _data suffix. Without init or cleanup slots, each test builds
// its own widgets.
class TestFieldInspection : public QObject
{
    Q_OBJECT

private slots:
    void tooltips_data();
    void tooltips();
    void hover_shows_the_tip();
    void context_menu_copies_and_extends();
    void inspector_follows_and_selects();
    void every_message_editor_is_attached();
    void inspector_follows_a_new_document();
    void segment_table_names_the_field_under_the_pointer();
};

void TestFieldInspection::tooltips_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("tip");

    QTest::newRow("given name") << MESSAGE << position_of(MESSAGE, u"JOHN"_s)
                                << u"PID[1]-5[1].2  Patient Name › Given Name\nRaw: JOHN"_s;
    // The search text includes the separator to avoid an earlier M, such as the one in MSH; adding
    // 1 steps over the separator onto the value itself.
    QTest::newRow("2.3 name") << MESSAGE << position_of(MESSAGE, u"|M"_s) + 1 << u"PID[1]-8[1]  Sex\nRaw: M"_s;
    QTest::newRow("second repetition") << MESSAGE << position_of(MESSAGE, u"456"_s)
                                       << u"PID[1]-3[2].1  Patient Identifier List › ID Number\nRaw: 456"_s;
    QTest::newRow("occurrence counted back to the MSH, value decoded")
        << MESSAGE << position_of(MESSAGE, u"x \\T"_s)
        << u"OBX[2]-5[1]  Observation Value\nRaw: x \\T\\ y\nValue: x & y"_s;
    QTest::newRow("segments apart by lone CRs in one line")
        << QString(MESSAGE).replace(u'\n', u'\r') << position_of(MESSAGE, u"|B|"_s) + 1
        << u"OBX[2]-3[1]  Observation Identifier\nRaw: B"_s;
    // Here * separates fields and : separates components, as the MSH declares. In 9:::X the two
    // empty components still count, which makes X the fourth.
    const QString other = u"MSH*:~\\&*A\nPID*1**9:::X"_s;
    QTest::newRow("the message's own delimiters") << other << position_of(other, u"X"_s)
                                                  << u"PID[1]-3[1].4  Patient Identifier List › Assigning Authority\nRaw: X"_s;
    // Index 7 is the b of abc, in the second field. There is no MSH here, so the usual delimiters
    // and an occurrence of 1 are expected, and no name follows the path.
    QTest::newRow("Z segment by number only") << u"ZPI|1|abc"_s << 7 << u"ZPI[1]-2[1]\nRaw: abc"_s;
    QTest::newRow("a line without fields") << u"hello"_s << 2 << QString();
}

void TestFieldInspection::tooltips()
{
    QFETCH(QString, text);
    QFETCH(int, position);
    QFETCH(QString, tip);
    QPlainTextEdit editor;
    editor.setPlainText(text);
    const FieldInspection* inspection = FieldInspection::attach(&editor);
    // A position outside any field may give no context; that case is compared as an empty tip.
    const std::optional<FieldContext> context = inspection->context_at(position);
    QCOMPARE(context ? field_tooltip_text(*context) : QString(), tip);
    QCOMPARE(editor.toPlainText(), QString(text).replace(u'\r', u'\n')); // the editor's own line ends; nothing else changed
}

void TestFieldInspection::hover_shows_the_tip()
{
    QTextEdit editor;
    editor.setPlainText(MESSAGE);
    editor.resize(800, 300);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    FieldInspection::attach(&editor);
    QTextCursor cursor(editor.document());
    cursor.setPosition(position_of(MESSAGE, u"JOHN"_s) + 1);
    // cursorRect is in viewport coordinates, which is why the event goes to the viewport and
    // carries a separately mapped global point.
    const QPoint point = editor.cursorRect(cursor).center();
    QHelpEvent event(QEvent::ToolTip, point, editor.viewport()->mapToGlobal(point));
    QCoreApplication::sendEvent(editor.viewport(), &event);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY2(QToolTip::text().contains(u"PID[1]-5[1].2  Patient Name › Given Name"_s), qPrintable(QToolTip::text()));
    // The tip is shared by the whole application and would otherwise still be visible to a later
    // test.
    QToolTip::hideText();
}

void TestFieldInspection::context_menu_copies_and_extends()
{
    QPlainTextEdit editor;
    editor.setPlainText(MESSAGE);
    editor.resize(800, 300);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    FieldInspection* inspection = FieldInspection::attach(&editor);
    QString extension_saw;
    // The lambda captures extension_saw by reference and is called while the menu is being built,
    // so that variable must outlive the menu request. It records which field the extension was
    // given.
    inspection->add_local_menu_extension([&](QMenu* menu, QWidget*, const std::optional<FieldContext>& context) {
        menu->addAction(u"Extra"_s);
        extension_saw = context ? context->path : QString();
    });
    QTextCursor cursor(editor.document());
    cursor.setPosition(position_of(MESSAGE, u"DOE"_s) + 1);
    editor.setTextCursor(cursor);
    // The text cursor sits inside DOE and the event's point is the centre of that same cursor, so
    // both lead to the same field.
    QContextMenuEvent event(QContextMenuEvent::Keyboard, editor.cursorRect().center(),
                            editor.viewport()->mapToGlobal(editor.cursorRect().center()));
    QCoreApplication::sendEvent(editor.viewport(), &event);
    QMenu* menu = nullptr;
    // This line is reached with the menu still open only if the handler shows it without blocking.
    QTRY_VERIFY((menu = open_menu()) != nullptr);
    QVERIFY(action_named(menu, u"Inspect Fields…"_s));
    QVERIFY(action_named(menu, u"Extra"_s));
    QCOMPARE(extension_saw, u"PID[1]-5[1].1"_s);
    // Triggering an action from code does not close the menu, so the same pointer serves the three
    // actions that follow.
    action_named(menu, u"Copy Field Path"_s)->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), u"PID[1]-5[1].1"_s);
    action_named(menu, u"Copy Field Value"_s)->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), u"DOE"_s);
    action_named(menu, u"Inspect Fields…"_s)->trigger();
    QVERIFY(inspection->inspector());
    QCOMPARE(inspection->inspector()->windowTitle(), u"Field Inspector"_s);
    menu->close();
    QCOMPARE(editor.toPlainText(), MESSAGE);
}

void TestFieldInspection::inspector_follows_and_selects()
{
    // Two messages: the tree shows the one under the cursor.
    const QString text = MESSAGE + u"MSH|^~\\&|LAB|H|EHR|H|20240102||ADT^A01|8|P|2.8\nPID|1||999||ROE^ANN\n"_s;
    QTextEdit editor;
    editor.setPlainText(text);
    FieldInspection* inspection = FieldInspection::attach(&editor);
    FieldInspector* inspector = inspection->open_inspector(position_of(text, u"JOHN"_s));
    QTreeView* tree = inspector->findChild<QTreeView*>(u"field_tree"_s);
    QVERIFY(tree);
    // One top-level row per segment of the first message: MSH, PID and two OBX. The second message
    // adds none.
    QCOMPARE(tree->model()->rowCount(), 4);
    // Column 0 holds the path, column 1 the name, column 2 the decoded value and column 3 the raw
    // text. Going through the sibling makes the helper work whichever column is current.
    const auto path_of = [&](const QModelIndex& index) { return index.siblingAtColumn(0).data().toString(); };

    // The cursor moves: the tree follows.
    QTextCursor cursor(editor.document());
    cursor.setPosition(position_of(text, u"456"_s) + 1);
    editor.setTextCursor(cursor);
    QCOMPARE(path_of(tree->currentIndex()), u"PID[1]-3[2].1"_s);
    QCOMPARE(tree->currentIndex().siblingAtColumn(1).data().toString(), u"Patient Identifier List › ID Number"_s);

    // A node selected: its text is selected in the editor, which keeps its text.
    const QModelIndex obx = tree->model()->index(3, 0);
    // Rows count from 0, so row 4 is field 5. The empty OBX-4 must keep its own row for this to
    // hold.
    const QModelIndex value = tree->model()->index(4, 0, obx);
    QCOMPARE(path_of(value), u"OBX[2]-5[1]"_s);
    QCOMPARE(value.siblingAtColumn(2).data().toString(), u"x & y"_s);
    QCOMPARE(value.siblingAtColumn(3).data().toString(), u"x \\T\\ y"_s);
    tree->setCurrentIndex(value);
    QCOMPARE(editor.textCursor().selectedText(), u"x \\T\\ y"_s);
    const QModelIndex segment = tree->model()->index(1, 0);
    tree->setCurrentIndex(segment);
    // selectedText would show a line break as a paragraph separator character, so equality also
    // proves that the selection stops before the segment's end of line.
    QCOMPARE(editor.textCursor().selectedText(), u"PID|1||123^^^H~456^^^S||DOE^JOHN||19800101|M"_s);
    QCOMPARE(editor.toPlainText(), text);

    // Into the second message: a tree of its own, named by its version.
    cursor.setPosition(position_of(text, u"ANN"_s));
    editor.setTextCursor(cursor);
    QCOMPARE(tree->model()->rowCount(), 2);
    // This is the second PID in the text but the first after its own MSH, so its occurrence is 1
    // again.
    QCOMPARE(path_of(tree->currentIndex()), u"PID[1]-5[1].2"_s);

    // An edit rebuilds the tree after a pause.
    editor.append(u"NTE|1||note"_s);
    QTRY_COMPARE(tree->model()->rowCount(), 3);
}

// The editors are found by object name and widget type, so renaming one or changing its class
// breaks the lookup here. A non-null result from FieldInspection::of means the tab or dialog
// attached the inspection itself, since this test never calls attach.
void TestFieldInspection::every_message_editor_is_attached()
{
    ConverterTab converter;
    QVERIFY(FieldInspection::of(converter.findChild<QTextEdit*>(u"input_text"_s)));
    ValidatorTab validator;
    QVERIFY(FieldInspection::of(validator.findChild<QTextEdit*>(u"input_text"_s)));
    DiffViewerTab diff;
    QVERIFY(FieldInspection::of(diff.findChild<QPlainTextEdit*>(u"left_text"_s)));
    QVERIFY(FieldInspection::of(diff.findChild<QPlainTextEdit*>(u"right_text"_s)));
    SegmentEditorTab segments;
    QVERIFY(FieldInspection::of(segments.findChild<QPlainTextEdit*>(u"preview_text"_s)));
    SegmentDialog dialog;
    QVERIFY(FieldInspection::of(dialog.findChild<QTextEdit*>(u"content_input"_s)));
}

void TestFieldInspection::inspector_follows_a_new_document()
{
    QPlainTextEdit editor;
    editor.setPlainText(MESSAGE);
    FieldInspection* inspection = FieldInspection::attach(&editor);
    FieldInspector* inspector = inspection->open_inspector(0);
    QTreeView* tree = inspector->findChild<QTreeView*>(u"field_tree"_s);
    const int rows = tree->model()->rowCount();
    // A new document, as the diff tab gives its editors on every load: the tree is rebuilt from it.
    auto* document = new QTextDocument(&editor);
    // QPlainTextEdit accepts only a document that uses QPlainTextDocumentLayout, so the layout
    // must be set before setDocument.
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    document->setPlainText(u"MSH|^~\\&|A|B|C|D|20240101||ADT^A01|1|P|2.5\nPID|1||X\n"_s);
    editor.setDocument(document);
    QTRY_COMPARE(tree->model()->rowCount(), 2);
    // The first message had to give another count than 2, or a tree that was never rebuilt would
    // pass the check above.
    QVERIFY(rows != 2);
    // Edits must be noticed in the replacement document too, not just in the one present at
    // attach.
    editor.appendPlainText(u"NTE|1||note"_s);
    QTRY_COMPARE(tree->model()->rowCount(), 3);
}

void TestFieldInspection::segment_table_names_the_field_under_the_pointer()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"message.hl7"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(MESSAGE.toUtf8());
    // Closing flushes the buffered bytes, so the tab reads the whole message.
    file.close();
    // Declared before the tab that holds a pointer to it, so it is destroyed after the tab. The
    // path must be queued before the load button is clicked.
    ScriptedDialogs dialogs;
    dialogs.paths.enqueue(path);
    SegmentEditorTab tab(nullptr, &dialogs);
    tab.resize(1000, 600);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    tab.findChild<QPushButton*>(u"load_btn"_s)->click();
    auto* table = tab.findChild<QTableView*>(u"segment_table"_s);
    QTRY_COMPARE(table->model()->rowCount(), 4);
    auto* tips = table->findChild<TableFieldTips*>();
    QVERIFY(tips);

    // The pointer over "JOHN" in the PID row's content, and over its segment name.
    const QModelIndex content = table->model()->index(1, 1);
    const QRect cell = table->visualRect(content);
    const QString shown = content.data().toString();
    // The pixel position is computed from text widths, so the metrics must use the font the cell
    // is drawn with: the model's own if it supplies one, otherwise the table's.
    const QFontMetrics metrics(content.data(Qt::FontRole).isValid() ? content.data(Qt::FontRole).value<QFont>()
                                                                   : table->font());
    // Item views indent cell text by the focus frame margin plus one pixel; the same offset is
    // needed to hit the right letter.
    const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    const qsizetype john = shown.indexOf(u"JOHN"_s);
    QVERIFY(john > 0);
    // The measured text runs up to and including the J, and one more pixel lands on the O, well
    // inside JOHN rather than on its border with the ^.
    const QPoint over_john(cell.left() + margin + metrics.horizontalAdvance(shown.left(john + 1)) + 1, cell.center().y());
    QVERIFY2(tips->tip_at(over_john).startsWith(u"PID[1]-5[1].2  Patient Name › Given Name"_s),
             qPrintable(tips->tip_at(over_john)));
    // Row 3 is the second OBX and column 0 its segment name, so the tip names the segment's
    // occurrence.
    const QRect name_cell = table->visualRect(table->model()->index(3, 0));
    QVERIFY2(tips->tip_at(name_cell.center()).startsWith(u"OBX[2]"_s), qPrintable(tips->tip_at(name_cell.center())));
    QCOMPARE(table->model()->rowCount(), 4); // nothing changed
}

// Supplies main with an application object and runs the test class. The moc output is included
// below because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(TestFieldInspection)
#include "tst_field_inspection.moc"
