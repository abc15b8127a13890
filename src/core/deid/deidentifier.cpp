#include "core/deid/deidentifier.h"

#include "core/conversion/conversion_error.h"
#include "core/fields/field_engine.h"
#include "core/message/hl7_parser.h"
#include "core/message/parallel_work.h"
#include "core/message/qt_hash.h"
#include "core/message/text_file.h"

#include <QBitArray>
#include <QHash>

#include <algorithm>
#include <span>
#include <unordered_map>
#include <unordered_set>

using namespace Qt::StringLiterals;

namespace {

struct Edit
{
    qsizetype start = 0; // in the message text
    qsizetype end = 0;
    QString text;
};

// The element itself stands for its only part, number 1, when it holds no separator of a lower level.
std::span<const FieldElement> parts_of(const FieldElement& element)
{
    if (element.parts.empty())
        return {&element, 1};
    return element.parts;
}

int number_in(const FieldElement& parent, const FieldElement& part)
{
    return parent.parts.empty() ? 1 : part.number;
}

// A delimiter in a surrogate written as its escape sequence, so the surrogate cannot add a field,
// component or repetition. Only values that held escape sequences are decoded, so only they need it.
QString escaped(QStringView value, const Delimiters& d)
{
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        const char16_t u = c.unicode();
        if (d.escape == 0) {
            out += c;
        } else if (u == d.field) {
            out += QChar(d.escape) + u"F"_s + QChar(d.escape);
        } else if (u == d.component) {
            out += QChar(d.escape) + u"S"_s + QChar(d.escape);
        } else if (u == d.subcomponent && d.subcomponent != 0) {
            out += QChar(d.escape) + u"T"_s + QChar(d.escape);
        } else if (u == d.repetition && d.repetition != 0) {
            out += QChar(d.escape) + u"R"_s + QChar(d.escape);
        } else if (u == d.escape) {
            out += QChar(d.escape) + u"E"_s + QChar(d.escape);
        } else if (u == d.truncation && d.truncation != 0) {
            out += QChar(d.escape) + u"P"_s + QChar(d.escape);
        } else if (u == u'\n') {
            out += QChar(d.escape) + u".br"_s + QChar(d.escape);
        } else {
            out += c;
        }
    }
    return out;
}

bool is_word_character(QChar c)
{
    return c.isLetterOrNumber() || c.isMark();
}

// The originals of one message that may turn up again elsewhere in it, by their first word (folded), so
// a note is scanned once, word by word.
class ResidueIndex
{
public:
    void add(QStringView original, SurrogateRole role)
    {
        // Punctuation around an original is not part of what must be found: "(205)555-0142" is looked
        // for as "205)555-0142", which a note may write after a space.
        QStringView core = trimmed_view(original);
        while (!core.isEmpty() && !is_word_character(core.front()))
            core = core.sliced(1);
        while (!core.isEmpty() && !is_word_character(core.back()))
            core.chop(1);
        if (core.isEmpty())
            return;
        qsizetype first_end = 0;
        while (first_end < core.size() && is_word_character(core[first_end]))
            ++first_end;
        if (first_end == 0)
            return;
        const QString first = core.left(first_end).toString().toCaseFolded();
        first_words.setBit(filter_slot(first.front(), first.size()));
        auto& list = by_first_word[first];
        const QString folded = core.toString().toCaseFolded();
        for (const Entry& entry : list) {
            if (entry.folded == folded)
                return;
        }
        // Longest first, so "123-45-6789" wins over a lone "123".
        const auto at = std::find_if(list.begin(), list.end(),
                                     [&](const Entry& entry) { return entry.folded.size() < folded.size(); });
        list.insert(at, {folded, role});
    }

    // The name parts of two or more letters, each on its own.
    void add_name(QStringView original, SurrogateRole role)
    {
        qsizetype i = 0;
        while (i < original.size()) {
            if (!original[i].isLetter()) {
                ++i;
                continue;
            }
            qsizetype end = i;
            while (end < original.size() && (original[end].isLetter() || original[end].isMark()))
                ++end;
            if (end - i >= 2)
                add(original.sliced(i, end - i), role);
            i = end;
        }
    }

