#include "ui/large_text_layout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QSignalBlocker>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

LargeTextLayout::LargeTextLayout(QTextDocument* document)
    : QAbstractTextDocumentLayout(document)
{
    line_spacing = QFontMetricsF(document->defaultFont()).lineSpacing();
    laid_out_font = document->defaultFont();
}

void LargeTextLayout::_lay_out(const QTextBlock& block) const
{
    QTextLayout* layout = block.layout();
    if (layout->lineCount() > 0)
        return;
    laid_out_any = true;
    // A block is coloured when it is first shown, not all blocks when the text arrives. A block the rules
    // leave plain is asked again on each layout, which costs a scan of its line.
    if (!highlighting && layout->formats().isEmpty()) {
        if (auto* highlighter = document()->findChild<QSyntaxHighlighter*>(QString(), Qt::FindDirectChildrenOnly)) {
            // The highlighter moves a cursor through the block, which asks for the block's layout again.
            highlighting = true;
            highlighter->rehighlightBlock(block); // new formats come back through documentChanged
            highlighting = false;
            if (layout->lineCount() > 0)
                return;
        }
    }
    const qreal margin = document()->documentMargin();
    QTextOption option = document()->defaultTextOption();
    option.setWrapMode(QTextOption::NoWrap);
    option.setAlignment(block.blockFormat().alignment()); // a centred notice stays centred
    layout->setTextOption(option);
    // Unwrapped lines as wide as the page, so that an alignment has room to act.
    const qreal width = std::max<qreal>(0, document()->pageSize().width() - 2 * margin);
    int lines = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        line.setPosition(QPointF(margin, lines * line_spacing));
        widest_line = std::max(widest_line, line.naturalTextWidth());
        ++lines;
    }
    layout->endLayout();
    // The line count places every later block; it changes only for a block of several lines (U+2028).
    if (lines != block.lineCount()) {
        const_cast<QTextBlock&>(block).setLineCount(lines);
        auto* self = const_cast<LargeTextLayout*>(this);
        emit self->documentSizeChanged(documentSize());
    }
}

QRectF LargeTextLayout::blockBoundingRect(const QTextBlock& block) const
{
    if (!block.isValid() || !block.isVisible())
        return {};
    _lay_out(block);
    const qreal margin = document()->documentMargin();
    const qreal top = margin + block.firstLineNumber() * line_spacing;
    const qreal width = std::max(widest_line, document()->pageSize().width() - 2 * margin) + 2 * margin;
    return QRectF(0, top, width, block.lineCount() * line_spacing);
}

QSizeF LargeTextLayout::documentSize() const
{
    const qreal margin = document()->documentMargin();
    const qreal width = std::max(widest_line + 2 * margin, document()->pageSize().width());
    return QSizeF(width, document()->lineCount() * line_spacing + 2 * margin);
}

QRectF LargeTextLayout::frameBoundingRect(QTextFrame*) const
{
    return QRectF(QPointF(0, 0), documentSize());
}

int LargeTextLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const
{
    const qreal margin = document()->documentMargin();
    const int last_line = std::max(0, document()->lineCount() - 1);
    const int line_number = std::clamp(int((point.y() - margin) / line_spacing), 0, last_line);
    const QTextBlock block = document()->findBlockByLineNumber(line_number);
    if (!block.isValid())
        return accuracy == Qt::ExactHit ? -1 : document()->characterCount() - 1;
    const QRectF bounds = blockBoundingRect(block);
    if (accuracy == Qt::ExactHit && !bounds.contains(point))
        return -1;
    const QTextLayout* layout = block.layout();
    const int line_in_block = std::clamp(int((point.y() - bounds.top()) / line_spacing), 0,
                                         std::max(0, layout->lineCount() - 1));
    const QTextLine line = layout->lineAt(line_in_block);
    if (!line.isValid())
        return block.position();
    return block.position() + line.xToCursor(point.x() - bounds.left());
}

