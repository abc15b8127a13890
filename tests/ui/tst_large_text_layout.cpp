/*
 * Checks the layout that long HL7 texts get in an editor: when it is chosen, where it places
 * lines, and whether typing, clicking, selecting, aligning and colouring work on top of it. Most
 * tests build an Editor, which fills a document, lets lay_out_for_size pick the layout and then
 * hands the document to a QTextEdit. The geometry checks count lines: an expected position is a
 * number of lines times the line height, plus the document margin.
 */
#include "ui/hl7_syntax_highlighter.h"
#include "ui/large_text_layout.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

QString message_of(int lines)
{
    QStringList text{u"MSH|^~\\&|A|B|C|D|20240101||ORU^R01|1|P|2.5"_s};
    for (int i = 1; i < lines; ++i)
        text.append(u"OBX|%1|NM|GLU||%2"_s.arg(i).arg(i % 97));
    return text.join(u'\n');
}

// An editor showing a message of `lines` lines the way the converter tab shows a loaded file: the text and
// its highlighter in a document of its own, laid out for its size, then handed to the editor.
struct Editor
{
    explicit Editor(const QString& text)
    {
        // Parented to the editor, the document is deleted with it; setDocument alone does not take
        // ownership.
        auto* document = new QTextDocument(&edit);
        document->setDefaultFont(edit.font());
        new HL7SyntaxHighlighter(document);
        document->setPlainText(text);
        // Runs once the text is in, because the choice depends on the number of blocks, and before
        // setDocument, so the editor finds the chosen layout in place.
        lay_out_for_size(document);
        edit.setDocument(document);
        edit.resize(600, 400);
        edit.show();
    }
    QTextDocument* document() const { return edit.document(); }
    // Null when the document has any other layout, which is how the tests tell the two cases
    // apart.
    LargeTextLayout* layout() const { return qobject_cast<LargeTextLayout*>(document()->documentLayout()); }

    QTextEdit edit;
};

} // namespace

class TestLargeTextLayout : public QObject
{
    Q_OBJECT

private slots:
    void chosen_by_size_data();
    void chosen_by_size();
    void blocks_placed_by_line_number();
    void typing_edits_and_colours();
    void clicks_and_selection_land_on_the_text();
    void alignment_kept();
    void coloured_when_shown();
};

void TestLargeTextLayout::chosen_by_size_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("large");
    QTest::newRow("a few lines") << 3 << false;
    // The limit itself still counts as small: the layout changes at LARGE_TEXT_BLOCKS + 1 lines.
    QTest::newRow("at the limit") << LARGE_TEXT_BLOCKS << false;
    QTest::newRow("past the limit") << LARGE_TEXT_BLOCKS + 1 << true;
}

void TestLargeTextLayout::chosen_by_size()
{
    QFETCH(int, lines);
    QFETCH(bool, large);
    const Editor editor(message_of(lines));
    QCOMPARE(editor.layout() != nullptr, large);
    QCOMPARE(editor.edit.toPlainText(), message_of(lines));
}

void TestLargeTextLayout::blocks_placed_by_line_number()
{
    // A line separator makes a block of two lines and moves every later block down by one line.
    QString text = message_of(30000);
    const qsizetype third_line = text.indexOf(u'\n', text.indexOf(u'\n') + 1) + 1;
    text.insert(third_line + 5, QChar::LineSeparator);
    const Editor editor(text);
    LargeTextLayout* layout = editor.layout();
    QVERIFY(layout);
    const qreal line = layout->line_height();
    const qreal margin = editor.document()->documentMargin();
    QVERIFY(line > 0);

    QCOMPARE(layout->blockBoundingRect(editor.document()->findBlockByNumber(0)).top(), margin);
    QCOMPARE(layout->blockBoundingRect(editor.document()->findBlockByNumber(2)).height(), 2 * line);
    // A block far down is placed without laying out those above it.
    const QTextBlock far = editor.document()->findBlockByNumber(25000);
    QVERIFY(!editor.document()->findBlockByNumber(20000).layout()->lineCount());
    // The 25000 blocks above hold 25001 lines, since block 2 has two. In the same way the document
    // is 30001 lines high for its 30000 blocks.
    QCOMPARE(layout->blockBoundingRect(far).top(), margin + 25001 * line);
    QCOMPARE(layout->documentSize().height(), 30001 * line + 2 * margin);
    // The point is half a line below the block's top and one pixel inside the margin, so the
    // nearest text position is the block's first.
    QCOMPARE(layout->hitTest(QPointF(margin + 1, margin + 25001.5 * line), Qt::FuzzyHit), far.position());

    // The editor scrolls over the whole message and shows its end.
    QScrollBar* bar = editor.edit.verticalScrollBar();
    // The bar stops one viewport short of the document's height, and 1000 lines of slack are far
    // more than a 400 pixel editor can show.
    QVERIFY(bar->maximum() > int(29000 * line));
    bar->setValue(bar->maximum());
    const QTextCursor at_bottom = editor.edit.cursorForPosition(QPoint(5, editor.edit.viewport()->height() - 5));
    QCOMPARE(at_bottom.blockNumber(), editor.document()->blockCount() - 1);
}