    // A telephone number turns up written in other ways ("205-555-0199" for "(205)555-0199"): its digits,
    // and the last seven of a longer number, are looked for in any run of digits and punctuation.
    void add_telephone(QStringView original)
    {
        QString digits;
        for (QChar c : original) {
            if (c.isDigit())
                digits += c;
        }
        if (digits.size() >= 7)
            phone_digits.insert(digits);
        if (digits.size() >= 10)
            phone_digits.insert(digits.right(7));
    }

    bool empty() const { return by_first_word.empty() && phone_digits.empty(); }

    // Appends raw to out with every whole occurrence of an original (not inside an escape sequence, not
    // a segment's name at the start of a line) replaced by its surrogate; returns how many were replaced.
    qsizetype scan(QStringView raw, QString& out, const Delimiters& d, SurrogateGenerator& generator,
                   int offset_days)
    {
        qsizetype found = 0;
        qsizetype copied = 0;
        qsizetype i = 0;
        while (i < raw.size()) {
            const QChar c = raw[i];
            if (d.escape != 0 && c.unicode() == d.escape) {
                const qsizetype close = raw.indexOf(QChar(d.escape), i + 1);
                i = close < 0 ? i + 1 : close + 1;
                continue;
            }
            if (!is_word_character(c)) {
                ++i;
                continue;
            }
            qsizetype word_end = i + 1;
            while (word_end < raw.size() && is_word_character(raw[word_end]))
                ++word_end;
            const bool at_line_start = i == 0 ? line_start_before : (raw[i - 1] == u'\n' || raw[i - 1] == u'\r');
            const bool starts_word = (i == 0 ? !word_before : !is_word_character(raw[i - 1])) && !at_line_start;
            qsizetype matched = 0;
            SurrogateRole role = SurrogateRole::identifier;
            if (starts_word && may_start(c, word_end - i)) {
                folded_word = raw.sliced(i, word_end - i).toString().toCaseFolded();
                if (const auto hit = by_first_word.find(folded_word); hit != by_first_word.end()) {
                    for (const Entry& entry : hit->second) {
                        const qsizetype end = i + entry.folded.size();
                        if (end > raw.size() || (end < raw.size() && is_word_character(raw[end])))
                            continue;
                        const QStringView candidate = raw.sliced(i, entry.folded.size());
                        if (d.escape != 0 && candidate.contains(QChar(d.escape)))
                            continue;
                        if (candidate.compare(entry.folded, Qt::CaseInsensitive) == 0) {
                            matched = entry.folded.size();
                            role = entry.role;
                            break;
                        }
                    }
                }
            }
            if (matched == 0 && starts_word && c.isDigit() && !phone_digits.empty()) {
                qsizetype end = i;
                QString digits;
                while (end < raw.size() && (raw[end].isDigit() || QStringView(u"-. ()").contains(raw[end]))) {
                    if (raw[end].isDigit())
                        digits += raw[end];
                    ++end;
                }
                while (end > i && !raw[end - 1].isDigit())
                    --end;
                const bool bounded = end == raw.size() || !is_word_character(raw[end]);
                if (bounded && phone_digits.contains(digits)) {
                    matched = end - i;
                    role = SurrogateRole::telephone;
                }
            }
            if (matched == 0) {
                i = word_end;
                continue;
            }
            out += raw.sliced(copied, i - copied);
            out += generator.surrogate(role, raw.sliced(i, matched), offset_days);
            ++found;
            i += matched;
            copied = i;
        }
        out += raw.sliced(copied);
        return found;
    }

