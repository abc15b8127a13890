#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

// Whitespace wherever the program trims text or tests it for being blank: tab, LF, VT, FF, CR, the
// information separators U+001C to U+001F, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000.
bool is_hl7_whitespace(char32_t c);
QStringView trimmed_view(QStringView text);
QString trimmed(QStringView text);
bool is_blank(QStringView text);

// The pieces of one segment line split at the field separator, empty pieces kept. The line is held once
// (implicitly shared with the record's content) with the end of each piece, so a large message costs one
// allocation per segment rather than one per field. Index 0 is the piece before the first separator.
class FieldList
{
public:
    FieldList() = default;
    FieldList(const QStringList& pieces); // NOLINT: implicit, records built by hand read naturally
    static FieldList split(const QString& line, char16_t separator);

    qsizetype size() const { return qsizetype(ends.size()); }
    bool isEmpty() const { return ends.empty(); }
    QStringView view(qsizetype index) const;
    QString at(qsizetype index) const { return view(index).toString(); }
    QString operator[](qsizetype index) const { return at(index); }
    QStringList toList() const;

    bool operator==(const FieldList& other) const;

private:
    QString text;
    std::vector<quint32> ends; // one past the last character of each piece, in text
};

char* toString(const FieldList& fields);

// One parsed segment. Records made by the segment dialog and by the imports leave fields empty.
struct SegmentRecord
{
    QString name;
    QString content;
    FieldList fields;
    QString description;

    bool operator==(const SegmentRecord&) const = default;
};

char* toString(const SegmentRecord& record);

struct EncodingChars
{
    char16_t field_separator = u'|';
    char16_t component_separator = u'^';
    char16_t repetition_separator = u'~';
    char16_t escape_character = u'\\';
    char16_t subcomponent_separator = u'&';
};

struct SegmentDescription
{
    const char16_t* name;
    const char16_t* description;
};

// The segment names the parser describes, in table order; lookup is exact and case-sensitive.
extern const SegmentDescription segment_descriptions[19];

// Turns the text of one pipe-delimited HL7 v2 message into one record per non-blank line. It never fails
// and never rejects a line: whether the message is well formed is the validator's question.
class HL7Parser
{
public:
    EncodingChars encoding_chars; // fixed: never read from the message's own MSH-2

    // Splits at LF and CR LF only: a lone CR stays inside its line.
    std::vector<SegmentRecord> parse_message(QStringView message) const;
    // One record per line, for lines that segment_lines found.
    std::vector<SegmentRecord> parse_lines(const std::vector<QStringView>& lines) const;
    SegmentRecord parse_segment(QStringView line) const;
    // parse_segment(line).name, without the rest of the record.
    QString segment_name(QStringView line) const;
    // parse_segment(line).description, without the rest of the record.
    QString segment_description(QStringView line) const;

    std::optional<QString> get_field_value(const SegmentRecord& segment, qsizetype field_index) const;
    std::optional<QString> get_component_value(const SegmentRecord& segment, qsizetype field_index,
                                               qsizetype component_index) const;
    QString to_string(const std::vector<SegmentRecord>& segments) const;
    // Both look at the first MSH record only.
    std::optional<QString> get_message_type(const std::vector<SegmentRecord>& segments) const;
    std::optional<QString> get_version(const std::vector<SegmentRecord>& segments) const;

    static QString description_of(QStringView name);

private:
    std::optional<QString> _first_msh_field(const std::vector<SegmentRecord>& segments, qsizetype index) const;
};
