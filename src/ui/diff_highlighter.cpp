#include "ui/diff_highlighter.h"

#include <QTextBlock>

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

void DiffHighlighter::set_marks(QHash<int, LineMark> block_marks)
{
    marks = std::move(block_marks);
    rehighlight();
}

void DiffHighlighter::clear_marks()
{
    if (marks.isEmpty())
        return;
    marks.clear();
    rehighlight();
}

const DiffHighlighter::LineMark* DiffHighlighter::mark_of(int block_number) const
{
    const auto it = marks.constFind(block_number);
    return it == marks.constEnd() ? nullptr : &*it;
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
    const LineMark* mark = mark_of(block);
    if (!mark)
        return;
    if (const QTextCharFormat* format = format_of(mark->type))
        setFormat(0, int(text.size()), *format);
    for (const auto& [start, length] : mark->field_spans)
        setFormat(start, length, changed_field_format);
}