    // What precedes the next text given to scan: a word character, or a line start.
    bool word_before = false;
    bool line_start_before = true;

private:
    struct Entry
    {
        QString folded;
        SurrogateRole role;
    };
    // A word can begin an original only when an original begins with a word of its first character and
    // its length: most words of a note are turned away here without being folded.
    static qsizetype filter_slot(QChar first, qsizetype length)
    {
        return qsizetype((QChar::toCaseFolded(first.unicode()) * 31u + quint32(length)) % FILTER_BITS);
    }
    bool may_start(QChar first, qsizetype length) const { return first_words.testBit(filter_slot(first, length)); }

    static constexpr qsizetype FILTER_BITS = 4096;
    std::unordered_map<QString, std::vector<Entry>, QtHash> by_first_word;
    std::unordered_set<QString, QtHash> phone_digits;
    QBitArray first_words{FILTER_BITS};
    QString folded_word;
};

const SegmentStructure* first_segment(const MessageStructure& message, QStringView name)
{
    for (const SegmentStructure& segment : message.segments) {
        if (segment.name == name)
            return &segment;
    }
    return nullptr;
}

// The first leaf of a field, decoded; empty when absent.
QString first_leaf(QStringView text, const MessageStructure& message, QStringView segment_name, int field)
{
    const SegmentStructure* segment = first_segment(message, segment_name);
    if (!segment)
        return {};
    for (const FieldElement& element : segment->fields) {
        if (element.number != field)
            continue;
        const FieldElement* leaf = &element;
        while (!leaf->parts.empty())
            leaf = &leaf->parts.front();
        return decode_value(text.sliced(segment->start + leaf->start, leaf->size()), message.delimiters);
    }
    return {};
}

QString raw_field(QStringView text, const MessageStructure& message, QStringView segment_name, int field)
{
    const SegmentStructure* segment = first_segment(message, segment_name);
    if (!segment)
        return {};
    for (const FieldElement& element : segment->fields) {
        if (element.number == field)
            return text.sliced(segment->start + element.start, element.size()).toString();
    }
    return {};
}

} // namespace

Deidentifier::Deidentifier(QByteArray key)
    : key(key)
    , generator(key)
{
}

void Deidentifier::Tally::count(const PhiField* field)
{
    ++report.values;
    auto slot = places.constFind(field);
    if (slot == places.cend()) {
        slot = places.insert(field, report.paths.size());
        report.paths.push_back({u"%1-%2"_s.arg(QString::fromUtf16(field->segment)).arg(field->field), 0});
    }
    ++report.paths[*slot].replaced;
}

void Deidentifier::Tally::add(const Tally& later)
{
    report.messages += later.report.messages;
    report.values += later.report.values;
    report.residues += later.report.residues;
    for (auto it = later.places.cbegin(); it != later.places.cend(); ++it) {
        if (!places.contains(it.key()))
            places.insert(it.key(), std::size_t(-1)); // placed below, in the order the later part met them
    }
    for (const auto& entry : later.report.paths) {
        const PhiField* field = nullptr;
        for (auto it = later.places.cbegin(); it != later.places.cend(); ++it) {
            if (later.report.paths[*it].path == entry.path)
                field = it.key();
        }
        std::size_t& slot = places[field];
        if (slot == std::size_t(-1)) {
            slot = report.paths.size();
            report.paths.push_back({entry.path, 0});
        }
        report.paths[slot].replaced += entry.replaced;
    }
}

