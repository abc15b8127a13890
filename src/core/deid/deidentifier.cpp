#include "core/deid/deidentifier.h"

#include "core/conversion/conversion_error.h"
#include "core/fields/field_engine.h"
#include "core/message/hl7_parser.h"
#include "core/message/text_file.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <span>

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
        auto& list = by_first_word[core.left(first_end).toString().toCaseFolded()];
        const QString folded = core.toString().toCaseFolded();
        for (const Entry& entry : list) {
            if (entry.folded == folded)
                return;
        }
        list.push_back({folded, role});
        // Longest first, so "123-45-6789" wins over a lone "123".
        std::stable_sort(list.begin(), list.end(),
                         [](const Entry& a, const Entry& b) { return a.folded.size() > b.folded.size(); });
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

    bool empty() const { return by_first_word.isEmpty() && phone_digits.isEmpty(); }

    // Replaces in raw every whole occurrence of an original (not inside an escape sequence) by its
    // surrogate; returns how many.
    qsizetype scan(QString& raw, const Delimiters& d, SurrogateGenerator& generator, int offset_days) const
    {
        qsizetype found = 0;
        QString out;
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
            qsizetype word_end = i;
            while (word_end < raw.size() && is_word_character(raw[word_end]))
                ++word_end;
            const bool starts_word = i == 0 || !is_word_character(raw[i - 1]);
            const auto hit = starts_word ? by_first_word.constFind(QStringView(raw).sliced(i, word_end - i)
                                                                       .toString().toCaseFolded())
                                         : by_first_word.cend();
            qsizetype matched = 0;
            SurrogateRole role = SurrogateRole::identifier;
            if (hit != by_first_word.cend()) {
                for (const Entry& entry : *hit) {
                    const qsizetype end = i + entry.folded.size();
                    if (end > raw.size() || (end < raw.size() && is_word_character(raw[end])))
                        continue;
                    const QStringView candidate = QStringView(raw).sliced(i, entry.folded.size());
                    if (d.escape != 0 && candidate.contains(QChar(d.escape)))
                        continue;
                    if (candidate.toString().toCaseFolded() == entry.folded) {
                        matched = entry.folded.size();
                        role = entry.role;
                        break;
                    }
                }
            }
            if (matched == 0 && starts_word && c.isDigit() && !phone_digits.isEmpty()) {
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
            out += QStringView(raw).sliced(copied, i - copied);
            out += generator.surrogate(role, QStringView(raw).sliced(i, matched), offset_days);
            ++found;
            i += matched;
            copied = i;
        }
        if (found > 0) {
            out += QStringView(raw).sliced(copied);
            raw = out;
        }
        return found;
    }

private:
    struct Entry
    {
        QString folded;
        SurrogateRole role;
    };
    QHash<QString, std::vector<Entry>> by_first_word;
    QSet<QString> phone_digits;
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
    : generator(std::move(key))
{
}

void Deidentifier::_count(const QString& path)
{
    ++totals.values;
    for (auto& entry : totals.paths) {
        if (entry.path == path) {
            ++entry.replaced;
            return;
        }
    }
    totals.paths.push_back({path, 1});
}

QString Deidentifier::_message(QStringView text)
{
    ++totals.messages;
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
    struct Leaf
    {
        qsizetype start;
        qsizetype end;
    };
    std::vector<Leaf> scanned; // leaves outside the mapped values, where originals may turn up again

    for (const SegmentStructure& segment : message.segments) {
        const bool header = segment.name == u"MSH" || segment.name == u"FHS" || segment.name == u"BHS";
        for (const FieldElement& field : segment.fields) {
            if (header && field.number <= 2)
                continue; // the separator and the encoding characters
            const PhiField* entry = find_phi_field(segment.name, field.number);
            const QString path = u"%1-%2"_s.arg(segment.name).arg(field.number);
            for (const FieldElement& repetition : parts_of(field)) {
                for (const FieldElement& component : parts_of(repetition)) {
                    for (const FieldElement& sub : parts_of(component)) {
                        const qsizetype start = segment.start + sub.start;
                        const qsizetype end = segment.start + sub.end;
                        const std::optional<SurrogateRole> role =
                            entry && !is_free_text(entry->kind)
                                ? role_of(*entry, number_in(repetition, component), number_in(component, sub))
                                : std::nullopt;
                        const QStringView raw = text.sliced(start, end - start);
                        if (!role || is_blank(raw)) {
                            if (!raw.isEmpty())
                                scanned.push_back({start, end});
                            continue;
                        }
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
                        _count(path);

                        switch (*role) {
                        case SurrogateRole::family_name:
                        case SurrogateRole::given_name: residues.add_name(original, *role); break;
                        case SurrogateRole::street: break; // its words are common ones ("Main", "Oak")
                        case SurrogateRole::identifier:
                            if (trimmed_view(original).size() >= 3)
                                residues.add(original, SurrogateRole::identifier);
                            break;
                        case SurrogateRole::telephone:
                            // A part of a number (an area code) alone would take every such number in
                            // a note with it: numbers are looked for by their digits, seven or more.
                            residues.add_telephone(original);
                            break;
                        case SurrogateRole::email:
                        case SurrogateRole::city:
                            if (trimmed_view(original).size() >= 3)
                                residues.add(original, *role);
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

    // The residue scan: what a mapped field held, found again in a note or any other field.
    if (!residues.empty()) {
        for (const Leaf& leaf : scanned) {
            QString raw = text.sliced(leaf.start, leaf.end - leaf.start).toString();
            if (const qsizetype found = residues.scan(raw, d, generator, offset); found > 0) {
                totals.residues += found;
                edits.push_back({leaf.start, leaf.end, raw});
            }
        }
        std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
    }

    QString out;
    out.reserve(text.size() + 64);
    qsizetype copied = 0;
    for (const Edit& edit : edits) {
        out += text.sliced(copied, edit.start - copied);
        out += edit.text;
        copied = edit.end;
    }
    out += text.sliced(copied);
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
        out += _message(text.sliced(span.start, span.end - span.start));
        copied = span.end;
    }
    out += text.sliced(copied);
    return out;
}

QByteArray Deidentifier::deidentify_utf8(const QByteArray& bytes, const QString& source)
{
    // Message by message, so the file is held once as bytes and once as the result, never as text whole.
    const StreamLayout layout = split_stream(QByteArrayView(bytes));
    QByteArray out;
    out.reserve(bytes.size() + 1024);
    qsizetype copied = 0;
    const auto decoded = [&](qsizetype start, qsizetype end) {
        QString text;
        qsizetype error = -1;
        if (!decode_utf8_strict(QByteArray::fromRawData(bytes.constData() + start, end - start), text, error)) {
            const QString byte = u"%1"_s.arg(quint8(bytes[start + error]), 2, 16, QChar(u'0')).toUpper();
            throw ConversionError(u"%1 is not valid UTF-8 text: byte 0x%2 at byte offset %3 does not belong to a "
                                  "UTF-8 sequence"_s.arg(source, byte, QString::number(start + error)));
        }
        return text;
    };
    for (const MessageSpan& span : layout.messages) {
        decoded(copied, span.start);
        out.append(bytes.constData() + copied, span.start - copied);
        out += _message(decoded(span.start, span.end)).toUtf8();
        copied = span.end;
    }
    decoded(copied, bytes.size());
    out.append(bytes.constData() + copied, bytes.size() - copied);
    return out;
}
