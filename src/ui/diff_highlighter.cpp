/*
 * Colours text blocks either from marks keyed by block number or, in unified mode, from the first
 * character of the line. New marks are only stored at first, and the blocks they concern become
 * pending. apply_range and apply_some then rehighlight pending blocks one by one, which runs
 * highlightBlock, and that records in painted which blocks show a mark. The next set_marks needs
 * this record to find the blocks to clean.
 */
#include "ui/diff_highlighter.h"

#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

namespace {

QTextCharFormat background_format(int red, int green, int blue, int alpha)
{
    QTextCharFormat format;
    format.setBackground(QColor(red, green, blue, alpha));
    return format;
}

} // namespace

DiffHighlighter::DiffHighlighter(QTextDocument* document, Mode highlight_mode)
    : QSyntaxHighlighter(document)
    , added_format(background_format(46, 204, 113, 80))
    , removed_format(background_format(231, 76, 60, 80))
    , modified_format(background_format(241, 196, 15, 80))
    , changed_field_format(background_format(241, 196, 15, 200))
    , mode(highlight_mode)
{
    changed_field_format.setFontUnderline(true);
}

void DiffHighlighter::set_marks(BlockMarks block_marks)
{
    marks = std::move(block_marks);
    // Starts from the blocks painted now, so one that loses its mark is redrawn without it.
    pending = painted;
    for (const auto& [block, mark] : marks)
        pending.insert(block);
    pending_order.assign(pending.cbegin(), pending.cend());
    std::sort(pending_order.begin(), pending_order.end());
    pending_next = 0;
}

void DiffHighlighter::clear_marks()
{
    set_marks({});
}

void DiffHighlighter::text_changed(int block, int changed_blocks, int delta)
{
    // Blocks within the change are highlighted again by the document's own pass, after this.
    std::unordered_set<int> moved;
    for (const int number : painted) {
        if (number < block)
            moved.insert(number);
        else if (number >= block + changed_blocks - delta)
            moved.insert(number + delta);
    }
    painted = std::move(moved);
    clear_marks();
}

void DiffHighlighter::forget_marks()
{
    marks.clear();
    painted.clear();
    pending.clear();
    pending_order.clear();
    pending_next = 0;
}

const DiffHighlighter::LineMark* DiffHighlighter::mark_of(int block_number) const
{
    const auto it = marks.find(block_number);
    return it == marks.end() ? nullptr : &it->second;
}

void DiffHighlighter::_apply(int block_number)
{
    // pending_order may still list a block that apply_range has done; the failed erase makes that
    // second visit a no-op.
    if (pending.erase(block_number) == 0)
        return;
    const QTextBlock block = document()->findBlockByNumber(block_number);
    if (block.isValid())
        rehighlightBlock(block);
    else
        painted.erase(block_number);
}

void DiffHighlighter::apply_range(int first, int last)
{
    if (pending.empty())
        return;
    for (int number = std::max(first, 0); number <= last; ++number)
        _apply(number);
}

bool DiffHighlighter::apply_some(const QElapsedTimer& clock, qint64 budget_ms)
{
    while (pending_next < pending_order.size() && !pending.empty()) {
        // The position in pending_order is kept, so the next call goes on where this one stopped.
        if (clock.elapsed() >= budget_ms)
            return false;
        _apply(pending_order[pending_next++]);
    }
    pending.clear();
    pending_order.clear();
    pending_next = 0;
    return true;
}

const QTextCharFormat* DiffHighlighter::format_of(const QString& type) const
{
    if (type == u"added")
        return &added_format;
    if (type == u"removed")
        return &removed_format;
    if (type == u"modified")
        return &modified_format;
    return nullptr;
}

void DiffHighlighter::highlightBlock(const QString& text)
{
    const int block = currentBlock().blockNumber();
    if (mode == Mode::unified) {
        // The first two lines are the headers; every later line starts with its kind.
        if (block < 2 || text.isEmpty())
            return;
        const QChar kind = text.front();
        if (kind == u'+')
            setFormat(0, int(text.size()), added_format);
        else if (kind == u'-')
            setFormat(0, int(text.size()), removed_format);
        else if (kind == u'@')
            setFormat(0, int(text.size()), modified_format);
        return;
    }
    const LineMark* mark = marks.empty() ? nullptr : mark_of(block);
    if (!mark) {
        if (!painted.empty())
            painted.erase(block);
        return;
    }
    painted.insert(block);
    if (const QTextCharFormat* format = format_of(mark->type))
        setFormat(0, int(text.size()), *format);
    // Set after the line's format, which setFormat replaces within these spans.
    for (const auto& [start, length] : mark->field_spans)
        setFormat(start, length, changed_field_format);
}