QString Deidentifier::_message(QStringView text, SurrogateGenerator& generator, Tally& tally)
{
    ++tally.report.messages;
    const MessageStructure message = parse_message_structure(text);
    const Delimiters& d = message.delimiters;

    QString patient = first_leaf(text, message, u"PID", 3);
    if (trimmed_view(patient).isEmpty())
        patient = first_leaf(text, message, u"PID", 2);
    if (trimmed_view(patient).isEmpty())
        patient = raw_field(text, message, u"PID", 5);
    const int offset = generator.date_offset(patient);
    const std::optional<QDate> reference = SurrogateGenerator::date_of(first_leaf(text, message, u"MSH", 7));

    std::vector<Edit> edits;
    ResidueIndex residues;
    for (const SegmentStructure& segment : message.segments) {
        const std::vector<const PhiField*>* mapped = phi_fields_of(segment.name);
        if (!mapped)
            continue;
        const bool header = segment.name == u"MSH" || segment.name == u"FHS" || segment.name == u"BHS";
        for (const FieldElement& field : segment.fields) {
            if (header && field.number <= 2)
                continue; // the separator and the encoding characters
            if (field.size() == 0 || std::size_t(field.number) >= mapped->size())
                continue;
            const PhiField* entry = (*mapped)[field.number];
            if (!entry || is_free_text(entry->kind))
                continue;
            for (const FieldElement& repetition : parts_of(field)) {
                for (const FieldElement& component : parts_of(repetition)) {
                    for (const FieldElement& sub : parts_of(component)) {
                        const qsizetype start = segment.start + sub.start;
                        const qsizetype end = segment.start + sub.end;
                        const QStringView raw = text.sliced(start, end - start);
                        if (is_blank(raw))
                            continue;
                        const std::optional<SurrogateRole> role =
                            role_of(*entry, number_in(repetition, component), number_in(component, sub));
                        if (!role)
                            continue;
                        const bool has_escapes = d.escape != 0 && raw.contains(QChar(d.escape));
                        const QString original = has_escapes ? decode_value(raw, d) : raw.toString();
                        QString made;
                        if (*role == SurrogateRole::birth_date) {
                            const QStringView core = trimmed_view(original);
                            const auto moved = SurrogateGenerator::shift_birth_date(core, offset, reference);
                            made = moved ? original.left(core.data() - original.constData()) + *moved
                                               + original.mid(core.data() - original.constData() + core.size())
                                         : generator.identifier(original);
                        } else {
                            made = generator.surrogate(*role, original, offset);
                        }
                        edits.push_back({start, end, has_escapes ? escaped(made, d) : made});
                        tally.count(entry);

                        switch (*role) {
                        case SurrogateRole::family_name:
                        case SurrogateRole::given_name: residues.add_name(original, *role); break;
                        case SurrogateRole::street: break; // its words are common ones ("Main", "Oak")
                        case SurrogateRole::identifier:
                        case SurrogateRole::email:
                        case SurrogateRole::city:
                            if (trimmed_view(original).size() >= 3)
                                residues.add(original, *role);
                            break;
                        case SurrogateRole::telephone:
                            // A part of a number (an area code) alone would take every such number in
                            // a note with it: numbers are looked for by their digits, seven or more.
                            residues.add_telephone(original);
                            break;
                        case SurrogateRole::date_time:
                        case SurrogateRole::birth_date:
                            // Whole dates only: a bare year would take every number of four digits with it.
                            if (const QStringView core = trimmed_view(original);
                                core.size() >= 8 && SurrogateGenerator::shift_date(core, 0)) {
                                residues.add(core, SurrogateRole::date_time);
                                residues.add(core.left(8), SurrogateRole::date_time);
                            }
                            break;
                        case SurrogateRole::postal_code: break;
                        }
                    }
                }
            }
        }
    }

    // The text between the replaced values, where what a mapped field held may turn up again: a note,
    // free text, any other field.
    QString out;
    out.reserve(text.size() + 64);
    qsizetype copied = 0;
    const auto copy_gap = [&](qsizetype end) {
        const QStringView gap = text.sliced(copied, end - copied);
        if (residues.empty()) {
            out += gap;
            return;
        }
        residues.word_before = false;
        residues.line_start_before = copied == 0 || text[copied - 1] == u'\n' || text[copied - 1] == u'\r';
        tally.report.residues += residues.scan(gap, out, d, generator, offset);
    };
    for (const Edit& edit : edits) {
        copy_gap(edit.start);
        out += edit.text;
        copied = edit.end;
    }
    copy_gap(text.size());
    return out;
}

QString Deidentifier::deidentify_text(QStringView text)
{
    const StreamLayout layout = split_stream(text);
    QString out;
    out.reserve(text.size() + 64);
    qsizetype copied = 0;
    for (const MessageSpan& span : layout.messages) {
        out += text.sliced(copied, span.start - copied);
        out += _message(text.sliced(span.start, span.end - span.start), generator, totals);
        copied = span.end;
    }
    out += text.sliced(copied);
    return out;
}

