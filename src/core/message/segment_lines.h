#pragma once

#include "core/message/hl7_parser.h"

#include <QStringView>

#include <vector>

// Which characters end a segment line.
enum class LineEnds
{
    lf_and_crlf, // LF and CR LF, as parse_message splits: a lone CR stays inside its line
    any          // LF, CR LF and a lone CR
};

// The segment lines of a message, as views into it: the whole text trimmed of whitespace, split at the line
// ends, blank lines skipped. A line's place in the text is its view's data() less the message's.
std::vector<QStringView> segment_lines(QStringView message, LineEnds ends = LineEnds::lf_and_crlf);

// Calls `take(start, end)` for each segment line of segment_lines(message, ends), in order, with the line's
// place in `message`.
template<typename Take>
void for_each_segment_line(QStringView message, LineEnds ends, Take&& take)
{
    const QStringView text = trimmed_view(message);
    const qsizetype offset = text.data() - message.data();
    const qsizetype size = text.size();
    qsizetype start = 0;
    while (start < size) {
        qsizetype end = start;
        qsizetype next = size;
        if (ends == LineEnds::any) {
            while (end < size && text[end] != u'\n' && text[end] != u'\r')
                ++end;
            if (end < size)
                next = end + (text[end] == u'\r' && end + 1 < size && text[end + 1] == u'\n' ? 2 : 1);
        } else {
            end = text.indexOf(u'\n', start);
            if (end < 0) {
                end = size;
            } else {
                next = end + 1;
                if (end > start && text[end - 1] == u'\r')
                    --end; // the CR of a CR LF pair belongs to the line end
            }
        }
        const QStringView line = text.sliced(start, end - start);
        if (!line.isEmpty() && (!is_hl7_whitespace(line[0].unicode()) || !is_blank(line)))
            take(offset + start, offset + end);
        start = next;
    }
}
