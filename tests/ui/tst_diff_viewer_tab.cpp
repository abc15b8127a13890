/*
 * Drives the message comparison tab through its widgets: texts go into the two editors, the
 * compare button is clicked, and the outcome is read from the summary label, the status bar, the
 * highlighter marks, the painted backgrounds and the tool tips. Standalone tabs mostly get a
 * ScriptedDialogs, which answers file pickers from a queue of paths and records the messages
 * shown, so that no real dialog waits for a user. Small texts have their result as soon as click()
 * returns, while the pairs of 4000 segments finish later and must be waited for with
 * comparison_pending() and marking_pending(). Every test builds its own tab or window, so no state
 * passes from one to the next.
 */
#include "main_window.h"
#include "ui/diff_viewer_tab.h"

#include "scripted_dialogs.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QCheckBox>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Expected field numbers and offsets are derived from these texts. In PID, Doe^John is field 5 and
// 19800101 is field 7. In MSH the first separator itself counts as field 1, so the timestamp is
// MSH-7 and MSG001 is MSH-10.
const QString MSH = u"MSH|^~\\&|LAB|HOSP|EHR|HOSP|20240101120000||ADT^A01|MSG001|P|2.5"_s;
const QString PID = u"PID|1||12345^^^HOSP^MR||Doe^John||19800101|M"_s;
const QString EVN = u"EVN|A01|20240101120000"_s;
const QString PV1 = u"PV1|1|I|W1^101^A"_s;

// Compared with styleSheet() as whole strings, so even a change of spacing in the style the tab
// sets makes the tests fail.
const QString GREEN = u"color: #2ECC71; padding: 5px;"_s;
const QString YELLOW = u"color: #F1C40F; padding: 5px;"_s;

QString joined(const QStringList& lines)
{
    // Adds no line break at the end, so the number of list entries is the number of editor blocks:
    // joined({MSH, PID}) fills blocks 0 and 1, and an empty entry makes an empty block.
    return lines.join(u'\n');
}

void write_file(const QString& path, const QByteArray& bytes)
{
    // Opened without the Text flag and fed with bytes, so lone CRs and invalid UTF-8 reach the
    // disk exactly as the test wrote them.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The background that the highlighter laid under one character of a block; invalid where it laid none.
QColor painted(const QPlainTextEdit* editor, int block_number, qsizetype position)
{
    // Reads the formats of the block's layout and not the character formats of the document. Where
    // ranges overlap, the last one that covers the position decides. A range is half open: start
    // 10 with length 8 covers positions 10 to 17.
    QColor colour;
    const QTextBlock block = editor->document()->findBlockByNumber(block_number);
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        if (range.start <= position && position < range.start + range.length)
            colour = range.format.background().color();
    }
    return colour;
}

// The text a tool tip shows to the user: Qt renders it as rich text when it looks like HTML.
QString shown_text(const QString& tip)
{
    // Mirrors what the user would see. A tip that carried <b>ZB</b> unescaped would come back as
    // ZB, without its tags, and fail the comparison; an escaped one comes back as it was typed.
    return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

} // namespace

// Slots ending in _data are not tests themselves: Qt Test calls them to fill a table, then runs
// the slot of the same name without the suffix once for each row. The two names must therefore be
// changed together.
class TestDiffViewerTab : public QObject
{
    Q_OBJECT

private slots:
    void summaries_in_main_window_data();
    void summaries_in_main_window();
    void standalone_tab_has_no_status_bar();
    void both_empty_warns();
    void unified_view_and_clear();
    void load_message();
    void load_failure_changes_nothing();
    void copies_follow_the_editors();
    void marks_differing_segments_and_fields();
    void marks_follow_editor_blocks_data();
    void marks_follow_editor_blocks();
    void tool_tip_names_the_fields_data();
    void tool_tip_names_the_fields();
    void large_pair_marks_the_blocks_in_view();
    void edit_during_a_comparison_discards_it();
    void editors_scroll_together();
    void status_message_goes_with_another_tab();
    void aligned_comparison();
    void aligned_editors_scroll_together();
};

void TestDiffViewerTab::summaries_in_main_window_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("status");

    const QString three = joined({MSH, PID, PV1});
    QTest::newRow("equal messages") << three << three << u"✅ Messages are identical | 0 change(s) detected"_s
                                    << GREEN << u"Comparison complete: 0 changes found"_s;
    // An empty side has no segments, so each of the three segments opposite it counts as one
    // change.
    QTest::newRow("empty left") << QString() << three << u"🔄 Messages are different | 3 change(s) detected"_s
                                << YELLOW << u"Comparison complete: 3 changes found"_s;
    // Blanks and line breaks form no segment, so both sides count as having none and are equal,
    // although their characters differ.
    QTest::newRow("only blanks") << u"  \n "_s << u"\t"_s << u"✅ Messages are identical | 0 change(s) detected"_s
                                 << GREEN << u"Comparison complete: 0 changes found"_s;
    // The comparison goes by position: EVN meets PID, PID meets PV1, and the last PV1 meets
    // nothing. One inserted segment therefore gives 3 changes here; aligned_comparison covers the
    // mode that recognises an insertion.
    QTest::newRow("segment inserted near the top")
        << three << joined({MSH, EVN, PID, PV1}) << u"🔄 Messages are different | 3 change(s) detected"_s << YELLOW
        << u"Comparison complete: 3 changes found"_s;
}