QByteArray Deidentifier::_part(const QByteArray& bytes, qsizetype start, qsizetype end,
                               const std::vector<MessageSpan>& messages, std::size_t first, std::size_t last,
                               SurrogateGenerator& generator, Tally& tally, qsizetype& error_offset)
{
    // Message by message, so the file is held once as bytes and once as the result, never as text whole.
    QByteArray out;
    out.reserve(end - start + 256);
    qsizetype copied = start;
    const auto decoded = [&](qsizetype from, qsizetype to, QString& text) {
        qsizetype error = -1;
        if (decode_utf8_strict(QByteArray::fromRawData(bytes.constData() + from, to - from), text, error))
            return true;
        error_offset = from + error;
        return false;
    };
    QString text;
    for (std::size_t i = first; i < last; ++i) {
        const MessageSpan& span = messages[i];
        if (!decoded(copied, span.start, text))
            return {};
        out.append(bytes.constData() + copied, span.start - copied);
        if (!decoded(span.start, span.end, text))
            return {};
        out += _message(text, generator, tally).toUtf8();
        copied = span.end;
    }
    if (!decoded(copied, end, text))
        return {};
    out.append(bytes.constData() + copied, end - copied);
    return out;
}

QByteArray Deidentifier::deidentify_utf8(const QByteArray& bytes, const QString& source)
{
    const StreamLayout layout = split_stream(QByteArrayView(bytes));
    const std::vector<MessageSpan>& messages = layout.messages;

    // Parts of about a megabyte of whole messages, each with the text up to the next part's first message.
    constexpr qsizetype PART_BYTES = 1 << 20;
    struct Part
    {
        std::size_t first = 0;
        std::size_t last = 0;
        qsizetype start = 0;
        qsizetype end = 0;
        QByteArray out;
        Tally tally;
        qsizetype error_offset = -1;
    };
    std::vector<Part> parts;
    for (std::size_t i = 0; i < messages.size();) {
        Part part;
        part.first = i;
        part.start = parts.empty() ? 0 : messages[i].start;
        while (i < messages.size() && (i == part.first || messages[i].end - messages[part.first].start < PART_BYTES))
            ++i;
        part.last = i;
        parts.push_back(std::move(part));
    }
    if (parts.empty())
        parts.push_back(Part{});
    for (std::size_t p = 0; p < parts.size(); ++p)
        parts[p].end = p + 1 < parts.size() ? messages[parts[p + 1].first].start : bytes.size();

    const auto run = [&](Part& part, SurrogateGenerator& part_generator) {
        part.out = _part(bytes, part.start, part.end, messages, part.first, part.last, part_generator, part.tally,
                         part.error_offset);
    };
    if (parts.size() == 1) {
        run(parts[0], generator);
    } else {
        // The same key gives the same surrogates on every thread: each part draws its own.
        run_each(parts.size(), [&run, &parts, this](std::size_t p) {
            SurrogateGenerator part_generator(key);
            run(parts[p], part_generator);
        });
    }

    for (const Part& part : parts) {
        if (part.error_offset >= 0) {
            const QString byte = u"%1"_s.arg(quint8(bytes[part.error_offset]), 2, 16, QChar(u'0')).toUpper();
            throw ConversionError(u"%1 is not valid UTF-8 text: byte 0x%2 at byte offset %3 does not belong to a "
                                  "UTF-8 sequence"_s.arg(source, byte, QString::number(part.error_offset)));
        }
    }
    qsizetype total = 0;
    for (const Part& part : parts)
        total += part.out.size();
    QByteArray out;
    out.reserve(total);
    for (Part& part : parts) {
        out += part.out;
        part.out = QByteArray(); // freed as it is taken, so the result is not held twice
        totals.add(part.tally);
    }
    return out;
}
