#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

// The field-level reading of HL7 v2 text, beside HL7Parser (whose records it leaves alone): streams of
// many messages with their batch envelope, the delimiters a message declares for itself, the structure
// segment > field > repetition > component > subcomponent with character ranges, escape decoding and
// paths such as PID-5.1 or OBX[2]-5. Nothing here changes or copies a message: every result points into
// the caller's text by offsets, and the raw text is always the caller's.
//
// Every operation exists for UTF-16 text (QStringView, offsets in UTF-16 units) and for UTF-8 bytes
// (QByteArrayView, offsets in bytes), so a large file can be scanned without being decoded. The byte
// forms split only at delimiters that are ASCII (Delimiters::is_ascii()); a message that declares another
// delimiter is decoded and read through the QStringView forms.

// The delimiters of one message. A character the message does not give is 0 and plays no part.
struct Delimiters
{
    char16_t field = u'|';
    char16_t component = u'^';
    char16_t repetition = u'~';
    char16_t escape = u'\\';
    char16_t subcomponent = u'&';
    char16_t truncation = 0; // from 2.7 only, the fifth character of MSH-2

    bool is_ascii() const;
    bool operator==(const Delimiters&) const = default;
};

// What a message header line says about its message: the field separator is the character after "MSH"
// (or "FHS", "BHS"), MSH-2 gives the rest in the order component, repetition, escape, subcomponent and,
// when MSH-12 is 2.7 or later, truncation. Absent for a line that is not such a header with a separator.
std::optional<Delimiters> delimiters_from_header(QStringView line);
std::optional<Delimiters> delimiters_from_header(QByteArrayView utf8_line);

// Version as a number for comparisons: "2.5.1" -> 251, "2.8" -> 280, "2.3" -> 230; 0 when it does not
// read as 2.x[.y] (the name table then uses 2.5.1).
int version_number(QStringView version);

// One line of text: [start, end) without its line end; number is 1-based. Lines end at CR, LF or CR LF.
struct LineSpan
{
    qsizetype start = 0;
    qsizetype end = 0;
    int number = 0;

    bool operator==(const LineSpan&) const = default;
};

// One element below the segment. Offsets are from the start of the segment line, [start, end). The depth
// in the tree is the level: a segment's fields hold repetitions, repetitions components, components
// subcomponents. parts is empty when the element holds no separator of any lower level: it is then its
// own single part at every level below (PID-3.1.1 of "123" is "123"). MSH-1 and MSH-2 (and FHS/BHS-1, -2)
// are never split.
struct FieldElement
{
    int number = 0; // 1-based at its level
    qsizetype start = 0;
    qsizetype end = 0;
    std::vector<FieldElement> parts;

    qsizetype size() const { return end - start; }
    bool operator==(const FieldElement&) const = default;
};

// One segment line. For MSH, FHS and BHS, fields[0] is field 1 (the separator itself, one character) and
// fields[1] field 2 (the encoding characters); for every other segment fields[0] is field 1, the piece
// after the first separator. A line without a field separator has no fields; its name is the whole line.
struct SegmentStructure
{
    QString name;
    qsizetype start = 0; // the line in the text it was read from
    qsizetype end = 0;
    int line = 0;        // 1-based line number in that text, 0 when parsed on its own
    int occurrence = 0;  // 1-based among the message's segments of the same name, 0 when parsed on its own
    qsizetype name_end = 0; // end of the name in the line
    std::vector<FieldElement> fields;

    bool operator==(const SegmentStructure&) const = default;
};

// One line parsed on its own (a hover reads one line): offsets from the start of line, start = 0, end =
// line.size(). The byte form needs delimiters.is_ascii(). With only_field > 0 (a search for one field), the
// fields after it are left out and the fields before it are not split into their parts.
SegmentStructure parse_segment_structure(QStringView line, const Delimiters& delimiters, int only_field = 0);
SegmentStructure parse_segment_structure(QByteArrayView utf8_line, const Delimiters& delimiters, int only_field = 0);

// The name of a segment line without parsing it: the first three characters when a separator follows,
// else the text before the first separator, else the whole line.
QStringView segment_name_of(QStringView line, char16_t field_separator);
QByteArrayView segment_name_of(QByteArrayView utf8_line, char16_t field_separator);

// A message in a stream, as a range of the text: from its MSH line to the end of its last segment line.
struct MessageSpan
{
    int index = 0;       // 1-based in the text
    qsizetype start = 0; // start of the MSH line
    qsizetype end = 0;   // end of its last segment line
    int first_line = 0;  // line number of the MSH
    int segment_count = 0;
    int batch = 0;       // 1-based batch (BHS) it belongs to, 0 outside any batch

    bool operator==(const MessageSpan&) const = default;
};