void TestDiffViewerTab::summaries_in_main_window()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(QString, summary);
    QFETCH(QString, style);
    QFETCH(QString, status);

    // No ScriptedDialogs is passed here, so a row with both sides empty does not belong in the
    // table: its warning would not be recorded. both_empty_warns covers that case.
    MainWindow window;
    DiffViewerTab* tab = window.diff_viewer_tab;
    tab->left_text->setPlainText(left);
    tab->right_text->setPlainText(right);
    tab->compare_btn->click();
    QCOMPARE(tab->summary_label->text(), summary);
    QCOMPARE(tab->summary_label->styleSheet(), style);
    QCOMPARE(window.status_bar->currentMessage(), status);

    // The unified view reports alike.
    tab->unified_radio->setChecked(true);
    // Without this, the last check could pass on the message left over from the first comparison.
    window.status_bar->clearMessage();
    tab->compare_btn->click();
    QCOMPARE(tab->summary_label->text(), summary);
    QCOMPARE(window.status_bar->currentMessage(), status);
}

void TestDiffViewerTab::standalone_tab_has_no_status_bar()
{
    ScriptedDialogs dialogs;
    DiffViewerTab tab(nullptr, &dialogs);
    tab.left_text->setPlainText(joined({MSH, PID}));
    // The right side lacks the PID segment, which makes the single change.
    tab.right_text->setPlainText(MSH);
    tab.compare_btn->click();
    QCOMPARE(tab.summary_label->text(), u"🔄 Messages are different | 1 change(s) detected"_s);

    // A parent that is not the main window has no status bar either.
    QWidget holder;
    // The holder owns this tab and deletes it. The dialogs are declared first, so they outlive
    // both tabs that point to them.
    auto* inner = new DiffViewerTab(&holder, &dialogs);
    inner->left_text->setPlainText(MSH);
    inner->right_text->setPlainText(MSH);
    inner->compare_btn->click();
    QCOMPARE(inner->summary_label->text(), u"✅ Messages are identical | 0 change(s) detected"_s);
    // Blanks are text: no warning.
    inner->left_text->setPlainText(u"  \n "_s);
    inner->right_text->setPlainText(u"\t"_s);
    inner->compare_btn->click();
    QCOMPARE(inner->summary_label->text(), u"✅ Messages are identical | 0 change(s) detected"_s);
    // Covers every comparison above, the one with blanks on both sides included: the warning is
    // for editors with no characters at all.
    QVERIFY(dialogs.shown.isEmpty());
}

void TestDiffViewerTab::both_empty_warns()
{
    ScriptedDialogs dialogs;
    DiffViewerTab tab(nullptr, &dialogs);
    tab.compare_btn->click();
    QCOMPARE(dialogs.shown.size(), 1);
    QCOMPARE(dialogs.shown[0].kind, u"warning"_s);
    QCOMPARE(dialogs.shown[0].title, u"Warning"_s);
    QCOMPARE(dialogs.shown[0].text, u"Please load or enter messages to compare."_s);
    // The warning ends the attempt: the label keeps its initial text and reports no result.
    QCOMPARE(tab.summary_label->text(), u"Ready"_s);
}

void TestDiffViewerTab::unified_view_and_clear()
{
    ScriptedDialogs dialogs;
    DiffViewerTab tab(nullptr, &dialogs);
    const QString left = joined({MSH, u"PID|b"_s});
    const QString right = joined({MSH, u"PID|c"_s});
    tab.left_text->setPlainText(left);
    tab.right_text->setPlainText(right);
    tab.unified_radio->setChecked(true);
    tab.compare_btn->click();
    QCOMPARE(tab.view_stack->currentWidget(), tab.unified_text);
    QVERIFY(tab.unified_text->isReadOnly());
    // The expected text comes from the tab's own engine, so this checks that the view shows the
    // engine's lines unaltered, not that the diff itself is right.
    QCOMPARE(tab.unified_text->toPlainText(), tab.diff_engine.compare(left, right).line_diff.join(u'\n'));
    // Coloured by kind: the removed line red, the added line green.
    const auto background = [&](int block) {
        const auto formats = tab.unified_text->document()->findBlockByNumber(block).layout()->formats();
        return formats.isEmpty() ? QColor() : formats.first().format.background().color();
    };
    // Three heading lines take blocks 0 to 2 of the unified text. The common MSH line is then
    // block 3 and has no colour, the removed PID|b is block 4 and the added PID|c is block 5.
    QCOMPARE(background(4), QColor(231, 76, 60, 80));
    QCOMPARE(background(5), QColor(46, 204, 113, 80));
    QCOMPARE(background(3), QColor());

    tab.clear_btn->click();
    QVERIFY(tab.left_text->toPlainText().isEmpty());
    QVERIFY(tab.right_text->toPlainText().isEmpty());
    QVERIFY(tab.left_content.isEmpty() && tab.right_content.isEmpty());
    QCOMPARE(tab.summary_label->text(), u"Ready"_s);
    QCOMPARE(tab.summary_label->styleSheet(), u"padding: 5px;"_s);
    // Clearing keeps the chosen mode but puts the editors in front, so for the moment the checked
    // button and the visible page do not correspond.
    QVERIFY(tab.unified_radio->isChecked());
    QCOMPARE(tab.view_stack->currentWidget(), tab.editor_splitter);

    // Side-by-side again shows the editors.
    tab.left_text->setPlainText(left);
    tab.side_by_side_radio->setChecked(true);
    tab.compare_btn->click();
    QCOMPARE(tab.view_stack->currentWidget(), tab.editor_splitter);
}

