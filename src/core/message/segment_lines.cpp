#include "core/message/segment_lines.h"

#include "core/message/hl7_parser.h"

std::vector<QStringView> segment_lines(QStringView message, LineEnds ends)
{
    std::vector<QStringView> lines;
    lines.reserve(size_t(message.size() / 128) + 1); // a guess at the segment count, to spare most regrowth
    for_each_segment_line(message, ends,
                          [&](qsizetype start, qsizetype end) { lines.push_back(message.sliced(start, end - start)); });
    return lines;
}