// An FHS, BHS, BTS or FTS line: the envelope, which belongs to no message.
struct EnvelopeLine
{
    QString name;
    LineSpan span;
};

// Something about the stream's layout worth telling: a count in BTS-1 or FTS-1 that does not match, or
// text that belongs to no message (kept in the text; [start, end) says where it is).
struct StreamWarning
{
    int line = 0;
    qsizetype start = 0;
    qsizetype end = 0;
    QString text; // e.g. "BTS-1 says 2 messages, 3 found"

    bool operator==(const StreamWarning&) const = default;
};

struct StreamLayout
{
    std::vector<MessageSpan> messages;
    std::vector<EnvelopeLine> envelope;
    std::vector<StreamWarning> warnings;
};

// Splits the text of a file (or an editor) into its messages: a message starts at each MSH line and runs
// to the next MSH or envelope line; blank lines, MLLP framing (VT before a message, FS after it) and a
// byte-order mark at the very start are skipped. Never fails.
StreamLayout split_stream(QStringView text);
StreamLayout split_stream(QByteArrayView utf8_text);

// The message's segment lines within [start, end) of text, blank lines and MLLP characters left out.
std::vector<LineSpan> segment_lines(QStringView text, qsizetype start, qsizetype end, int first_line = 1);
std::vector<LineSpan> segment_lines(QByteArrayView utf8_text, qsizetype start, qsizetype end, int first_line = 1);

// One message's structure. Segment offsets are in the text given; element offsets are from their line.
struct MessageStructure
{
    Delimiters delimiters;
    QString version; // MSH-12.1 as written, empty when absent
    std::vector<SegmentStructure> segments;
};

// The whole text as one message (delimiters from its first MSH line, the defaults without one), or the
// message span of a stream read from the same text.
MessageStructure parse_message_structure(QStringView text);
MessageStructure parse_message_structure(QStringView text, const MessageSpan& span);
MessageStructure parse_message_structure(QByteArrayView utf8_text, const MessageSpan& span);

// MSH-12.1 of a header line, as written; empty when absent.
QString header_version(QStringView msh_line, const Delimiters& delimiters);

// Escape sequences in a leaf's raw text: \F\ \S\ \T\ \R\ \E\ (and \P\ when the message gives a truncation
// character) become their delimiter, \Xhh...\ the bytes it names read as UTF-8, \.br\ a line feed. Other
// formatting commands and unknown, malformed or unterminated sequences stay as written. Without an escape
// character the raw text is the value.
QString decode_value(QStringView raw, const Delimiters& delimiters);
QString decode_value(QByteArrayView utf8_raw, const Delimiters& delimiters);

// SEG[k]-F[r].C.S: the segment's three-character name, optional 1-based occurrence [k]; field number with
// optional repetition [r]; component; subcomponent. An absent occurrence or repetition means every one.
struct FieldPath
{
    QString segment;
    std::optional<int> occurrence;
    std::optional<int> field;
    std::optional<int> repetition;
    std::optional<int> component;
    std::optional<int> subcomponent;

    int depth() const; // 0 segment, 1 field, 2 component, 3 subcomponent
    bool operator==(const FieldPath&) const = default;
};

struct FieldPathParse
{
    std::optional<FieldPath> path;
    QString error; // when path is absent: what is wrong and at which character (1-based), e.g.
                   // "field number expected at character 5 of 'PID-x'"
};

FieldPathParse parse_field_path(QStringView text);
// "PID[1]-5[1].2"; only the parts the path has. MSH-1 and MSH-2 are written without a repetition.
QString format_field_path(const FieldPath& path);
// Whether concrete (fully qualified) is the element pattern names or lies within it.
bool path_matches(const FieldPath& pattern, const FieldPath& concrete);

// An element of a segment found by position or by path. start/end are offsets in the segment line; path
// is fully qualified (occurrence from the segment, 0 omitted; a repetition for every field but MSH-1/-2).
struct ElementHit
{
    FieldPath path;
    qsizetype start = 0;
    qsizetype end = 0;
    bool leaf = false; // no parts below: the value is decode_value(raw)
    const FieldElement* element = nullptr; // into the segment it came from; null for the segment itself
};

// The deepest element at offset (a cursor position in the line: an element covers [start, end]); the
// segment itself for a position in its name. Absent for a line without fields and beyond the line.
std::optional<ElementHit> element_at(const SegmentStructure& segment, qsizetype offset);

// Every non-empty element of segment that pattern names, in text order. The segment's name and
// occurrence must fit the pattern (an occurrence of 0 fits any).
std::vector<ElementHit> match_path(const SegmentStructure& segment, const FieldPath& pattern);

// The element at a fully qualified path (first occurrence and repetition where absent), or absent.
std::optional<ElementHit> find_element(const SegmentStructure& segment, const FieldPath& path);