void TestDiffViewerTab::load_message()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"left message.hl7"_s);
    write_file(path, (MSH + u'\r' + PID + u'\r').toUtf8());
    ScriptedDialogs dialogs;
    DiffViewerTab tab(nullptr, &dialogs);
    // Text on the other side shows that loading the left message leaves the right editor and its
    // copy alone.
    tab.right_text->setPlainText(PV1);

    dialogs.paths.enqueue(path);
    tab.load_left_btn->click();
    QCOMPARE(dialogs.asked.size(), 1);
    QCOMPARE(dialogs.asked[0].caption, u"Select Left Message"_s);
    QCOMPARE(dialogs.asked[0].dir, QString());
    QCOMPARE(dialogs.asked[0].filter, u"HL7 Files (*.hl7 *.txt);;All Files (*.*)"_s);
    const QString text = MSH + u'\n' + PID + u'\n'; // read as text: lone CRs become LF
    QCOMPARE(tab.left_text->toPlainText(), text);
    QCOMPARE(tab.left_content, text);
    QCOMPARE(tab.right_text->toPlainText(), PV1);
    QCOMPARE(tab.right_content, PV1);
    QCOMPARE(tab.summary_label->text(), u"Loaded left message from: "_s + path);
    QCOMPARE(tab.summary_label->styleSheet(), u"color: #6C5CE7; padding: 5px;"_s);

    // The queue held one path and the first click took it; an empty queue stands for a cancelled
    // file picker. The label must go on showing the earlier load.
    tab.load_right_btn->click(); // cancelled
    QCOMPARE(dialogs.asked.last().caption, u"Select Right Message"_s);
    QCOMPARE(tab.right_text->toPlainText(), PV1);
    QCOMPARE(tab.summary_label->text(), u"Loaded left message from: "_s + path);
}

void TestDiffViewerTab::load_failure_changes_nothing()
{
    QTemporaryDir dir;
    const QString latin1 = dir.filePath(u"latin1.hl7"_s);
    // The byte FC is a letter in Latin-1 but can't occur in UTF-8, so decoding fails. The hex
    // escape ends before the l, which is not a hex digit.
    write_file(latin1, "PID|1||M\xfcller");
    ScriptedDialogs dialogs;
    DiffViewerTab tab(nullptr, &dialogs);
    tab.left_text->setPlainText(MSH);

    dialogs.paths.enqueue(latin1);
    // This file is never created, so the second load fails on opening where the first fails on
    // decoding. The queue keeps the order, which is why shown[0] is checked for the encoding and
    // shown[1] for the file name.
    dialogs.paths.enqueue(dir.filePath(u"absent.hl7"_s));
    tab.load_left_btn->click();
    tab.load_left_btn->click();
    QCOMPARE(dialogs.shown.size(), 2);
    for (const ScriptedDialogs::Shown& shown : dialogs.shown) {
        QCOMPARE(shown.kind, u"critical"_s);
        QCOMPARE(shown.title, u"Error"_s);
        QVERIFY2(shown.text.startsWith(u"Failed to load file: "_s), qPrintable(shown.text));
    }
    QVERIFY(dialogs.shown[0].text.contains(u"UTF-8"_s));
    QVERIFY(dialogs.shown[1].text.contains(u"absent.hl7"_s));
    QCOMPARE(tab.left_text->toPlainText(), MSH);
    // Both the editor and the copy must keep the old text, or a later comparison would work on
    // something the user does not see.
    QCOMPARE(tab.left_content, MSH);
    QCOMPARE(tab.summary_label->text(), u"Ready"_s);
}

void TestDiffViewerTab::copies_follow_the_editors()
{
    ScriptedDialogs dialogs;
    DiffViewerTab tab(nullptr, &dialogs);
    tab.left_text->setPlainText(MSH);
    // No button has been clicked yet: the copy follows the change of the text by itself.
    QCOMPARE(tab.left_content, MSH);
    tab.right_text->setPlainText(PID);
    QCOMPARE(tab.right_content, PID);
    // A no-break space stays what it is, in the copy and in the comparison.
    tab.left_text->setPlainText(u"PID|1||A\u00A0B"_s);
    tab.right_text->setPlainText(u"PID|1||A B"_s);
    QCOMPARE(tab.left_content, u"PID|1||A\u00A0B"_s);
    tab.compare_btn->click();
    QCOMPARE(tab.summary_label->text(), u"🔄 Messages are different | 1 change(s) detected"_s);
}

