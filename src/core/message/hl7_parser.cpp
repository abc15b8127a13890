/*
 * Turns message text into segment records and back, and reads single fields and components out of
 * those records. For each line, name_length_of settles where the name ends, parse_line fills the
 * record, and FieldList::split notes where the separators stand in the line instead of copying the
 * pieces out. A piece is cut from that text only when view or at asks for it. The parser's methods
 * are const and take their separators from encoding_chars; the name cache lives for one
 * parse_lines call, so nothing is carried from one message to the next.
 */
#include "core/message/hl7_parser.h"

#include "core/message/code_points.h"
#include "core/message/segment_lines.h"


#include <cstring>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace Qt::StringLiterals;

const SegmentDescription segment_descriptions[19] = {
    {u"MSH", u"Message Header"},
    {u"EVN", u"Event Type"},
    {u"PID", u"Patient Identification"},
    {u"PD1", u"Patient Additional Demographic"},
    {u"PV1", u"Patient Visit"},
    {u"PV2", u"Patient Visit - Additional Information"},
    {u"DB1", u"Disability Information"},
    {u"OBX", u"Observation/Result"},
    {u"AL1", u"Allergy Information"},
    {u"DG1", u"Diagnosis Information"},
    {u"DRG", u"Diagnosis Related Group"},
    {u"PR1", u"Procedures"},
    {u"GT1", u"Guarantor"},
    {u"NK1", u"Next of Kin / Associated Parties"},
    {u"ACC", u"Accident Information"},
    {u"UB1", u"UB82 Data"},
    {u"UB2", u"UB92 Data"},
    {u"PDA", u"Patient Death and Autopsy"},
    {u"Zxx", u"User-defined Segment"},
};

namespace {

const QString UNKNOWN_SEGMENT = u"Unknown segment"_s;

// Names of three UTF-16 units packed into one key, so a large message shares one string per segment name.
struct NameCache
{
    struct Entry
    {
        QString name;
        QString description;
    };
    std::unordered_map<quint64, Entry> entries;

    const Entry& lookup(QStringView name)
    {
        // Sixteen bits go to each unit, so "PID" (0x50, 0x49, 0x44) becomes 0x005000490044. Three
        // units fill 48 of the 64 bits; a name of more than four would push its first units out
        // and could collide with another.
        quint64 key = 0;
        for (QChar c : name)
            key = (key << 16) | c.unicode();
        auto it = entries.find(key);
        if (it == entries.end())
            it = entries.emplace(key, Entry{name.toString(), HL7Parser::description_of(name)}).first;
        return it->second;
    }
};

// The length of the segment name that starts the line, or -1 when it has none (its name is then the line).
qsizetype name_length_of(QStringView line, char16_t separator)
{
    // Rule 1: a separator as the fourth character makes the first three the name, whatever they are.
    const qsizetype three = code_point_prefix(line, 3); // the whole line when it has fewer, so no fourth
    // "PID|1" has the separator at index 3 and gives 3. "AB||x" gives 3 as well, so its name is
    // "AB|", separator included. The length is in UTF-16 units and exceeds 3 when a surrogate pair
    // is among the three characters.
    if (three < line.size() && line[three] == separator)
        return three;
    const qsizetype first = line.indexOf(QChar(separator));
    // "A|BC" gives 1. A separator at index 0 would leave an empty name, so "|ABC" counts as having
    // none, just like a line without a separator.
    return first > 0 ? first : -1;
}

SegmentRecord parse_line(QStringView line, char16_t separator, NameCache* cache)
{
    SegmentRecord record;
    const qsizetype name_length = name_length_of(line, separator);
    record.content = line.toString();
    // A line without a name keeps its whole text as name and content, and its fields stay empty:
    // size() is 0, not 1.
    if (name_length < 0) {
        record.name = record.content;
        record.description = UNKNOWN_SEGMENT;
        return record;
    }
    const QStringView name = line.first(name_length);
    // The cache key is made for exactly three units, so shorter names and names with surrogate
    // pairs take the uncached way. Both ways give equal strings; the cache only saves allocations
    // and table scans.
    if (cache && name_length == 3) {
        const NameCache::Entry& entry = cache->lookup(name);
        record.name = entry.name;
        record.description = entry.description;
    } else {
        record.name = name.toString();
        record.description = HL7Parser::description_of(name);
    }
    // The split gets record.content rather than the view, so the list shares that string's data
    // instead of holding a second copy.
    record.fields = FieldList::split(record.content, separator);
    return record;
}

} // namespace

