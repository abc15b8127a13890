/*
 * Turns HL7 v2 text into offsets and finds elements by path. A stream is cut into lines, the lines
 * into message spans, and a span into segments whose fields hold repetitions, components and
 * subcomponents as nested parts; the path functions then walk those trees. Templates over Units do
 * the work, so UTF-16 and UTF-8 input take the same route and offsets count units of whichever was
 * passed in. Delimiters are read from the header first, since splitting and decoding both need
 * them.
 */
#include "core/fields/field_engine.h"

#include "core/message/hl7_parser.h"
#include "core/message/text_file.h"

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// A delimiter that is not given never matches: no UTF-16 unit or byte has this value.
constexpr char32_t NONE = 0x110000;

// The text as code units of one width: char16_t for QStringView, char for UTF-8 bytes.
template <typename C>
struct Units
{
    const C* data = nullptr;
    qsizetype size = 0;

    // Going through unsigned char matters where char is signed: byte 0xEF would otherwise widen to
    // 0xFFFFFFEF, and neither the BOM test nor the comparisons with 0x80 would hold. The index is
    // not checked.
    char32_t operator[](qsizetype i) const
    {
        if constexpr (sizeof(C) == 1)
            return char32_t(static_cast<unsigned char>(data[i]));
        else
            return char32_t(data[i]);
    }
};

Units<char16_t> units(QStringView text)
{
    return {text.utf16(), text.size()};
}

Units<char> units(QByteArrayView text)
{
    return {text.data(), text.size()};
}

// Delimiters as the code units they match in text of width C; a delimiter a byte cannot stand for
// (non-ASCII in UTF-8) matches nothing.
struct Seps
{
    char32_t field = NONE;
    char32_t component = NONE;
    char32_t repetition = NONE;
    char32_t escape = NONE;
    char32_t subcomponent = NONE;
    char32_t truncation = NONE;
};

template <typename C>
Seps seps_for(const Delimiters& d)
{
    auto one = [](char16_t c) -> char32_t {
        if (c == 0)
            return NONE;
        // A character such as § (U+00A7) is the two bytes C2 A7 in UTF-8. Looking for a single
        // byte A7 would hit the middle of unrelated characters.
        if (sizeof(C) == 1 && c >= 0x80)
            return NONE;
        return char32_t(c);
    };
    return {one(d.field), one(d.component), one(d.repetition), one(d.escape), one(d.subcomponent),
            one(d.truncation)};
}

template <typename C>
QString to_qstring(Units<C> u, qsizetype start, qsizetype end)
{
    if constexpr (sizeof(C) == 1)
        return QString::fromUtf8(u.data + start, end - start);
    else
        return QString(reinterpret_cast<const QChar*>(u.data + start), end - start);
}

// A range of another length is simply unequal. The range is not checked against the text, so
// callers must know that it lies inside.
template <typename C>
bool equals_ascii(Units<C> u, qsizetype start, qsizetype end, const char* ascii)
{
    const qsizetype n = qsizetype(std::strlen(ascii));
    if (end - start != n)
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        if (u[start + i] != char32_t(static_cast<unsigned char>(ascii[i])))
            return false;
    }
    return true;
}

// Returns an index into the whole text, not into the range, or -1. from may equal end, which finds
// nothing, but must not pass it.
template <typename C>
qsizetype find_unit(Units<C> u, qsizetype from, qsizetype end, char32_t c)
{
    // Has to come first: narrowed to a byte, as memchr does, NONE is 0 and would match a NUL in
    // the text.
    if (c == NONE)
        return -1;
    if constexpr (sizeof(C) == 1) {
        const void* hit = std::memchr(u.data + from, int(c), size_t(end - from));
        return hit ? static_cast<const C*>(hit) - u.data : -1;
    } else {
        if (c > 0xFFFF)
            return -1;
        const qsizetype at = QStringView(u.data + from, end - from).indexOf(QChar(char16_t(c)));
        return at < 0 ? -1 : from + at;
    }
}

// ---- lines