void TestDiffViewerTab::marks_differing_segments_and_fields()
{
    ScriptedDialogs dialogs;
    DiffViewerTab tab(nullptr, &dialogs);
    // Blank lines between and before the segments: positions count segments, not lines.
    const QString left = joined({u""_s, u"  "_s + MSH, u""_s, PID, u"   "_s, u"NTE|1|L|x"_s});
    const QString right_pid = u"PID|1||12345^^^HOSP^MR||Roe^John||19800102|M"_s;
    // The left side has three segments in blocks 1, 3 and 5, the right side four in blocks 0, 1, 3
    // and 4. MSH still equals MSH despite its two leading blanks and NTE equals NTE, which leaves
    // the modified PID and the added PV1: 2 changes.
    const QString right = joined({MSH, right_pid, u""_s, u"NTE|1|L|x"_s, PV1});
    tab.left_text->setPlainText(left);
    tab.right_text->setPlainText(right);
    tab.compare_btn->click();
    QCOMPARE(tab.summary_label->text(), u"🔄 Messages are different | 2 change(s) detected"_s);

    // Position 2 (PID) sits in block 3 on the left and block 1 on the right; position 4 (PV1) in block 4.
    for (int block : {0, 1, 2, 4, 5})
        QVERIFY2(!tab.left_highlighter->mark_of(block), qPrintable(QString::number(block)));
    const DiffHighlighter::LineMark* left_pid = tab.left_highlighter->mark_of(3);
    const DiffHighlighter::LineMark* right_pid_mark = tab.right_highlighter->mark_of(1);
    QVERIFY(left_pid && right_pid_mark);
    QCOMPARE(left_pid->type, u"modified"_s);
    QCOMPARE(left_pid->tool_tip, u"Segment 2 modified: PID\nPID-5, PID-7 differ"_s);
    QCOMPARE(right_pid_mark->tool_tip, left_pid->tool_tip);
    const DiffHighlighter::LineMark* added = tab.right_highlighter->mark_of(4);
    QVERIFY(added);
    QCOMPARE(added->type, u"added"_s);
    QCOMPARE(added->tool_tip, u"Segment 4 added: PV1"_s);
    QVERIFY(!tab.right_highlighter->mark_of(0) && !tab.right_highlighter->mark_of(3));

    // What is painted: the whole line tinted, the differing fields over it.
    const QColor modified(241, 196, 15, 80);
    const QColor strong(241, 196, 15, 200);
    // These offsets into the constant also hold in the editor, because block 3 contains PID with
    // nothing before it. Doe^John has 8 characters, so pid5 to pid5 + 7 carry the strong colour,
    // while the separators at pid5 - 1 and pid5 + 8 show only the tint of the line.
    const qsizetype pid5 = PID.indexOf(u"Doe^John");
    const qsizetype pid7 = PID.indexOf(u"19800101");
    for (qsizetype at : {qsizetype(0), pid5 - 1, pid5 + 8, PID.size() - 1})
        QCOMPARE(painted(tab.left_text, 3, at), modified);
    for (qsizetype at : {pid5, pid5 + 7, pid7, pid7 + 7})
        QCOMPARE(painted(tab.left_text, 3, at), strong);
    QCOMPARE(painted(tab.right_text, 1, right_pid.indexOf(u"Roe")), strong);
    QCOMPARE(painted(tab.right_text, 4, 0), QColor(46, 204, 113, 80));
    // Block 1 is the indented MSH, which is equal on both sides and so has no background at all.
    QCOMPARE(painted(tab.left_text, 1, 4), QColor());

    // Marking leaves the text alone: comparing again finds the same.
    QCOMPARE(tab.left_text->toPlainText(), left);
    // Read through editor_text() as the tab's way of taking the text, and compared with the
    // original to show that painting added or removed nothing.
    QCOMPARE(DiffViewerTab::editor_text(tab.right_text), right);
    QCOMPARE(tab.left_content, left);
    tab.compare_btn->click();
    QCOMPARE(tab.summary_label->text(), u"🔄 Messages are different | 2 change(s) detected"_s);
    QVERIFY(tab.left_highlighter->mark_of(3));

    // An edit makes the marks stale, so they go.
    tab.left_text->setPlainText(joined({MSH, PID}));
    QVERIFY(!tab.left_highlighter->has_marks());
    QVERIFY(!tab.right_highlighter->has_marks());
}