void TestLargeTextLayout::typing_edits_and_colours()
{
    Editor editor(message_of(30000));
    QVERIFY(editor.layout());
    // The cursor stands at the start of block 10, so the typed text goes in front of the old line
    // and Return pushes that line down to block 11.
    QTextCursor cursor(editor.document()->findBlockByNumber(10));
    editor.edit.setTextCursor(cursor);
    editor.edit.setFocus();
    QTest::keyClicks(&editor.edit, u"PV1|7|"_s);
    QTest::keyClick(&editor.edit, Qt::Key_Return);

    QCOMPARE(editor.document()->findBlockByNumber(10).text(), u"PV1|7|"_s);
    QCOMPARE(editor.document()->findBlockByNumber(11).text(), u"OBX|10|NM|GLU||10"_s);
    QCOMPARE(editor.document()->blockCount(), 30001);
    QVERIFY(!editor.document()->findBlockByNumber(10).layout()->formats().isEmpty()); // coloured as typed
    QVERIFY(editor.layout()); // the document keeps its layout
    const qreal line = editor.layout()->line_height();
    // cursorRect is relative to the viewport, so the scroll value is added to get a document
    // position. One pixel of difference is allowed for rounding to integers.
    const int cursor_top = editor.edit.cursorRect().top() + editor.edit.verticalScrollBar()->value();
    QVERIFY(qAbs(cursor_top - (editor.document()->documentMargin() + 11 * line)) <= 1);
    editor.document()->undo(); // the line break
    editor.document()->undo(); // the typed run
    QCOMPARE(editor.document()->findBlockByNumber(10).text(), u"OBX|10|NM|GLU||10"_s);
    QCOMPARE(editor.document()->blockCount(), 30000);
}

void TestLargeTextLayout::clicks_and_selection_land_on_the_text()
{
    Editor editor(message_of(30000));
    const qreal line = editor.layout()->line_height();
    QVERIFY(QTest::qWaitForWindowExposed(&editor.edit));
    editor.edit.verticalScrollBar()->setValue(int(1000 * line));
    // The document margin and the rounded scroll value shift the view slightly against whole
    // lines, hence the range of 999 to 1001.
    const QTextCursor first = editor.edit.cursorForPosition(QPoint(2, int(line / 2)));
    QVERIFY2(first.blockNumber() >= 999 && first.blockNumber() <= 1001, qPrintable(QString::number(first.blockNumber())));
    // 2.5 lines down is exactly two lines below the point used for `first`, so the expected block
    // is first + 2 whatever that shift is.
    QTest::mouseClick(editor.edit.viewport(), Qt::LeftButton, {}, QPoint(2, int(line * 2.5)));
    QCOMPARE(editor.edit.textCursor().blockNumber(), first.blockNumber() + 2);
    QCOMPARE(editor.edit.textCursor().positionInBlock(), 0);

    QTextCursor selection = editor.edit.textCursor();
    // Both ends are at column 0, so the selection covers blocks first + 2 and first + 3 completely
    // and ends at the start of first + 4.
    selection.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor, 2);
    editor.edit.setTextCursor(selection);
    QCOMPARE(selection.blockNumber(), first.blockNumber() + 4);
    // What is shown is drawn: the selected lines take the highlight colour.
    const QImage shown = editor.edit.viewport()->grab().toImage();
    const QColor highlight = editor.edit.palette().color(QPalette::Highlight);
    bool painted = false;
    // Scans one pixel row through the second selected line, one line below the click. The height
    // is scaled because the grabbed image is in device pixels while the line height is in logical
    // ones.
    for (int x = 0; x < shown.width() && !painted; ++x)
        painted = shown.pixelColor(x, int(line * 3.5 * shown.devicePixelRatio())) == highlight;
    QVERIFY(painted);
}

void TestLargeTextLayout::alignment_kept()
{
    Editor editor(message_of(30000));
    QTextCursor cursor(editor.document());
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignCenter);
    // The cursor is at position 0 without a selection, so only the first block is centred and the
    // second serves as the comparison.
    cursor.setBlockFormat(centred);
    const QTextBlock first = editor.document()->firstBlock();
    const QTextBlock second = first.next();
    // Asking for the rectangle makes the layout lay the block out; without that there would be no
    // line for lineAt(0) to return.
    editor.layout()->blockBoundingRect(first);
    editor.layout()->blockBoundingRect(second);
    QVERIFY(first.layout()->lineAt(0).naturalTextWidth() < editor.document()->pageSize().width());
    QVERIFY(first.layout()->lineAt(0).cursorToX(0) > second.layout()->lineAt(0).cursorToX(0));
}

void TestLargeTextLayout::coloured_when_shown()
{
    // The text goes in while the document has no layout, so the highlighter has seen none of it.
    QTextEdit edit;
    auto* document = new QTextDocument(&edit);
    new HL7SyntaxHighlighter(document);
    QCoreApplication::processEvents(); // the highlighter's first pass, over the empty document
    QTextCursor(document).insertText(message_of(30000));
    lay_out_for_size(document);
    edit.setDocument(document);
    edit.resize(600, 400);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    const QTextBlock far = document->findBlockByNumber(20000);
    QVERIFY(far.layout()->formats().isEmpty());
    // repaint() paints before it returns, unlike update(), so the colours given during painting
    // can be checked on the next line.
    edit.viewport()->repaint();
    QVERIFY(!document->firstBlock().layout()->formats().isEmpty()); // in view
    QVERIFY(far.layout()->formats().isEmpty());
    // Bringing block 20000 into view and painting again is what gets it coloured; until then its
    // format list is empty.
    QTextCursor at_far(far);
    edit.setTextCursor(at_far);
    edit.ensureCursorVisible();
    edit.viewport()->repaint();
    const QList<QTextLayout::FormatRange> formats = far.layout()->formats();
    QVERIFY(!formats.isEmpty());
    QCOMPARE(formats.first().start, 0); // "OBX|" in the segment name's colour
    QCOMPARE(formats.first().format.foreground().color(), QColor(108, 92, 231));
}

QTEST_MAIN(TestLargeTextLayout)
#include "tst_large_text_layout.moc"
