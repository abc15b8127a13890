#pragma once

#include "core/message/hl7_parser.h"

#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <vector>

struct ValidationIssue
{
    QString message;
    QString description;

    bool operator==(const ValidationIssue&) const = default;
};

char* toString(const ValidationIssue& issue);

// The result of validate_message. `version` is present only when no version was requested and the first
// segment is an MSH with a non-empty MSH-12.
struct ValidationResult
{
    bool valid = true;
    std::vector<ValidationIssue> errors;
    std::vector<ValidationIssue> warnings;
    qsizetype total_messages = 0; // counts segments, not messages
    qsizetype error_count = 0;
    qsizetype warning_count = 0;
    QString message_type = QStringLiteral("Unknown");
    QString message_type_description;
    std::optional<QString> version;
};

// The shorter result of validate_syntax, with only these keys.
struct SyntaxResult
{
    bool valid = true;
    std::vector<ValidationIssue> errors;
    std::vector<ValidationIssue> warnings;
    qsizetype error_count = 0;
    qsizetype warning_count = 0;
};

struct SegmentDefinition
{
    const char16_t* name;
    bool required;
    qsizetype min_fields; // counts the entries of `fields`, the name's piece included
    const char16_t* description;
};

struct MessageTypeEntry
{
    const char16_t* key;
    const char16_t* description;
};

// Event-type descriptions by the whole MSH-9 text, exact and case-sensitive, in table order.
extern const MessageTypeEntry msg_type_map[60];

// The msg_type_map entry for the whole MSH-9 text; for a type that carries its message structure as a third
// component (ADT^A01^ADT_A01), the entry of its first two. "Unknown Event Type" when there is none.
QString message_type_description(QStringView message_type);

// Checks one pipe-delimited HL7 v2 message: its header, its required segments and, strictly, the name and
// field count of every segment. Every problem is an issue in the result; nothing here fails.
class HL7Validator
{
public:
    // Receives each warning in the order validate_message lists them.
    using WarningSink = std::function<void(const ValidationIssue&)>;

    static const SegmentDefinition segment_definitions[14];
    // Every published HL7 v2 version.
    static const char16_t* const versions[14];

    // No version is requested when `version` is absent or empty.
    ValidationResult validate_message(QStringView message, const std::optional<QString>& version = std::nullopt,
                                      bool strict = false) const;
    // The same result, but each warning goes to `sink` as it is found instead of into `warnings`, which stays
    // empty (`warning_count` is set): a report of a large message need not hold every issue at once. The
    // segments are not held either; the text is walked twice.
    ValidationResult validate_message(QStringView message, const std::optional<QString>& version, bool strict,
                                      const WarningSink& sink) const;
    // Looks at the raw text only: no line-end normalisation and no parsing.
    SyntaxResult validate_syntax(QStringView message) const;

private:
    void _validate_msh(const SegmentRecord& msh, ValidationResult& result, const QString& version,
                       bool strict) const;
    // present[i]: a record named as row i of segment_definitions was seen.
    void _validate_required_segments(const bool (&present)[14], ValidationResult& result) const;
    ValidationResult _validate(QStringView message, const std::optional<QString>& version, bool strict,
                               const WarningSink* sink) const;
    void _validate_segment(const SegmentRecord& segment, ValidationResult& result, bool strict) const;

    HL7Parser parser;
};
