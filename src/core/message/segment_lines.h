#pragma once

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