void TestDiffViewerTab::marks_follow_editor_blocks_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<int>("left_block");
    QTest::addColumn<int>("right_block");
    QTest::addColumn<QString>("tool_tip");

    // The editor turns a lone CR into a line break, so each side holds two segments.
    QTest::newRow("lone CR between segments") << MSH + u'\r' + u"PID|1|x"_s << joined({MSH, u"PID|1|y"_s}) << 1 << 1
                                              << u"Segment 2 modified: PID\nPID-2 differs"_s;
    // The name MSH is followed by a separator that counts as MSH-1, so the piece at index 9 after
    // splitting at the separators, MSG001, is reported as MSH-10. Counting as for other segments
    // would give 9.
    QTest::newRow("MSH fields count from MSH-2")
        << MSH << QString(MSH).replace(u"MSG001"_s, u"MSG002"_s) << 0 << 0
        << u"Segment 1 modified: MSH\nMSH-10 differs"_s;
    // An empty field at the end is not the same as no field: PID|1| has a second field, PID|1 has
    // not, and that alone is a change.
    QTest::newRow("field only on one side") << u"PID|1"_s << u"PID|1|"_s << 0 << 0
                                            << u"Segment 1 modified: PID\nPID-2 differs"_s;
    // When the names differ, the fields are not compared one by one; the tip gives both names
    // instead, the left one first, and its heading also uses the left name.
    QTest::newRow("other segment at the position") << joined({MSH, PID}) << joined({MSH, EVN}) << 1 << 1
                                                   << u"Segment 2 modified: PID\nSegment names differ: PID / EVN"_s;
    // Each CR LF pair is one line break, so the two pairs leave an empty block 1 and put PID in
    // block 2 on the left. The empty block is no segment, so PID is still segment 2.
    QTest::newRow("CR LF pasted") << MSH + u"\r\n\r\nPID|1|x"_s << joined({MSH, u"PID|1|y"_s}) << 2 << 1
                                  << u"Segment 2 modified: PID\nPID-2 differs"_s;
}

void TestDiffViewerTab::marks_follow_editor_blocks()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(int, left_block);
    QFETCH(int, right_block);
    QFETCH(QString, tool_tip);

    ScriptedDialogs dialogs;
    DiffViewerTab tab(nullptr, &dialogs);
    tab.left_text->setPlainText(left);
    tab.right_text->setPlainText(right);
    tab.compare_btn->click();
    // Each row must be built with exactly one differing segment, since this count is fixed for the
    // whole table.
    QCOMPARE(tab.summary_label->text(), u"🔄 Messages are different | 1 change(s) detected"_s);
    const DiffHighlighter::LineMark* left_mark = tab.left_highlighter->mark_of(left_block);
    const DiffHighlighter::LineMark* right_mark = tab.right_highlighter->mark_of(right_block);
    QVERIFY(left_mark && right_mark);
    QCOMPARE(left_mark->tool_tip, tool_tip);
    QCOMPARE(right_mark->tool_tip, tool_tip);
}

void TestDiffViewerTab::tool_tip_names_the_fields_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<QString>("tool_tip");

    QTest::newRow("field named") << joined({MSH, PID}) << joined({MSH, QString(PID).replace(u"Doe"_s, u"Roe"_s)})
                                 << u"Segment 2 modified: PID\nPID-5 differs"_s;
    // The segment name contains tags. The tip has to show them as text, so they must survive the
    // rendering that shown_text() repeats.
    QTest::newRow("name that looks like HTML") << joined({MSH, u"<b>ZB</b>|1|x"_s})
                                               << joined({MSH, u"<b>ZB</b>|1|y"_s})
                                               << u"Segment 2 modified: <b>ZB</b>\n<b>ZB</b>-2 differs"_s;
}

void TestDiffViewerTab::tool_tip_names_the_fields()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(QString, tool_tip);

    ScriptedDialogs dialogs;
    DiffViewerTab tab(nullptr, &dialogs);
    tab.resize(1000, 600);
    tab.show();
    // The tool tip is looked up by a point in the viewport, so the tab needs a real size and
    // layout before cursorRect() is of use.
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    tab.left_text->setPlainText(left);
    tab.right_text->setPlainText(right);
    tab.compare_btn->click();

    const QTextBlock block = tab.left_text->document()->findBlockByNumber(1);
    QTextCursor cursor(block);
    // Two characters into segment 2, so that the point lies over marked text. cursorRect() gives
    // viewport coordinates, which fit the receiver of the event; only the global position has to
    // be mapped.
    cursor.setPosition(block.position() + 2);
    const QPoint at = tab.left_text->cursorRect(cursor).center();
    QHelpEvent event(QEvent::ToolTip, at, tab.left_text->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(tab.left_text->viewport(), &event);
    QTRY_COMPARE_WITH_TIMEOUT(shown_text(QToolTip::text()), tool_tip, 5000);
    // Takes the tip away so that the next row does not start with the text of this one.
    QToolTip::hideText();
}

