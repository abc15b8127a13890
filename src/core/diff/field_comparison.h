#pragma once

#include "core/message/hl7_parser.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

// Where a piece of a segment line stands in that line.
struct FieldSpan
{
    int start = 0;
    int length = 0;

    bool operator==(const FieldSpan&) const = default;
};

// One field that differs between two segments of the same name.
struct DifferingField
{
    qsizetype index = 0;           // the piece index, as the parser splits the line
    QString label;                 // "PID-5"; for MSH the piece n is MSH-(n+1), the separator being MSH-1
    std::optional<FieldSpan> left; // absent where that side has no such field
    std::optional<FieldSpan> right;
};

// Two segment lines compared field by field, the way a modified position is shown: when the names differ,
// nothing more is compared.
struct FieldComparison
{
    QString left_name;
    QString right_name;
    std::vector<DifferingField> fields;

    bool names_differ() const { return left_name != right_name; }
};

FieldComparison compare_fields(const HL7Parser& parser, QStringView left_line, QStringView right_line);