bool is_hl7_whitespace(char32_t c)
{
    if (c <= 0x20)
        return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
    // Ends the test early for U+0021 to U+0084, where ordinary message text lies.
    if (c < 0x85)
        return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029
        || c == 0x202F || c == 0x205F || c == 0x3000;
}

QStringView trimmed_view(QStringView text)
{
    // Every whitespace character lies in the Basic Multilingual Plane, so UTF-16 units suffice.
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Text that is all whitespace moves begin up to end; the second loop then does nothing and the
    // result is empty. The view points into the caller's text and must not outlive it.
    while (begin < end && is_hl7_whitespace(text[begin].unicode()))
        ++begin;
    while (end > begin && is_hl7_whitespace(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

QString trimmed(QStringView text)
{
    return trimmed_view(text).toString();
}

bool is_blank(QStringView text)
{
    return trimmed_view(text).isEmpty();
}

// The pieces "PID", "" and "7" become the text "PID||7" with ends 3, 4 and 6. An empty list has no
// ends and so no pieces, whereas split() on an empty line yields one empty piece.
FieldList::FieldList(const QStringList& pieces)
{
    // Laid out as split() lays out a line: each piece followed by one separator position.
    ends.reserve(size_t(pieces.size()));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            text += u'|';
        text += pieces[i];
        ends.push_back(quint32(text.size()));
    }
}

FieldList FieldList::split(const QString& line, char16_t separator)
{
    FieldList list;
    list.text = line;
    const char16_t* data = reinterpret_cast<const char16_t*>(line.constData());
    const qsizetype size = line.size();
    list.ends.reserve(24);
    qsizetype i = 0;
#if defined(__SSE2__)
    // Eight characters at a time: segment lines are long and this loop is the parser's hot spot.
    const __m128i wanted = _mm_set1_epi16(short(separator));
    for (; i + 8 <= size; i += 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // The byte mask has two bits for each matching character, hence bit / 2. With i at 8 and a
        // separator at index 3 of the chunk, bits 6 and 7 are set, the lowest is 6, and 11 is
        // stored. Both bits must then be cleared, or the same separator would be stored twice.
        // Taking the lowest bit first keeps the ends ascending, which view() relies on.
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(chunk, wanted)));
        while (mask) {
            const int bit = __builtin_ctz(mask);
            list.ends.push_back(quint32(i + bit / 2));
            mask &= ~(3u << bit);
        }
    }
#endif
    // Handles the up to seven characters left after the last full chunk, or the whole line where
    // SSE2 is not available.
    for (; i < size; ++i) {
        if (data[i] == separator)
            list.ends.push_back(quint32(i));
    }
    // The last piece has no separator after it, so the line's end closes it. This also makes
    // "PID|" two pieces, the second one empty.
    list.ends.push_back(quint32(size));
    return list;
}

QStringView FieldList::view(qsizetype index) const
{
    if (index < 0 || index >= size())
        return {};
    // A piece starts one past the separator that ended the piece before it. The view borrows from
    // this list's text, so it is valid only as long as that text is.
    const qsizetype begin = index == 0 ? 0 : qsizetype(ends[size_t(index - 1)]) + 1;
    return QStringView(text).sliced(begin, qsizetype(ends[size_t(index)]) - begin);
}

QStringList FieldList::toList() const
{
    QStringList list;
    list.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        list.append(at(i));
    return list;
}

bool FieldList::operator==(const FieldList& other) const
{
    if (size() != other.size())
        return false;
    // Compares piece by piece, not the stored text, so lists split at different separators are
    // equal when their pieces are.
    for (qsizetype i = 0; i < size(); ++i) {
        if (view(i) != other.view(i))
            return false;
    }
    return true;
}

char* toString(const FieldList& fields)
{
    // qstrdup allocates with new[], so the caller has to release the result with delete[].
    return qstrdup(("[" + fields.toList().join(u"\", \""_s).prepend(u'"').append(u'"') + "]").toUtf8().constData());
}

char* toString(const SegmentRecord& record)
{
    // All values go into one arg() call, so a "%1" inside the content is kept as text and not
    // taken for a placeholder.
    const QString text = u"{name: \"%1\", content: \"%2\", fields: %3 pieces, description: \"%4\"}"_s.arg(
        record.name, record.content, QString::number(record.fields.size()), record.description);
    return qstrdup(text.toUtf8().constData());
}