namespace {

// A message of count OBX segments, each of about 120 characters, tagged so that two tags never share a line.
QString many_segments(int count, const QString& tag)
{
    // The count includes MSH, so count 4000 gives 3999 OBX segments in blocks 1 to 3999. The tag
    // is OBX-5 in each of them, so two messages of the same length with different tags differ in
    // count - 1 segments.
    QStringList lines{MSH};
    for (int i = 1; i < count; ++i)
        lines << u"OBX|%1|NM|%2^Result||%3|mg/dL|||||F|||20240101120000|LAB^Main Laboratory^L|TECH^Tech"_s.arg(
            QString::number(i), QString::number(i % 97), tag);
    return joined(lines);
}

// The first and last block numbers an editor shows.
std::pair<int, int> blocks_in_view(const QPlainTextEdit* editor)
{
    // Probes the top and the bottom pixel row of the viewport, so a block that is only partly
    // visible at the lower edge counts as in view.
    return {editor->cursorForPosition(QPoint(0, 0)).blockNumber(),
            editor->cursorForPosition(QPoint(0, editor->viewport()->height() - 1)).blockNumber()};
}

} // namespace

// A pair too large to compare at once goes to a worker; when it comes back, the blocks in view show their
// marks at once, and so do the blocks scrolled to, even while the others are still being marked.
void TestDiffViewerTab::large_pair_marks_the_blocks_in_view()
{
    ScriptedDialogs dialogs;
    DiffViewerTab tab(nullptr, &dialogs);
    tab.resize(1000, 600);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    const int count = 4000;
    const QString left = many_segments(count, u"1.0"_s);
    const QString right = many_segments(count, u"2.0"_s);
    tab.left_text->setPlainText(left);
    tab.right_text->setPlainText(right);
    tab.compare_btn->click();
    // Checked before any event is processed: the click only starts the work, and the button stays
    // disabled so that no second comparison can be started meanwhile.
    QVERIFY(tab.comparison_pending());
    QVERIFY(!tab.compare_btn->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!tab.comparison_pending(), 10000);
    QCOMPARE(tab.summary_label->text(), u"🔄 Messages are different | %1 change(s) detected"_s.arg(count - 1));
    QVERIFY(tab.compare_btn->isEnabled());

    const QColor modified(241, 196, 15, 80);
    const auto check_view = [&](const char* where) {
        for (const QPlainTextEdit* editor : {tab.left_text, tab.right_text}) {
            // Block 0 is left out below because MSH is equal on both sides and has no tint. The
            // check that last exceeds first makes sure that at least one OBX block is looked at;
            // otherwise the loop could pass without testing anything.
            const auto [first, last] = blocks_in_view(editor);
            QVERIFY2(last > first, where);
            for (int block = std::max(first, 1); block <= last; ++block)
                QVERIFY2(painted(editor, block, 0) == modified, qPrintable(u"%1, block %2"_s.arg(
                                                                   QString::fromLatin1(where), QString::number(block))));
        }
    };
    // Must come before the wait for marking_pending() below: once all blocks are marked, this
    // would no longer show that those in view come first.
    check_view("after the comparison");
    QScrollBar* bar = tab.left_text->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCOMPARE(tab.right_text->verticalScrollBar()->value(), bar->value());
    check_view("at the end");
    // Confirms that the maximum really brought the last block, 3999, into view, so the check
    // before it covered the end of the text.
    QCOMPARE(blocks_in_view(tab.left_text).second, count - 1);
    QTRY_VERIFY_WITH_TIMEOUT(!tab.marking_pending(), 10000);
    // This block was never scrolled into view, so its colour must come from the marking that goes
    // on in turn.
    QCOMPARE(painted(tab.left_text, count / 2, 0), modified);
    QCOMPARE(painted(tab.left_text, 0, 0), QColor()); // MSH is the same on both sides

    // A comparison of equal texts clears the marks, in view at once and elsewhere in turn.
    tab.right_text->setPlainText(left);
    tab.compare_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!tab.comparison_pending() && !tab.marking_pending(), 10000);
    QCOMPARE(tab.summary_label->text(), u"✅ Messages are identical | 0 change(s) detected"_s);
    // Looks at the left editor, whose text was not replaced. Its blocks still had the old tint, so
    // here the clearing itself is tested, not the effect of setting new text.
    for (int block : {1, count / 2, count - 1})
        QCOMPARE(painted(tab.left_text, block, 0), QColor());
}

void TestDiffViewerTab::edit_during_a_comparison_discards_it()
{
    ScriptedDialogs dialogs;
    DiffViewerTab tab(nullptr, &dialogs);
    tab.left_text->setPlainText(many_segments(4000, u"1.0"_s));
    tab.right_text->setPlainText(many_segments(4000, u"2.0"_s));
    tab.compare_btn->click();
    QVERIFY(tab.comparison_pending());
    tab.right_text->setPlainText(MSH); // its result would be shown beside another text
    QTRY_VERIFY_WITH_TIMEOUT(!tab.comparison_pending(), 10000);
    // The label still has its first text, so the outcome of the abandoned comparison was dropped
    // and not shown late.
    QCOMPARE(tab.summary_label->text(), u"Ready"_s);
    QVERIFY(!tab.left_highlighter->has_marks());

    // A discarded comparison must leave the button usable. The right side is now MSH alone, so the
    // 3999 OBX segments on the left have no counterpart and count as one change each.
    tab.compare_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!tab.comparison_pending(), 10000);
    QCOMPARE(tab.summary_label->text(), u"🔄 Messages are different | 3999 change(s) detected"_s);
    QVERIFY(dialogs.shown.isEmpty());
}

