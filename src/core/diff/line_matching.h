#pragma once

#include <QStringView>
#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

// A stretch of lines common to both lists: left[left + k] equals right[right + k] for k below length.
struct LineRun
{
    qsizetype left = 0;
    qsizetype right = 0;
    qsizetype length = 0;
};

// Lines of one text, added in increasing order, each kept as where it starts (32 bits, the higher bits
// found from the few lines where they change) and its length (a byte, the lengths of 255 and more looked up
// among the long lines): five bytes a line rather than a view of sixteen, for lists of millions of lines.
class LineTable
{
public:
    using Index = qsizetype;
    using Line = QStringView;

    LineTable() = default;
    explicit LineTable(QStringView whole_text)
        : text(whole_text)
    {
    }

    void reserve(size_t lines)
    {
        starts.reserve(lines);
        lengths.reserve(lines);
    }

    // Adds the line [start, end) of the text, after the last one added.
    void push_back(qsizetype start, qsizetype end)
    {
        while ((quint64(start) >> 32) > rises.size())
            rises.push_back(starts.size());
        const qsizetype length = end - start;
        if (length >= LONG) {
            long_lengths.emplace_back(starts.size(), length);
            lengths.push_back(quint8(LONG));
        } else {
            lengths.push_back(quint8(length));
        }
        starts.push_back(quint32(quint64(start)));
    }

    size_t size() const { return starts.size(); }

    qsizetype start(size_t k) const
    {
        return rises.empty() ? qsizetype(starts[k]) : qsizetype((high(k) << 32) | starts[k]);
    }

    qsizetype length(size_t k) const { return lengths[k] < LONG ? qsizetype(lengths[k]) : long_length(k); }

    qsizetype end(size_t k) const { return start(k) + length(k); }

    QStringView operator[](size_t k) const { return text.sliced(start(k), length(k)); }

    // The size in bytes of the text from the start of line begin to the end of line end - 1.
    qsizetype bytes(size_t begin, size_t end_line) const
    {
        return begin < end_line ? (end(end_line - 1) - start(begin)) * qsizetype(sizeof(char16_t)) : 0;
    }

    QStringView text;

private:
    quint64 high(size_t k) const { return quint64(std::upper_bound(rises.begin(), rises.end(), k) - rises.begin()); }

    Q_DECL_COLD_FUNCTION qsizetype long_length(size_t k) const
    {
        const auto found = std::lower_bound(long_lengths.begin(), long_lengths.end(), k,
                                            [](const std::pair<size_t, qsizetype>& line, size_t at) {
                                                return line.first < at;
                                            });
        return found->second;
    }

    static constexpr qsizetype LONG = 255;
    std::vector<quint32> starts;                          // the lower 32 bits
    std::vector<size_t> rises;                            // the first line past each multiple of 4 GiB
    std::vector<quint8> lengths;                          // LONG: among long_lengths
    std::vector<std::pair<size_t, qsizetype>> long_lengths; // by line
};

// The common lines of two tables of lines as the line operations of DiffEngine find them: runs increasing on
// both sides, found in about linear time (the common prefix and suffix, lines unique on both sides as anchors,
// an edit script between anchors).
std::vector<LineRun> common_line_runs(const LineTable& left, const LineTable& right);