// A fourth character that continues a name (MSHX is not a header): ASCII letters and digits only, so the
// first byte of a non-ASCII separator reads alike in UTF-8 and UTF-16.
bool is_ascii_alnum(char32_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool is_frame(char32_t c)
{
    return c == 0x0B || c == 0x1C;
}

template <typename C>
bool is_blank_range(Units<C> u, qsizetype start, qsizetype end)
{
    for (qsizetype i = start; i < end; ++i) {
        const char32_t c = u[i];
        if (c < 0x80) {
            if (!is_hl7_whitespace(c))
                return false;
            continue;
        }
        if constexpr (sizeof(C) == 1) {
            // A non-ASCII character: decide on the decoded rest, rare enough to decode.
            return is_blank(to_qstring(u, i, end));
        } else {
            if (!is_hl7_whitespace(c))
                return false;
        }
    }
    return true;
}

// Calls f(LineSpan) for every line of [begin, end) that is not blank, with MLLP characters at its ends
// left out. number is the line number at begin.
template <typename C, typename F>
void for_each_line(Units<C> u, qsizetype begin, qsizetype end, int number, F&& f)
{
    // The next CR and the next LF, each searched for again only once passed: two vectorised scans of the
    // text in all, however its lines end.
    qsizetype next_cr = begin - 1;
    qsizetype next_lf = begin - 1;
    auto next_of = [&](qsizetype from, char32_t c) {
        const qsizetype at = find_unit(u, from, end, c);
        // A character that no longer occurs is put at end, which i does not pass inside the loop,
        // so the rest of the text is not scanned for it again on each line.
        return at < 0 ? end : at;
    };
    qsizetype i = begin;
    while (i < end) {
        if (next_cr < i)
            next_cr = next_of(i, u'\r');
        if (next_lf < i)
            next_lf = next_of(i, u'\n');
        const qsizetype j = std::min(next_cr, next_lf);
        qsizetype s = i;
        qsizetype e = j;
        // A line of nothing but frame characters shrinks to s == e and is not reported.
        while (s < e && is_frame(u[s]))
            ++s;
        while (e > s && is_frame(u[e - 1]))
            --e;
        if (s < e && !is_blank_range(u, s, e))
            f(LineSpan{s, e, number});
        i = j + 1;
        // CR LF is one line end: in A CR LF B, j is 1, i becomes 2 and then 3, where B starts. LF
        // CR remains two line ends with an empty line between.
        if (j < end && u[j] == u'\r' && i < end && u[i] == u'\n')
            ++i;
        // Blank lines are counted although f is not called for them, so the numbers stay those of
        // the text.
        ++number;
    }
}

// Gives the offset after a byte order mark, 3 in UTF-8 and 1 in UTF-16, or 0 without one. Left in
// place, the mark would keep the first line from being recognised as a header.
template <typename C>
qsizetype skip_bom(Units<C> u)
{
    if constexpr (sizeof(C) == 1) {
        if (u.size >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
            return 3;
    } else {
        if (u.size >= 1 && u[0] == 0xFEFF)
            return 1;
    }
    return 0;
}

// ---- names and headers

template <typename C>
qsizetype name_end_of(Units<C> u, qsizetype start, qsizetype end, char32_t field)
{
    const qsizetype sep = find_unit(u, start, end, field);
    return sep < 0 ? end : sep;
}

template <typename C>
bool is_header_name(Units<C> u, qsizetype start, qsizetype name_end)
{
    return equals_ascii(u, start, name_end, "MSH") || equals_ascii(u, start, name_end, "FHS")
        || equals_ascii(u, start, name_end, "BHS");
}

// The code point at i and its length in units (1 for anything malformed).
template <typename C>
std::pair<char32_t, qsizetype> code_point(Units<C> u, qsizetype i)
{
    const char32_t c = u[i];
    if constexpr (sizeof(C) == 1) {
        if (c < 0x80)
            return {c, 1};
        // The lead byte tells the length: C2 gives 2, so C2 A7 is read as U+00A7 with length 2. A
        // stray continuation byte, or a sequence cut off by the end of the text, is returned as
        // the raw byte.
        const qsizetype len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (len == 1 || i + len > u.size)
            return {c, 1};
        const QString decoded = QString::fromUtf8(u.data + i, len);
        if (decoded.size() == 1)
            return {decoded[0].unicode(), len};
        return {0xFFFF, len}; // outside the BMP: no delimiter can be it
    } else {
        return {c, 1};
    }
}

template <typename C>
std::optional<Delimiters> header_delimiters(Units<C> u)
{
    if (u.size < 4)
        return std::nullopt;
    if (!(equals_ascii(u, 0, 3, "MSH") || equals_ascii(u, 0, 3, "FHS") || equals_ascii(u, 0, 3, "BHS")))
        return std::nullopt;
    const auto [field, field_len] = code_point(u, 3);
    if (field > 0xFFFF || field == u'\r' || field == u'\n')
        return std::nullopt;
    Delimiters d;
    d.field = char16_t(field);
    // Whatever the header leaves out stays 0, which seps_for turns into NONE, so it splits
    // nothing.
    d.component = d.repetition = d.escape = d.subcomponent = d.truncation = 0;
    char16_t* targets[] = {&d.component, &d.repetition, &d.escape, &d.subcomponent, &d.truncation};
    qsizetype i = 3 + field_len;
    int n = 0;
    while (i < u.size && n < 5) {
        const auto [c, len] = code_point(u, i);
        if (c == field || c > 0xFFFF)
            break;
        *targets[n++] = char16_t(c);
        i += len;
    }
    // The fifth character is the truncation character from 2.7 on; before, it is not a delimiter.
    if (d.truncation != 0) {
        Delimiters probe = d;
        probe.truncation = 0;
        QString version;
        if constexpr (sizeof(C) == 1)
            version = header_version(QString::fromUtf8(u.data, u.size), probe);
        else
            version = header_version(QStringView(u.data, u.size), probe);
        // 2.7 gives 270 and keeps the character, 2.5.1 gives 251 and drops it. An unreadable
        // version gives 0 and drops it too, as do FHS and BHS lines whatever they contain.
        if (!equals_ascii(u, 0, 3, "MSH") || version_number(version) < 270)
            d.truncation = 0;
    }
    return d;
}

// ---- structure

template <typename C>
bool has_any(Units<C> u, qsizetype s, qsizetype e, char32_t a, char32_t b, char32_t c)
{
    for (qsizetype i = s; i < e; ++i) {
        const char32_t x = u[i];
        if (x == a || x == b || x == c)
            return true;
    }
    return false;
}

// Splits [s, e) at sep into parts numbered from 1; each part's own parts by the levels below.
template <typename C>
void split_level(Units<C> u, qsizetype s, qsizetype e, const Seps& d, int level, std::vector<FieldElement>& out)
{
    // Level 0 splits a field into repetitions, 1 a repetition into components, 2 a component into
    // subcomponents. A^B&C~D gives two repetitions, [0,5) and [6,7); the first holds A at [0,1)
    // and B&C at [2,5), and the latter holds B and C.
    const char32_t sep = level == 0 ? d.repetition : level == 1 ? d.component : d.subcomponent;
    qsizetype count = 1;
    for (qsizetype i = s; i < e; ++i)
        count += u[i] == sep;
    out.reserve(size_t(count));
    int number = 1;
    qsizetype start = s;
    for (qsizetype i = s;; ++i) {
        // The end is tested before the unit is read, and it closes the last part, so a trailing
        // separator leaves an empty part: A~ gives A and an empty second repetition.
        if (i == e || u[i] == sep) {
            FieldElement part;
            part.number = number++;
            part.start = start;
            part.end = i;
            // Parts stay empty where there is nothing to split, which is what marks a leaf. A
            // subcomponent separator alone is enough to go down: A&B becomes one component with
            // two subcomponents.
            if (level == 0 && has_any(u, start, i, d.component, d.subcomponent, NONE))
                split_level(u, start, i, d, 1, part.parts);
            else if (level == 1 && has_any(u, start, i, d.subcomponent, NONE, NONE))
                split_level(u, start, i, d, 2, part.parts);
            out.push_back(std::move(part));
            if (i == e)
                break;
            start = i + 1;
        }
    }
}

// A field with any of the separators is split from level 0, so field.parts are repetitions even
// when there is just one: A^B has a single repetition with two components.
template <typename C>
void fill_field(Units<C> u, const Seps& d, FieldElement& field)
{
    if (has_any(u, field.start, field.end, d.repetition, d.component, d.subcomponent))
        split_level(u, field.start, field.end, d, 0, field.parts);
}

// Cuts one line into fields, with offsets counted from the start of the line; the entry at index n
// - 1 is field n. With only_field set, just that field is split, and earlier ones are stored with
// their spans to keep the numbering. With named_by_caller the name is left for the caller to fill
// in.
template <typename C>
SegmentStructure segment_structure(Units<C> u, const Delimiters& delimiters, int only_field = 0,
                                   bool named_by_caller = false)
{
    const Seps d = seps_for<C>(delimiters);
    SegmentStructure segment;
    segment.end = u.size;
    const qsizetype name_end = name_end_of(u, 0, u.size, d.field);
    segment.name_end = name_end;
    if (!named_by_caller)
        segment.name = to_qstring(u, 0, name_end);
    if (name_end == u.size)
        return segment;
    if (only_field <= 0) {
        qsizetype count = 1;
        for (qsizetype i = name_end; i < u.size; ++i)
            count += u[i] == d.field;
        segment.fields.reserve(size_t(count));
    }
    int number = 1;
    qsizetype start = name_end + 1;
    // In MSH|^~\&|LAB field 1 is [3,4), field 2 is [4,8) and LAB is field 3 at [9,12). Splitting
    // field 2 would cut it at the very characters it declares. Both are stored whatever only_field
    // says.
    if (name_end == 3 && is_header_name(u, 0, name_end)) {
        // Field 1 is the separator itself and field 2 the encoding characters, neither split.
        segment.fields.push_back(FieldElement{1, 3, 4, {}});
        const qsizetype next = find_unit(u, 4, u.size, d.field);
        const qsizetype end2 = next < 0 ? u.size : next;
        segment.fields.push_back(FieldElement{2, 4, end2, {}});
        if (next < 0)
            return segment;
        number = 3;
        start = next + 1;
    }
    for (;;) {
        if (only_field > 0 && number > only_field)
            break;
        const qsizetype next = find_unit(u, start, u.size, d.field);
        // After a trailing separator start equals the size, so PID|1| still gets an empty field 2
        // here.
        const qsizetype end = next < 0 ? u.size : next;
        FieldElement field{number++, start, end, {}};
        if (only_field <= 0 || field.number == only_field)
            fill_field(u, d, field);
        segment.fields.push_back(std::move(field));
        if (next < 0)
            break;
        start = next + 1;
    }
    return segment;
}

// ---- escapes

bool is_hex(char32_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

int hex_value(char32_t c)
{
    if (c >= u'0' && c <= u'9')
        return int(c - u'0');
    if (c >= u'a' && c <= u'f')
        return int(c - u'a' + 10);
    return int(c - u'A' + 10);
}

// Replaces escape sequences by what they stand for. In A\T\B the sequence opens at 1 and closes at
// 3 with T between, so the A before it is copied, the subcomponent separator is added and copying
// goes on from 4, giving A&B where that separator is &.
template <typename C>
QString decode(Units<C> u, const Delimiters& delimiters)
{
    const Seps d = seps_for<C>(delimiters);
    const qsizetype first = find_unit(u, 0, u.size, d.escape);
    if (first < 0)
        return to_qstring(u, 0, u.size);
    QString out;
    out.reserve(u.size);
    qsizetype literal = 0; // start of the text not yet copied
    qsizetype i = first;
    while (i >= 0) {
        const qsizetype close = find_unit(u, i + 1, u.size, d.escape);
        if (close < 0)
            break; // unterminated: stays as written
        const qsizetype body = i + 1;
        const qsizetype length = close - body;
        std::optional<QString> replacement;
        if (length == 1) {
            const char32_t c = u[body];
            const char16_t delimiter = c == u'F' ? delimiters.field
                : c == u'S'                     ? delimiters.component
                : c == u'T'                     ? delimiters.subcomponent
                : c == u'R'                     ? delimiters.repetition
                : c == u'E'                     ? delimiters.escape
                : c == u'P'                     ? delimiters.truncation
                                                : char16_t(0);
            // A letter outside the list, or one whose delimiter is not given, such as P without a
            // truncation character, leaves the sequence as written.
            if (delimiter != 0)
                replacement = QString(QChar(delimiter));
        } else if (length >= 3 && u[body] == u'X' && (length - 1) % 2 == 0) {
            QByteArray bytes;
            bool ok = true;
            for (qsizetype k = body + 1; k < close; k += 2) {
                if (!is_hex(u[k]) || !is_hex(u[k + 1])) {
                    ok = false;
                    break;
                }
                bytes.append(char(hex_value(u[k]) * 16 + hex_value(u[k + 1])));
            }
            // The bytes are taken as UTF-8: XC3A9 becomes é, while XE9, a sequence cut short,
            // stays as written.
            if (ok && first_invalid_utf8_offset(bytes) < 0)
                replacement = QString::fromUtf8(bytes);
        } else if (equals_ascii(u, body, close, ".br")) {
            replacement = u"\n"_s;
        }
        if (replacement) {
            // Also copies sequences skipped since the last replacement, because skipping does not
            // move literal.
            out += to_qstring(u, literal, i);
            out += *replacement;
            literal = close + 1;
            i = find_unit(u, close + 1, u.size, d.escape);
        } else {
            // Kept as written; the closing character may open the next sequence only if this one was
            // not one: an unknown sequence is skipped whole.
            i = find_unit(u, close + 1, u.size, d.escape);
        }
    }
    out += to_qstring(u, literal, u.size);
    return out;
}

// ---- streams

template <typename C>
QString header_field(Units<C> u, LineSpan line, int index)
{
    // Field index of an envelope line, split at its own fourth character.
    if (line.end - line.start < 4)
        return {};
    if constexpr (sizeof(C) == 1) {
        // A separator outside ASCII is more than one byte: read that line decoded.
        if (u[line.start + 3] >= 0x80) {
            const QString decoded = to_qstring(u, line.start, line.end);
            return header_field(units(QStringView(decoded)), LineSpan{0, decoded.size(), line.number}, index);
        }
    }
    // The line's own separator is used because an envelope line can come before any MSH. Piece 1
    // is what follows that separator, so BTS|3 gives 3 for index 1.
    const char32_t sep = u[line.start + 3];
    qsizetype start = line.start + 4;
    for (int n = 1; n < index; ++n) {
        const qsizetype next = find_unit(u, start, line.end, sep);
        if (next < 0)
            return {};
        start = next + 1;
    }
    const qsizetype next = find_unit(u, start, line.end, sep);
    return to_qstring(u, start, next < 0 ? line.end : next);
}

QString count_words(qlonglong n, const QString& one, const QString& many)
{
    return u"%1 %2"_s.arg(n).arg(n == 1 ? one : many);
}

// Sorts the lines of a stream into messages, envelope lines and stray text. An MSH opens a
// message, an envelope line ends it, and other lines extend the open message or, with none open,
// the current stretch of stray text. current and junk are never both set: junk starts only with no
// message open, and an MSH closes it.
template <typename C>
StreamLayout stream_layout(Units<C> u)
{
    StreamLayout layout;
    std::optional<MessageSpan> current;
    std::optional<StreamWarning> junk;
    bool seen_msh = false;
    QString last_envelope;
    int batch = 0;
    int batches_in_file = 0;
    int messages_in_batch = 0;

    auto close_message = [&] {
        if (current) {
            layout.messages.push_back(*current);
            current.reset();
        }
    };
    auto close_junk = [&] {
        if (junk) {
            layout.warnings.push_back(*junk);
            junk.reset();
        }
    };
    auto check_count = [&](const LineSpan& line, const QString& name, int found, const QString& one,
                           const QString& many) {
        // The count is optional, so an empty one says nothing. Otherwise BTS|3 after two messages
        // warns "BTS-1 says 3 messages, 2 found"; a negative number or other text is reported as
        // not a count.
        const QString said = trimmed(header_field(u, line, 1));
        if (said.isEmpty())
            return;
        bool ok = false;
        const qlonglong count = said.toLongLong(&ok);
        if (!ok || count < 0) {
            layout.warnings.push_back(
                {line.number, line.start, line.end, u"%1-1 '%2' is not a count"_s.arg(name, said)});
        } else if (count != found) {
            layout.warnings.push_back({line.number, line.start, line.end,
                                       u"%1-1 says %2, %3 found"_s.arg(name, count_words(count, one, many))
                                           .arg(found)});
        }
    };

    for_each_line(u, skip_bom(u), u.size, 1, [&](LineSpan line) {
        const qsizetype length = line.end - line.start;
        const bool named3 = length >= 3;
        auto is = [&](const char* name) { return named3 && equals_ascii(u, line.start, line.start + 3, name); };
        // The bare three letters are enough for an envelope line, while an MSH needs its
        // separator. BTSX is an ordinary line.
        const bool envelope_like = named3 && (length == 3 || !is_ascii_alnum(u[line.start + 3]));
        if (is("MSH") && length >= 4 && !is_ascii_alnum(u[line.start + 3])) {
            // The open message has to be stored first, because the number of the new one is taken
            // from messages.size().
            close_message();
            close_junk();
            seen_msh = true;
            ++messages_in_batch; // a batch's BHS is optional: BTS counts since the last envelope line
            current = MessageSpan{int(layout.messages.size()) + 1, line.start, line.end, line.number, 1, batch};
            return;
        }
        if (envelope_like && (is("FHS") || is("BHS") || is("BTS") || is("FTS"))) {
            // Closing comes before check_count so that a warning about stray text precedes one
            // about the line after it.
            close_message();
            close_junk();
            const QString name = to_qstring(u, line.start, line.start + 3);
            last_envelope = name;
            layout.envelope.push_back({name, line});
            if (name == u"FHS") {
                batches_in_file = 0;
                messages_in_batch = 0;
            } else if (name == u"BHS") {
                batch = ++batches_in_file;
                messages_in_batch = 0;
            } else if (name == u"BTS") {
                // Compared before the counter is reset. Messages after this line get batch 0 until
                // a BHS opens the next batch.
                check_count(line, name, messages_in_batch, u"message"_s, u"messages"_s);
                batch = 0;
                messages_in_batch = 0;
            } else {
                check_count(line, name, batches_in_file, u"batch"_s, u"batches"_s);
            }
            return;
        }
        if (current) {
            // The span reaches to the last line kept, so blank lines after it are left out while
            // those in between are inside.
            current->end = line.end;
            ++current->segment_count;
            return;
        }
        if (junk) {
            junk->end = line.end;
            return;
        }
        // Consecutive stray lines share one warning, placed at the first. Once an MSH has been
        // seen, only an envelope line can have left no message open, so last_envelope is filled in
        // here.
        junk = StreamWarning{line.number, line.start, line.end,
                             seen_msh ? u"text after %1 belongs to no message"_s.arg(last_envelope)
                                 : u"text before the first MSH belongs to no message"_s};
    });
    close_message();
    close_junk();
    return layout;
}

template <typename C>
std::vector<LineSpan> lines_of(Units<C> u, qsizetype start, qsizetype end, int first_line)
{
    std::vector<LineSpan> lines;
    for_each_line(u, start, std::min(end, u.size), first_line, [&](LineSpan line) { lines.push_back(line); });
    return lines;
}

// Parses the lines of one message. A first pass looks for the MSH, since the segments are split
// with its delimiters, even those standing before it. If none is found, the defaults of
// MessageStructure stay in use.
template <typename C>
MessageStructure message_structure(Units<C> u, qsizetype start, qsizetype end, int first_line)
{
    MessageStructure message;
    const std::vector<LineSpan> lines = lines_of(u, start, end, first_line);
    for (const LineSpan& line : lines) {
        const Units<C> text{u.data + line.start, line.end - line.start};
        if (auto d = header_delimiters(text); d && equals_ascii(text, 0, 3, "MSH")) {
            message.delimiters = *d;
            if constexpr (sizeof(C) == 1)
                message.version = header_version(QString::fromUtf8(text.data, text.size), *d);
            else
                message.version = header_version(QStringView(text.data, text.size), *d);
            break;
        }
    }
    struct Count
    {
        QString name;
        int count = 0;
    };
    std::vector<Count> counts;
    message.segments.reserve(lines.size());
    const Seps seps = seps_for<C>(message.delimiters);
    for (const LineSpan& line : lines) {
        const Units<C> text{u.data + line.start, line.end - line.start};
        SegmentStructure segment = segment_structure(text, message.delimiters, 0, true);
        // start and end become offsets in the whole text, while name_end and the field spans keep
        // counting from the start of the line, as element_at expects.
        segment.start = line.start;
        segment.end = line.end;
        segment.line = line.number;
        // One shared string per name, compared before any is made.
        const qsizetype name_end = name_end_of(text, 0, text.size, seps.field);
        // Bytes and UTF-16 units correspond one to one only in ASCII, so a name with another byte
        // is decoded before it is compared.
        auto same = [&](const Count& c) {
            if constexpr (sizeof(C) == 1) {
                for (qsizetype i = 0; i < name_end; ++i) {
                    if (text[i] >= 0x80)
                        return c.name == to_qstring(text, 0, name_end);
                }
            }
            if (c.name.size() != name_end)
                return false;
            for (qsizetype i = 0; i < name_end; ++i) {
                if (char32_t(c.name[i].unicode()) != text[i])
                    return false;
            }
            return true;
        };
        auto it = std::find_if(counts.begin(), counts.end(), same);
        // push_back can move the entries, so the iterator is set again. A new name starts at 0 and
        // is raised to 1 below: in MSH, PID, OBX, OBX the last segment has occurrence 2.
        if (it == counts.end()) {
            counts.push_back({to_qstring(text, 0, name_end), 0});
            it = counts.end() - 1;
        }
        segment.name = it->name;
        segment.occurrence = ++it->count;
        message.segments.push_back(std::move(segment));
    }
    return message;
}

// ---- paths

bool is_header_field(const FieldPath& path)
{
    // These two fields are stored unsplit, so their paths carry no repetition and have no
    // components.
    return (path.segment == u"MSH" || path.segment == u"FHS" || path.segment == u"BHS") && path.field
        && (*path.field == 1 || *path.field == 2);
}

// A cursor over the path text. The parsing methods return false after fail, which keeps just the
// first error, so the caller can stop at once.
struct Reader
{
    QStringView text;
    qsizetype pos = 0;
    QString error;

    bool fail(const QString& what)
    {
        if (error.isEmpty())
            error = u"%1 at character %2 of '%3'"_s.arg(what).arg(pos + 1).arg(text);
        return false;
    }
    bool at(char16_t c) const { return pos < text.size() && text[pos] == c; }
    bool number(std::optional<int>& out, const QString& what)
    {
        // Reads a decimal number from 1 to 99999. The limit is tested after each digit, so value
        // cannot overflow however long the input; pos goes back to the first digit on failure, so
        // the message points there. 007 reads as 7.
        const qsizetype begin = pos;
        qlonglong value = 0;
        while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
            value = value * 10 + (text[pos].unicode() - u'0');
            if (value > 99999) {
                pos = begin;
                return fail(u"%1 too large"_s.arg(what));
            }
            ++pos;
        }
        if (pos == begin)
            return fail(u"%1 expected"_s.arg(what));
        if (value == 0) {
            pos = begin;
            return fail(u"%1 counts from 1, not 0"_s.arg(what));
        }
        out = int(value);
        return true;
    }
    bool bracket(std::optional<int>& out, const QString& what)
    {
        // No bracket is fine and leaves out unset, which is how PID-3 stays distinct from
        // PID-3[1].
        if (!at(u'['))
            return true;
        ++pos;
        if (!number(out, what))
            return false;
        if (!at(u']'))
            return fail(u"']' expected"_s);
        ++pos;
        return true;
    }
};

// An element that was not split counts as its own single part, so a field without separators is
// also repetition 1. The pointers reach into element and last no longer than its parts.
std::vector<const FieldElement*> parts_or_self(const FieldElement& element)
{
    std::vector<const FieldElement*> list;
    if (element.parts.empty()) {
        list.push_back(&element);
    } else {
        list.reserve(element.parts.size());
        for (const FieldElement& part : element.parts)
            list.push_back(&part);
    }
    return list;
}

// The part numbered n of element (the element itself as part 1 when it has none), or null.
const FieldElement* part_of(const FieldElement& element, int n)
{
    if (element.parts.empty())
        return n == 1 ? &element : nullptr;
    return n >= 1 && n <= int(element.parts.size()) ? &element.parts[size_t(n - 1)] : nullptr;
}

// Index of the part whose [start, end] holds offset (the first such one).
const FieldElement* part_at(const std::vector<FieldElement>& parts, qsizetype offset)
{
    // Needs the parts in order of their ends, as splitting leaves them. The end counts as inside,
    // so an offset on a separator belongs to the part before it: with parts [4,5) and [6,9), 5
    // gives the first and 6 the second.
    auto it = std::lower_bound(parts.begin(), parts.end(), offset,
                               [](const FieldElement& e, qsizetype o) { return e.end < o; });
    return it == parts.end() || it->start > offset ? nullptr : &*it;
}

} // namespace

bool Delimiters::is_ascii() const
{
    // A delimiter that is not given is 0 and passes. When this is true, seps_for drops none of the
    // given delimiters for UTF-8 text.
    return field < 0x80 && component < 0x80 && repetition < 0x80 && escape < 0x80 && subcomponent < 0x80
        && truncation < 0x80;
}

std::optional<Delimiters> delimiters_from_header(QStringView line)
{
    return header_delimiters(units(line));
}

std::optional<Delimiters> delimiters_from_header(QByteArrayView utf8_line)
{
    return header_delimiters(units(utf8_line));
}

// Makes versions comparable as numbers: 2.7 gives 270 and 2.5.1 gives 251. Text of another form
// gives 0, which sorts below them.
int version_number(QStringView version)
{
    const QStringView v = trimmed_view(version);
    if (v.size() < 3 || v[0] != u'2' || v[1] != u'.' || !v[2].isDigit() || v[2].unicode() > u'9')
        return 0;
    int minor = v[2].unicode() - u'0';
    qsizetype i = 3;
    if (i < v.size() && v[i] >= u'0' && v[i] <= u'9') // 2.10 and beyond are not versions of v2 yet
        return 0;
    int patch = 0;
    if (i < v.size()) {
        // After the minor digit may come nothing or exactly one dot and one digit: "2.5." and
        // "2.5.12" both give 0.
        if (v[i] != u'.' || i + 1 >= v.size() || v[i + 1] < u'0' || v[i + 1] > u'9' || i + 2 < v.size())
            return 0;
        patch = v[i + 1].unicode() - u'0';
    }
    return 200 + minor * 10 + patch;
}

SegmentStructure parse_segment_structure(QStringView line, const Delimiters& delimiters, int only_field)
{
    return segment_structure(units(line), delimiters, only_field);
}

SegmentStructure parse_segment_structure(QByteArrayView utf8_line, const Delimiters& delimiters, int only_field)
{
    return segment_structure(units(utf8_line), delimiters, only_field);
}

QStringView segment_name_of(QStringView line, char16_t field_separator)
{
    return line.first(name_end_of(units(line), 0, line.size(), field_separator == 0 ? NONE : field_separator));
}

QByteArrayView segment_name_of(QByteArrayView utf8_line, char16_t field_separator)
{
    const char32_t sep = field_separator == 0 || field_separator >= 0x80 ? NONE : field_separator;
    return utf8_line.first(name_end_of(units(utf8_line), 0, utf8_line.size(), sep));
}

StreamLayout split_stream(QStringView text)
{
    return stream_layout(units(text));
}

StreamLayout split_stream(QByteArrayView utf8_text)
{
    return stream_layout(units(utf8_text));
}

std::vector<LineSpan> segment_lines(QStringView text, qsizetype start, qsizetype end, int first_line)
{
    return lines_of(units(text), start, end, first_line);
}

std::vector<LineSpan> segment_lines(QByteArrayView utf8_text, qsizetype start, qsizetype end, int first_line)
{
    return lines_of(units(utf8_text), start, end, first_line);
}

MessageStructure parse_message_structure(QStringView text)
{
    const auto u = units(text);
    return message_structure(u, skip_bom(u), text.size(), 1);
}

MessageStructure parse_message_structure(QStringView text, const MessageSpan& span)
{
    // The whole text is passed along with the span's bounds, so segment offsets and line numbers
    // refer to the stream, not to the message. The span must have been made from this same text.
    return message_structure(units(text), span.start, span.end, span.first_line);
}

MessageStructure parse_message_structure(QByteArrayView utf8_text, const MessageSpan& span)
{
    return message_structure(units(utf8_text), span.start, span.end, span.first_line);
}

QString header_version(QStringView msh_line, const Delimiters& delimiters)
{
    // MSH-12 is the eleventh piece after the name: MSH-1 has no piece of its own.
    if (delimiters.field == 0)
        return {};
    // Each round passes one separator. MSH-3 follows the second, so MSH-12 follows the eleventh; a
    // line with fewer gives an empty string.
    qsizetype start = 0;
    for (int n = 0; n < 11; ++n) {
        const qsizetype next = msh_line.indexOf(QChar(delimiters.field), start);
        if (next < 0)
            return {};
        start = next + 1;
    }
    qsizetype end = msh_line.indexOf(QChar(delimiters.field), start);
    if (end < 0)
        end = msh_line.size();
    QStringView field = msh_line.sliced(start, end - start);
    // Only the first component of the first repetition counts: 2.5^USA gives 2.5. The text is
    // neither decoded nor trimmed; version_number trims it.
    for (char16_t sep : {delimiters.repetition, delimiters.component}) {
        if (sep != 0) {
            const qsizetype cut = field.indexOf(QChar(sep));
            if (cut >= 0)
                field = field.first(cut);
        }
    }
    return field.toString();
}

QString decode_value(QStringView raw, const Delimiters& delimiters)
{
    return decode(units(raw), delimiters);
}

QString decode_value(QByteArrayView utf8_raw, const Delimiters& delimiters)
{
    return decode(units(utf8_raw), delimiters);
}

int FieldPath::depth() const
{
    return subcomponent ? 3 : component ? 2 : field ? 1 : 0;
}

// Reads paths such as PID[2]-3[1].4.2: segment and occurrence, field and repetition, component,
// subcomponent. Levels after the segment are optional, but each needs the one before it. Reading
// stops at the first error, and done then gives the error instead of a half-read path.
FieldPathParse parse_field_path(QStringView text)
{
    Reader r{text, 0, {}};
    FieldPath path;
    auto done = [&]() -> FieldPathParse {
        if (!r.error.isEmpty())
            return {std::nullopt, r.error};
        return {path, {}};
    };
    auto segment_char = [](QChar c, bool first) {
        return (c >= u'A' && c <= u'Z') || (!first && c >= u'0' && c <= u'9');
    };
    if (text.isEmpty()) {
        r.fail(u"segment name expected"_s);
        return done();
    }
    for (int i = 0; i < 3; ++i) {
        if (r.pos >= text.size() || !segment_char(text[r.pos], i == 0)) {
            r.fail(u"segment name of three capital letters or digits expected"_s);
            return done();
        }
        ++r.pos;
    }
    path.segment = text.first(3).toString();
    if (!r.bracket(path.occurrence, u"segment occurrence"_s))
        return done();
    if (r.pos == text.size())
        return done();
    if (!r.at(u'-')) {
        r.fail(u"'-' and a field number expected"_s);
        return done();
    }
    ++r.pos;
    if (!r.number(path.field, u"field number"_s) || !r.bracket(path.repetition, u"repetition"_s))
        return done();
    if (r.at(u'.')) {
        ++r.pos;
        if (!r.number(path.component, u"component number"_s))
            return done();
        if (r.at(u'.')) {
            ++r.pos;
            if (!r.number(path.subcomponent, u"subcomponent number"_s))
                return done();
        }
    }
    // Text left over is an error. PID-3.1[2] gets the message about [k], because a bracket after a
    // component is not consumed above.
    if (r.pos != text.size())
        r.fail(r.at(u'[') ? u"only a segment or a field takes [k]"_s : u"unexpected '%1'"_s.arg(text[r.pos]));
    return done();
}

// The reverse of parse_field_path. Optional numbers are written only when set, so a path read from
// PID-3 does not come back as PID-3[1].
QString format_field_path(const FieldPath& path)
{
    QString text = path.segment;
    if (path.occurrence)
        text += u"[%1]"_s.arg(*path.occurrence);
    if (!path.field)
        return text;
    text += u"-%1"_s.arg(*path.field);
    if (path.repetition)
        text += u"[%1]"_s.arg(*path.repetition);
    if (path.component)
        text += u".%1"_s.arg(*path.component);
    if (path.subcomponent)
        text += u".%1"_s.arg(*path.subcomponent);
    return text;
}

// A pattern that stops early covers what lies below it: PID-3 matches PID-3[2].1. An occurrence or
// repetition missing from the pattern matches any, while one missing from concrete is taken as 1.
// A component in the pattern needs one in concrete, so PID-3.1 does not match PID-3.
bool path_matches(const FieldPath& pattern, const FieldPath& concrete)
{
    if (pattern.segment != concrete.segment)
        return false;
    if (pattern.occurrence && pattern.occurrence != concrete.occurrence.value_or(1))
        return false;
    if (!pattern.field)
        return true;
    if (pattern.field != concrete.field)
        return false;
    if (pattern.repetition && *pattern.repetition != concrete.repetition.value_or(1))
        return false;
    if (!pattern.component)
        return true;
    if (pattern.component != concrete.component)
        return false;
    return !pattern.subcomponent || pattern.subcomponent == concrete.subcomponent;
}

// Finds the deepest element at an offset counted from the start of the line. In PID|A^B&C offset 8
// lies in field 1, repetition 1, component 2 at [6,9) and subcomponent 2 at [8,9), so the path
// ends in 1[1].2.2. An offset equal to the length is allowed and finds the last field.
std::optional<ElementHit> element_at(const SegmentStructure& segment, qsizetype offset)
{
    const qsizetype length = segment.end - segment.start;
    if (segment.fields.empty() || offset < 0 || offset > length)
        return std::nullopt;
    ElementHit hit;
    hit.path.segment = segment.name;
    if (segment.occurrence > 0)
        hit.path.occurrence = segment.occurrence;
    if (offset <= segment.name_end) {
        hit.end = length;
        return hit;
    }
    const FieldElement* field = part_at(segment.fields, offset);
    if (!field)
        return std::nullopt;
    hit.path.field = field->number;
    const FieldElement* deepest = field;
    if (!is_header_field(hit.path)) {
        // part_at cannot give null from here on: the parts cover their element with one separator
        // between neighbours, and a separator belongs to the part before it.
        const FieldElement* rep = field->parts.empty() ? field : part_at(field->parts, offset);
        hit.path.repetition = field->parts.empty() ? 1 : rep->number;
        deepest = rep;
        if (!rep->parts.empty()) {
            const FieldElement* comp = part_at(rep->parts, offset);
            hit.path.component = comp->number;
            deepest = comp;
            if (!comp->parts.empty()) {
                const FieldElement* sub = part_at(comp->parts, offset);
                hit.path.subcomponent = sub->number;
                deepest = sub;
            }
        }
    }
    hit.start = deepest->start;
    hit.end = deepest->end;
    hit.leaf = deepest->parts.empty();
    // Points into segment, so the hit must not outlive its fields.
    hit.element = deepest;
    return hit;
}

// Lists the non-empty elements that a pattern covers, in text order. On PID|||A^B~C the pattern
// PID-3.1 gives A as PID-3[1].1 and C as PID-3[2].1, since an unsplit repetition is its own
// component 1.
std::vector<ElementHit> match_path(const SegmentStructure& segment, const FieldPath& pattern)
{
    std::vector<ElementHit> hits;
    if (segment.name != pattern.segment)
        return hits;
    // Where the segment's occurrence is 0, the pattern's occurrence is not held against it.
    if (pattern.occurrence && segment.occurrence != 0 && *pattern.occurrence != segment.occurrence)
        return hits;
    ElementHit base;
    base.path.segment = segment.name;
    if (segment.occurrence > 0)
        base.path.occurrence = segment.occurrence;
    if (!pattern.field) {
        base.end = segment.end - segment.start;
        hits.push_back(base);
        return hits;
    }
    const int f = *pattern.field;
    if (f < 1 || f > int(segment.fields.size()))
        return hits;
    const FieldElement& field = segment.fields[size_t(f - 1)];
    base.path.field = f;
    auto push = [&](const FieldPath& path, const FieldElement* element) {
        // Empty elements are no match here; find_element looks them up itself.
        if (element->size() == 0)
            return;
        ElementHit hit;
        hit.path = path;
        hit.start = element->start;
        hit.end = element->end;
        hit.leaf = element->parts.empty();
        hit.element = element;
        hits.push_back(std::move(hit));
    };
    if (is_header_field(base.path)) {
        if (!pattern.component && pattern.repetition.value_or(1) == 1)
            push(base.path, &field);
        return hits;
    }
    const std::vector<const FieldElement*> reps = parts_or_self(field);
    for (size_t r = 0; r < reps.size(); ++r) {
        const int rep_number = int(r) + 1;
        if (pattern.repetition && *pattern.repetition != rep_number)
            continue;
        FieldPath path = base.path;
        path.repetition = rep_number;
        if (!pattern.component) {
            push(path, reps[r]);
            continue;
        }
        const FieldElement* comp = part_of(*reps[r], *pattern.component);
        if (!comp)
            continue;
        path.component = pattern.component;
        if (!pattern.subcomponent) {
            push(path, comp);
            continue;
        }
        const FieldElement* sub = part_of(*comp, *pattern.subcomponent);
        if (!sub)
            continue;
        path.subcomponent = pattern.subcomponent;
        push(path, sub);
    }
    return hits;
}

std::optional<ElementHit> find_element(const SegmentStructure& segment, const FieldPath& path)
{
    // Fixing the repetition to 1 where none is given leaves at most one match, so the first is the
    // answer.
    FieldPath exact = path;
    if (exact.field && !exact.repetition && !is_header_field(exact))
        exact.repetition = 1;
    std::vector<ElementHit> hits = match_path(segment, exact);
    if (hits.empty()) {
        // An empty element has no match but is still found.
        if (!exact.field)
            return std::nullopt;
        const int f = *exact.field;
        if (segment.name != exact.segment || f < 1 || f > int(segment.fields.size()))
            return std::nullopt;
        const FieldElement* e = &segment.fields[size_t(f - 1)];
        if (!is_header_field(exact)) {
            // repetition is set here, either given or filled in above. e turns null at the first
            // level that does not exist, and the later steps are then skipped.
            e = part_of(*e, *exact.repetition);
            if (e && exact.component)
                e = part_of(*e, *exact.component);
            if (e && exact.subcomponent)
                e = part_of(*e, *exact.subcomponent);
        } else if (exact.component) {
            e = nullptr;
        }
        if (!e)
            return std::nullopt;
        ElementHit hit;
        hit.path = exact;
        if (segment.occurrence > 0)
            hit.path.occurrence = segment.occurrence;
        hit.start = e->start;
        hit.end = e->end;
        hit.leaf = e->parts.empty();
        hit.element = e;
        return hit;
    }
    return hits.front();
}