// Side by side, the two editors keep the same blocks in view; "Side-by-Side" after "Unified" brings the
// editors back at once.
void TestDiffViewerTab::editors_scroll_together()
{
    ScriptedDialogs dialogs;
    DiffViewerTab tab(nullptr, &dialogs);
    tab.resize(800, 400);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    tab.left_text->setPlainText(many_segments(300, u"1.0"_s));
    // The tail is appended to the last segment without a line break, so the right side still has
    // 200 blocks. It only makes that line longer, so the horizontal ranges of the two editors
    // differ as well as the vertical ones.
    tab.right_text->setPlainText(many_segments(200, u"2.0"_s) + u"|a-long-tail-that-goes-far-to-the-right"_s.repeated(8));
    tab.right_text->verticalScrollBar()->setValue(120);
    QCOMPARE(tab.left_text->verticalScrollBar()->value(), 120);
    QCOMPARE(blocks_in_view(tab.left_text).first, blocks_in_view(tab.right_text).first);
    // Vertical scrolling was started on the right, horizontal scrolling starts on the left: either
    // editor can lead.
    tab.left_text->horizontalScrollBar()->setValue(40);
    QCOMPARE(tab.right_text->horizontalScrollBar()->value(), 40);
    // Past the end of the shorter side, it stays at its end.
    tab.left_text->verticalScrollBar()->setValue(tab.left_text->verticalScrollBar()->maximum());
    QCOMPARE(tab.right_text->verticalScrollBar()->value(), tab.right_text->verticalScrollBar()->maximum());

    tab.unified_radio->setChecked(true);
    tab.compare_btn->click();
    QCOMPARE(tab.view_stack->currentWidget(), tab.unified_text);
    tab.side_by_side_radio->setChecked(true);
    QCOMPARE(tab.view_stack->currentWidget(), tab.editor_splitter);
}

void TestDiffViewerTab::status_message_goes_with_another_tab()
{
    MainWindow window;
    DiffViewerTab* tab = window.diff_viewer_tab;
    // The tab has to be current first, and index 0 has to be another tab, or the switch below
    // would change nothing and the message would stay.
    window.tab_widget->setCurrentWidget(tab);
    window.status_bar->showMessage(u"Ready"_s);
    tab->left_text->setPlainText(MSH);
    tab->right_text->setPlainText(MSH);
    tab->compare_btn->click();
    QCOMPARE(window.status_bar->currentMessage(), u"Comparison complete: 0 changes found"_s);
    window.tab_widget->setCurrentIndex(0);
    QCOMPARE(window.status_bar->currentMessage(), QString());
    // Another tab's message is left alone.
    window.status_bar->showMessage(u"Something else"_s);
    window.tab_widget->setCurrentWidget(tab);
    QCOMPARE(window.status_bar->currentMessage(), u"Something else"_s);
}