void LargeTextLayout::draw(QPainter* painter, const PaintContext& context)
{
    const qreal margin = document()->documentMargin();
    const QRectF clip = context.clip.isValid() ? context.clip : QRectF(QPointF(0, 0), documentSize());
    const int first_line = std::max(0, int((clip.top() - margin) / line_spacing));
    const int cursor_width = property("cursorWidth").isValid() ? property("cursorWidth").toInt() : 1;
    painter->save();
    painter->setPen(context.palette.color(QPalette::Text));
    for (QTextBlock block = document()->findBlockByLineNumber(first_line); block.isValid(); block = block.next()) {
        if (!block.isVisible())
            continue;
        const QRectF bounds = blockBoundingRect(block);
        if (bounds.top() > clip.bottom())
            break;
        QTextLayout* layout = block.layout();
        const int start = block.position();
        const int length = block.length();
        // The selections as ranges of this block, as the standard layout draws them.
        QList<QTextLayout::FormatRange> selections;
        for (const Selection& selection : context.selections) {
            const int from = selection.cursor.selectionStart() - start;
            const int to = selection.cursor.selectionEnd() - start;
            if (from < length && to > 0 && to > from) {
                selections.append({from, to - from, selection.format});
            } else if (!selection.cursor.hasSelection()
                       && selection.format.hasProperty(QTextFormat::FullWidthSelection)
                       && block.contains(selection.cursor.position())) {
                const QTextLine line = layout->lineForTextPosition(selection.cursor.position() - start);
                QTextLayout::FormatRange range{line.textStart(), line.textLength(), selection.format};
                if (range.start + range.length == length - 1)
                    ++range.length; // the paragraph separator
                selections.append(range);
            }
        }
        layout->draw(painter, bounds.topLeft(), selections, clip);
        const int cursor = context.cursorPosition;
        if (cursor >= start && cursor < start + length)
            layout->drawCursor(painter, bounds.topLeft(), cursor - start, cursor_width);
    }
    painter->restore();
}

void LargeTextLayout::documentChanged(int position, int, int chars_added)
{
    const QFont current_font = document()->defaultFont();
    const bool whole = position == 0 && chars_added == document()->characterCount();
    // The whole text announced as new while the font stays: a new page width (the editor resized), the
    // editor taking the document, or a new text whose blocks have no layout yet. Unwrapped lines stay as they
    // are (only an alignment would move), so a large document is not passed over block by block; nor is any
    // document before a block has been laid out here.
    const bool skip = whole
        && (!laid_out_any || (current_font == laid_out_font && document()->blockCount() > LARGE_TEXT_BLOCKS));
    laid_out_font = current_font;
    line_spacing = QFontMetricsF(current_font).lineSpacing();
    if (skip) {
        emit documentSizeChanged(documentSize());
        emit update(QRectF(0., -document()->documentMargin(), 1000000000., 1000000000.));
        return;
    }
    QTextBlock block = document()->findBlock(position);
    QTextBlock end = document()->findBlock(std::max(0, position + chars_added - 1));
    if (end.isValid())
        end = end.next();
    for (; block.isValid() && block != end; block = block.next()) {
        block.clearLayout();
        // Setting a line count updates the document's tree of blocks: only where it differs, so that the
        // whole text announced as new (a new layout, a new page width) costs one light pass.
        const int lines = block.isVisible() ? 1 : 0;
        if (block.lineCount() != lines)
            block.setLineCount(lines);
    }
    emit documentSizeChanged(documentSize());
    emit update(QRectF(0., -document()->documentMargin(), 1000000000., 1000000000.));
}

bool is_large_text(const QTextDocument* document)
{
    return document->blockCount() > LARGE_TEXT_BLOCKS;
}

void lay_out_for_size(QTextDocument* document)
{
    if (is_large_text(document)) {
        // A new layout announces the whole text as new, which would send the highlighter over all of it.
        const QSignalBlocker quiet(document);
        document->setDocumentLayout(new LargeTextLayout(document));
    } else {
        document->documentLayout();
    }
}
