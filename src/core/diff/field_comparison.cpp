/*
 * Finds which fields of two segment lines differ. Both lines go through the caller's parser; if
 * the names differ or one side has no fields, nothing further is compared. Otherwise the pieces
 * are compared by index, and each difference carries a label and its span on either side, found by
 * adding up piece lengths.
 */
#include "core/diff/field_comparison.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

std::vector<FieldSpan> field_spans(const FieldList& fields)
{
    std::vector<FieldSpan> spans;
    spans.reserve(size_t(fields.size()));
    int start = 0;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const int length = int(fields.view(i).size());
        spans.push_back({start, length});
        // The 1 is the separator: in PID|1|A the pieces start at 0, 4 and 6.
        start += length + 1;
    }
    return spans;
}

QString field_label(const QString& name, qsizetype index)
{
    return u"%1-%2"_s.arg(name, QString::number(name == u"MSH" ? index + 1 : index));
}

} // namespace

FieldComparison compare_fields(const HL7Parser& parser, QStringView left_line, QStringView right_line)
{
    const SegmentRecord left = parser.parse_segment(left_line);
    const SegmentRecord right = parser.parse_segment(right_line);
    FieldComparison comparison{left.name, right.name, {}};
    if (comparison.names_differ() || left.fields.isEmpty() || right.fields.isEmpty())
        return comparison;
    const std::vector<FieldSpan> left_spans = field_spans(left.fields);
    const std::vector<FieldSpan> right_spans = field_spans(right.fields);
    const qsizetype count = std::max(left.fields.size(), right.fields.size());
    // Piece 0 is the segment name, already found equal above.
    for (qsizetype i = 1; i < count; ++i) {
        const bool on_both = i < left.fields.size() && i < right.fields.size();
        if (on_both && left.fields.view(i) == right.fields.view(i))
            continue;
        DifferingField field{i, field_label(left.name, i), std::nullopt, std::nullopt};
        if (i < qsizetype(left_spans.size()))
            field.left = left_spans[size_t(i)];
        if (i < qsizetype(right_spans.size()))
            field.right = right_spans[size_t(i)];
        comparison.fields.push_back(std::move(field));
    }
    return comparison;
}