void TestDiffViewerTab::aligned_comparison()
{
    ScriptedDialogs dialogs;
    MainWindow window;
    DiffViewerTab* tab = window.diff_viewer_tab;
    const QString nte = u"NTE|1||inserted"_s;
    const QString right_pid = QString(PID).replace(u"John"_s, u"Jon"_s);
    tab->left_text->setPlainText(joined({MSH, PID, PV1}));
    tab->right_text->setPlainText(joined({QString(MSH).replace(u"20240101120000"_s, u"20240102"_s), nte, right_pid, PV1}));

    // Unchecked, the positional comparison: every later position differs.
    tab->compare_btn->click();
    // By position, MSH differs in its timestamp, PID meets NTE, PV1 meets PID, and the last PV1 on
    // the right meets nothing: 4 changes.
    QCOMPARE(tab->summary_label->text(), u"🔄 Messages are different | 4 change(s) detected"_s);
    // isHidden() is used because the window is never shown: isVisible() would be false whether or
    // not the panel was hidden explicitly.
    QVERIFY(tab->changes_panel->isHidden());

    tab->align_check->setChecked(true);
    // Leaves the timestamp out of the comparison. With PID and PV1 aligned to their counterparts,
    // only the inserted NTE and the changed given name remain: 2 changes.
    tab->ignore_edit->setText(u"MSH-7"_s);
    tab->compare_btn->click();
    QCOMPARE(tab->summary_label->text(), u"🔄 Messages are different | 2 change(s) detected"_s);
    QCOMPARE(window.status_bar->currentMessage(), u"Comparison complete: 2 changes found"_s);
    QVERIFY(!tab->changes_panel->isHidden());
    QCOMPARE(tab->changes_list->topLevelItemCount(), 2);
    // The changes are listed in message order, so NTE comes before PID. Column 0 has the path,
    // column 1 the name of the element, column 2 the left value and column 3 the right one.
    const QTreeWidgetItem* added = tab->changes_list->topLevelItem(0);
    QCOMPARE(added->text(0), u"NTE[1]"_s);
    QCOMPARE(added->text(3), nte);
    const QTreeWidgetItem* given = tab->changes_list->topLevelItem(1);
    // Reads as first PID, field 5, first repetition, component 2: in Doe^John that is John.
    QCOMPARE(given->text(0), u"PID[1]-5[1].2"_s);
    QCOMPARE(given->text(1), u"Patient Name › Given Name"_s);
    QCOMPARE(given->text(2), u"John"_s);
    QCOMPARE(given->text(3), u"Jon"_s);

    // Marks: the inserted segment on the right, the changed field of the aligned PIDs; MSH and PV1 unmarked.
    const DiffHighlighter::LineMark* inserted = tab->right_highlighter->mark_of(1);
    QVERIFY(inserted);
    QCOMPARE(inserted->type, u"added"_s);
    QVERIFY(!tab->left_highlighter->mark_of(0) && !tab->right_highlighter->mark_of(0));
    // PV1 is block 2 on the left but block 3 on the right, because the inserted NTE moves
    // everything after it down by one.
    QVERIFY(!tab->left_highlighter->mark_of(2) && !tab->right_highlighter->mark_of(3));
    const DiffHighlighter::LineMark* pid = tab->left_highlighter->mark_of(1);
    QVERIFY(pid);
    QVERIFY2(pid->tool_tip.contains(u"PID[1]-5[1].2"_s), qPrintable(pid->tool_tip));
    QCOMPARE(painted(tab->left_text, 1, PID.indexOf(u"John"_s)), QColor(241, 196, 15, 200));
    QCOMPARE(painted(tab->right_text, 2, right_pid.indexOf(u"Jon"_s)), QColor(241, 196, 15, 200));

    // A double click selects the element on both sides.
    emit tab->changes_list->itemDoubleClicked(tab->changes_list->topLevelItem(1), 0);
    QCOMPARE(tab->left_text->textCursor().selectedText(), u"John"_s);
    QCOMPARE(tab->right_text->textCursor().selectedText(), u"Jon"_s);

    // An edit drops the aligned result; a path that does not read is refused.
    tab->left_text->setPlainText(MSH);
    QVERIFY(tab->changes_panel->isHidden());
    ScriptedDialogs refusing;
    DiffViewerTab alone(nullptr, &refusing);
    alone.left_text->setPlainText(MSH);
    alone.align_check->setChecked(true);
    // The first path is valid and the second has no field number. One unreadable entry is enough
    // to refuse the whole comparison, so the label stays at Ready.
    alone.ignore_edit->setText(u"MSH-7 PID-x"_s);
    alone.compare_btn->click();
    QCOMPARE(refusing.shown.size(), 1);
    QCOMPARE(refusing.shown[0].title, u"Warning"_s);
    // The warning for two empty editors has the same title, so the start of the text is what tells
    // the two apart.
    QVERIFY(refusing.shown[0].text.startsWith(u"Ignore: "_s));
    QCOMPARE(alone.summary_label->text(), u"Ready"_s);
}

// Aligned, the two editors keep aligned segments side by side: thirty segments inserted at the top of the
// right side put the right editor thirty blocks further on.
void TestDiffViewerTab::aligned_editors_scroll_together()
{
    ScriptedDialogs dialogs;
    DiffViewerTab tab(nullptr, &dialogs);
    tab.resize(800, 400);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    QStringList left{MSH};
    QStringList right{MSH};
    for (int i = 0; i < 30; ++i)
        right << u"NTE|%1||inserted"_s.arg(i);
    // The number appears twice in each OBX, because arg() replaces every %1. No two OBX segments
    // on a side are equal, so each has just one equal partner. They fill blocks 1 to 200 on the
    // left and 31 to 230 on the right.
    for (int i = 0; i < 200; ++i) {
        left << u"OBX|%1|NM|A||%1"_s.arg(i);
        right << u"OBX|%1|NM|A||%1"_s.arg(i);
    }
    tab.left_text->setPlainText(joined(left));
    tab.right_text->setPlainText(joined(right));
    tab.align_check->setChecked(true);
    tab.compare_btn->click();
    QCOMPARE(tab.summary_label->text(), u"🔄 Messages are different | 30 change(s) detected"_s);
    tab.left_text->verticalScrollBar()->setValue(50);
    // Left block 50 is aligned with right block 80. The way back subtracts the same 30, so right
    // 100 gives left 70; both directions are tested because either editor can lead.
    QCOMPARE(tab.right_text->verticalScrollBar()->value(), 80);
    tab.right_text->verticalScrollBar()->setValue(100);
    QCOMPARE(tab.left_text->verticalScrollBar()->value(), 70);
}

// Creates the QApplication that widgets need and runs the slots. The .moc include after it is
// required because the Q_OBJECT class is declared in this .cpp file and not in a header.
QTEST_MAIN(TestDiffViewerTab)
#include "tst_diff_viewer_tab.moc"
