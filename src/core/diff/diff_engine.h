#pragma once

#include "core/message/hl7_parser.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

// One segment position where the two messages differ.
struct SegmentDifference
{
    int line = 0;    // 1-based position among the parsed segments, not a text line number
    QString type;    // "added", "removed" or "modified"
    QString message; // "Segment {p} {type}: {name}"

    bool operator==(const SegmentDifference&) const = default;
};

char* toString(const SegmentDifference& difference);

struct ComparisonResult
{
    bool identical = false;
    int changes_count = 0;
    std::vector<SegmentDifference> differences;
    QStringList line_diff; // unified diff of the raw texts, no line terminators
    QString summary;

    bool operator==(const ComparisonResult&) const = default;
};

char* toString(const ComparisonResult& result);

// A comparison delivered piece by piece, in the order of ComparisonResult's keys, so that a result of
// millions of lines is never held: identical and changes_count, each difference, each line of the unified
// diff as UTF-8 (its mark, " ", "-", "+" or empty for a header, then the line), and the summary.
struct ComparisonStream
{
    std::function<void(bool identical, int changes_count)> counts;
    std::function<void(const SegmentDifference& difference)> difference;
    std::function<void(QByteArrayView mark, QByteArrayView line)> diff_line;
    std::function<void(const QString& summary)> summary;
};

// Compares two messages: the segments by position, the raw texts line by line. Holds nothing between calls.
class DiffEngine
{
public:
    ComparisonResult compare(const QString& left_text, const QString& right_text) const;
    // Where the lines of a UTF-8 text end: at LF, as in compare (the texts as read_utf8_text_file gives them),
    // or at the line ends as stored, CR LF, a lone CR and LF alike (as read_utf8_file gives them: the same
    // lines that turning their line ends into LF would give).
    enum class LineEnds { lf, as_stored };
    // The same comparison of the same texts given as UTF-8, streamed.
    void compare_utf8(QByteArrayView left_text, QByteArrayView right_text, const ComparisonStream& stream,
                      LineEnds ends = LineEnds::lf) const;
    // The two columns (left, right), of equal line counts, changed lines marked "< " and "> ".
    std::pair<QString, QString> get_visual_diff(const QString& left_text, const QString& right_text) const;
    // The same two columns of UTF-8 texts handed to write in pieces as they are made, the left one
    // (column 0) whole before the right one (column 1), so that neither is ever held whole. Returns whether
    // the two messages have the same segment lines, position by position (the verdict of compare_utf8).
    bool write_visual_diff_utf8(QByteArrayView left_text, QByteArrayView right_text,
                                const std::function<void(int column, QByteArrayView piece)>& write) const;
    QString get_side_by_side_html(const QString& left_text, const QString& right_text) const;
    // The same table handed to write in pieces as it is made, so that it is never held whole.
    void write_side_by_side_html(const QString& left_text, const QString& right_text,
                                 const std::function<void(QStringView)>& write) const;
    // The same table of UTF-8 texts, in UTF-8; returns the same verdict as write_visual_diff_utf8.
    bool write_side_by_side_html_utf8(QByteArrayView left_text, QByteArrayView right_text,
                                      const std::function<void(QByteArrayView)>& write) const;

    HL7Parser parser;
};
