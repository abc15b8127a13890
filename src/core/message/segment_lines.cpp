#include "core/message/segment_lines.h"

#include "core/message/hl7_parser.h"

namespace {

bool is_segment_line(QStringView line)
{
    return !line.isEmpty() && (!is_hl7_whitespace(line[0].unicode()) || !is_blank(line));
}

} // namespace

std::vector<QStringView> segment_lines(QStringView message, LineEnds ends)
{
    std::vector<QStringView> lines;
    const QStringView text = trimmed_view(message);
    const qsizetype size = text.size();
    lines.reserve(size_t(size / 128) + 1); // a guess at the segment count, to spare most regrowth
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
        if (is_segment_line(line))
            lines.push_back(line);
        start = next;
    }
    return lines;
}