QString HL7Parser::description_of(QStringView name)
{
    for (const SegmentDescription& row : segment_descriptions) {
        if (name == QStringView(row.name))
            return QString::fromUtf16(row.description);
    }
    // A name outside the table gets an empty description, not UNKNOWN_SEGMENT, which is kept for
    // lines without a name. "ZPD" ends here too, since the "Zxx" row matches only those very
    // letters.
    return {};
}

std::vector<SegmentRecord> HL7Parser::parse_message(QStringView message) const
{
    return parse_lines(segment_lines(message));
}

std::vector<SegmentRecord> HL7Parser::parse_lines(const std::vector<QStringView>& lines) const
{
    std::vector<SegmentRecord> segments;
    segments.reserve(lines.size());
    NameCache cache;
    for (const QStringView line : lines)
        segments.push_back(parse_line(line, encoding_chars.field_separator, &cache));
    return segments;
}

SegmentRecord HL7Parser::parse_segment(QStringView line) const
{
    return parse_line(line, encoding_chars.field_separator, nullptr);
}

QString HL7Parser::segment_name(QStringView line) const
{
    const qsizetype name_length = name_length_of(line, encoding_chars.field_separator);
    return (name_length < 0 ? line : line.first(name_length)).toString();
}

QString HL7Parser::segment_description(QStringView line) const
{
    const qsizetype name_length = name_length_of(line, encoding_chars.field_separator);
    return name_length < 0 ? UNKNOWN_SEGMENT : description_of(line.first(name_length));
}

std::optional<QString> HL7Parser::get_field_value(const SegmentRecord& segment, qsizetype field_index) const
{
    // Tells a field that is absent (nullopt) from one that is present but empty (an empty string).
    if (field_index < 0 || field_index >= segment.fields.size())
        return std::nullopt;
    return segment.fields.at(field_index);
}

std::optional<QString> HL7Parser::get_component_value(const SegmentRecord& segment, qsizetype field_index,
                                                      qsizetype component_index) const
{
    if (field_index < 0 || field_index >= segment.fields.size())
        return std::nullopt;
    const QStringView field = segment.fields.view(field_index);
    if (field.isEmpty() || component_index < 0)
        return std::nullopt;
    qsizetype begin = 0;
    for (qsizetype n = 0;; ++n) {
        qsizetype end = field.indexOf(QChar(encoding_chars.component_separator), begin);
        if (end < 0)
            end = field.size();
        // Tested before the end of the field, so the last component is still returned. In "A^B",
        // component 1 runs from 2 to 3 and gives "B", while component 2 finds the field used up
        // and gives nullopt. "A^" has an empty component 1, but an empty field has not even a
        // component 0.
        if (n == component_index)
            return field.sliced(begin, end - begin).toString();
        if (end == field.size())
            return std::nullopt;
        begin = end + 1;
    }
}

QString HL7Parser::to_string(const std::vector<SegmentRecord>& segments) const
{
    QString text;
    qsizetype total = 0;
    for (const SegmentRecord& record : segments)
        total += record.content.size() + 1;
    text.reserve(total);
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0)
            text += u'\r';
        // Only content is written, so a change to a record's name or fields alone does not reach
        // the text. The separator goes between records, with none after the last.
        text += segments[i].content;
    }
    return text;
}

std::optional<QString> HL7Parser::_first_msh_field(const std::vector<SegmentRecord>& segments,
                                                   qsizetype index) const
{
    for (const SegmentRecord& record : segments) {
        if (record.name == u"MSH") {
            std::optional<QString> value = get_field_value(record, index);
            if (value && !value->isEmpty())
                return value;
            // The search ends at the first MSH record even if its field is missing or empty; a
            // later MSH is not consulted.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<QString> HL7Parser::get_message_type(const std::vector<SegmentRecord>& segments) const
{
    // Piece 0 is "MSH" and the separator itself counts as MSH-1, so piece 1 is MSH-2 and MSH-n is
    // piece n - 1: MSH-9 is 8 here, and MSH-12 is 11 in get_version.
    return _first_msh_field(segments, 8);
}

std::optional<QString> HL7Parser::get_version(const std::vector<SegmentRecord>& segments) const
{
    return _first_msh_field(segments, 11);
}
