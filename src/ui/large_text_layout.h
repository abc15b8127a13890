#pragma once

#include <QAbstractTextDocumentLayout>
#include <QFont>

class QTextDocument;

// The layout of a QTextEdit's document that holds a large message. The standard layout keeps every block
// placed on the page, so a keystroke in a message of 800,000 lines moves all the blocks after it (about a
// second each time). This one places a block by its line number, all lines being of one height and none
// wrapped, and lays out only the blocks that are drawn or asked for, so an edit costs what it changes and a
// paint what is in view. Each block is coloured by the document's highlighter when it is first laid out.
class LargeTextLayout : public QAbstractTextDocumentLayout
{
    Q_OBJECT

public:
    explicit LargeTextLayout(QTextDocument* document);

    void draw(QPainter* painter, const PaintContext& context) override;
    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame* frame) const override;
    QRectF blockBoundingRect(const QTextBlock& block) const override;

    qreal line_height() const { return line_spacing; }

protected:
    void documentChanged(int position, int chars_removed, int chars_added) override;

private:
    void _lay_out(const QTextBlock& block) const;

    qreal line_spacing = 0;
    mutable qreal widest_line = 0;
    mutable bool laid_out_any = false;
    mutable bool highlighting = false;
    QFont laid_out_font;
};

// A document of more than LARGE_TEXT_BLOCKS blocks gets a LargeTextLayout, any other the standard layout.
// Call it before the document is shown in an editor, with its text in. The large layout has the document's
// QSyntaxHighlighter colour each block when the block is first laid out, so such a document need not be
// highlighted whole beforehand.
constexpr int LARGE_TEXT_BLOCKS = 20000;
bool is_large_text(const QTextDocument* document);
void lay_out_for_size(QTextDocument* document);
