#include "core/diff/aligned_diff.h"

#include "core/diff/line_matching.h"
#include "core/fields/field_names.h"
#include "core/message/qt_hash.h"


#include <dtl/dtl.hpp>

#include <algorithm>
#include <limits>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace {

const QString EQUAL = u"equal"_s;
const QString CHANGED = u"changed"_s;
const QString ADDED = u"added"_s;
const QString REMOVED = u"removed"_s;

// One message of a file: its text, its segment lines and what reading it needs.
struct Message
{
    QStringView text; // the whole file
    Delimiters delimiters;
    int version = 0; // for the name table
    std::vector<LineSpan> lines;
    std::vector<QStringView> views;
    std::vector<QStringView> names;
    std::vector<int> occurrences; // 1-based among the segments of the same name
};

Message read_message(QStringView text, qsizetype start, qsizetype end, int first_line)
{
    Message message;
    message.text = text;
    message.lines = segment_lines(text, start, end, first_line);
    for (const LineSpan& line : message.lines) {
        const QStringView view = text.sliced(line.start, line.end - line.start);
        if (view.startsWith(u"MSH")) {
            if (const std::optional<Delimiters> found = delimiters_from_header(view)) {
                message.delimiters = *found;
                message.version = names_version(header_version(view, *found));
                break;
            }
        }
    }
    if (message.version == 0)
        message.version = names_version(QStringView());
    std::unordered_map<QStringView, int, QtHash> counts;
    message.views.reserve(message.lines.size());
    for (const LineSpan& line : message.lines) {
        const QStringView view = text.sliced(line.start, line.end - line.start);
        message.views.push_back(view);
        message.names.push_back(segment_name_of(view, message.delimiters.field));
        message.occurrences.push_back(++counts[message.names.back()]);
    }
    return message;
}

// The share of fields that differ between two lines of the same name, by raw text: 0 equal, up to 1.
double dissimilarity(QStringView left, char16_t left_separator, QStringView right, char16_t right_separator)
{
    if (left == right && left_separator == right_separator)
        return 0;
    int fields = 0;
    int differing = 0;
    qsizetype i = 0;
    qsizetype j = 0;
    while (i <= left.size() || j <= right.size()) {
        qsizetype i_end = i <= left.size() ? left.indexOf(QChar(left_separator), i) : -1;
        qsizetype j_end = j <= right.size() ? right.indexOf(QChar(right_separator), j) : -1;
        const QStringView a = i <= left.size() ? left.sliced(i, (i_end < 0 ? left.size() : i_end) - i) : QStringView();
        const QStringView b = j <= right.size() ? right.sliced(j, (j_end < 0 ? right.size() : j_end) - j) : QStringView();
        ++fields;
        if (a != b)
            ++differing;
        i = i <= left.size() ? (i_end < 0 ? left.size() + 1 : i_end + 1) : i;
        j = j <= right.size() ? (j_end < 0 ? right.size() + 1 : j_end + 1) : j;
    }
    // Any difference weighs something, so a pair of equal lines is always preferred.
    return std::max(double(differing) / double(fields), differing > 0 ? 0.01 : 0.0);
}

enum class Step
{
    pair,
    remove,
    add
};

// Aligns left[lb, le) with right[rb, re): the least-cost alignment where the stretch is small enough,
// an edit script over the names otherwise. Steps in order.
std::vector<Step> align_stretch(const Message& left, qsizetype lb, qsizetype le, const Message& right, qsizetype rb,
                                qsizetype re)
{
    const qsizetype n = le - lb;
    const qsizetype m = re - rb;
    std::vector<Step> steps;
    if (n == 0 || m == 0) {
        steps.assign(size_t(n), Step::remove);
        steps.insert(steps.end(), size_t(m), Step::add);
        return steps;
    }
    if ((n + 1) * (m + 1) <= ALIGNMENT_CELLS) {
        // cost[i][j]: the least cost of aligning the first i left and j right segments.
        const qsizetype width = m + 1;
        std::vector<float> cost(size_t((n + 1) * width));
        std::vector<quint8> choice(size_t((n + 1) * width));
        for (qsizetype i = 0; i <= n; ++i) {
            for (qsizetype j = 0; j <= m; ++j) {
                const size_t at = size_t(i * width + j);
                if (i == 0 && j == 0) {
                    cost[at] = 0;
                    continue;
                }
                float best = std::numeric_limits<float>::infinity();
                quint8 how = 0;
                if (i > 0 && j > 0 && left.names[size_t(lb + i - 1)] == right.names[size_t(rb + j - 1)]) {
                    best = cost[at - size_t(width) - 1]
                        + float(dissimilarity(left.views[size_t(lb + i - 1)], left.delimiters.field,
                                              right.views[size_t(rb + j - 1)], right.delimiters.field));
                    how = 0;
                }
                if (i > 0 && cost[at - size_t(width)] + 1 < best) {
                    best = cost[at - size_t(width)] + 1;
                    how = 1;
                }
                if (j > 0 && cost[at - 1] + 1 < best) {
                    best = cost[at - 1] + 1;
                    how = 2;
                }
                cost[at] = best;
                choice[at] = how;
            }
        }
        qsizetype i = n;
        qsizetype j = m;
        while (i > 0 || j > 0) {
            const quint8 how = choice[size_t(i * width + j)];
            if (how == 0) {
                steps.push_back(Step::pair);
                --i;
                --j;
            } else if (how == 1) {
                steps.push_back(Step::remove);
                --i;
            } else {
                steps.push_back(Step::add);
                --j;
            }
        }
        std::reverse(steps.begin(), steps.end());
        return steps;
    }
    // By the names alone: same names in the edit script's common part pair.
    std::unordered_map<QStringView, int, QtHash> ids;
    const auto id_of = [&ids](QStringView name) { return ids.try_emplace(name, int(ids.size())).first->second; };
    std::vector<int> a;
    std::vector<int> b;
    for (qsizetype i = lb; i < le; ++i)
        a.push_back(id_of(left.names[size_t(i)]));
    for (qsizetype j = rb; j < re; ++j)
        b.push_back(id_of(right.names[size_t(j)]));
    dtl::Diff<int> diff(a, b);
    diff.compose();
    for (const auto& [id, info] : diff.getSes().getSequence()) {
        Q_UNUSED(id);
        steps.push_back(info.type == dtl::SES_COMMON ? Step::pair
                        : info.type == dtl::SES_DELETE ? Step::remove
                                                        : Step::add);
    }
    return steps;
}

AlignedLine place(const Message& message, size_t index)
{
    const LineSpan& line = message.lines[index];
    return {int(index + 1), line.number, line.start, line.end};
}

// Compares the elements of one pair, adding the changes found.
class PairComparer
{
public:
    PairComparer(const Message& left_message, const Message& right_message, const AlignedOptions& comparison_options,
                 AlignedMessageComparison& comparison_out)
        : left(left_message)
        , right(right_message)
        , options(comparison_options)
        , out(comparison_out)
    {
    }

    void segment_change(size_t pair, const QString& name, int occurrence, const QString& kind, const Message* side,
                        size_t index)
    {
        FieldPath path;
        path.segment = name;
        path.occurrence = occurrence;
        FieldChange change;
        change.path = format_field_path(path);
        change.name = segment_title(name);
        change.kind = kind;
        const QString line = side->views[index].toString();
        (kind == ADDED ? change.right : change.left) = line;
        (kind == ADDED ? change.right_start : change.left_start) = 0;
        (kind == ADDED ? change.right_end : change.left_end) = line.size();
        change.pair = pair;
        record(path, std::move(change));
    }

    void compare_pair(size_t pair, size_t left_index, size_t right_index)
    {
        pair_index = pair;
        left_line = left.views[left_index];
        right_line = right.views[right_index];
        const SegmentStructure a = parse_segment_structure(left_line, left.delimiters);
        const SegmentStructure b = parse_segment_structure(right_line, right.delimiters);
        FieldPath path;
        path.segment = a.name;
        path.occurrence = left.occurrences[left_index];
        const bool header = a.name == u"MSH" || a.name == u"FHS" || a.name == u"BHS";
        const size_t count = std::max(a.fields.size(), b.fields.size());
        for (size_t k = 0; k < count; ++k) {
            const FieldElement* x = k < a.fields.size() ? &a.fields[k] : nullptr;
            const FieldElement* y = k < b.fields.size() ? &b.fields[k] : nullptr;
            FieldPath field_path = path;
            field_path.field = int(k + 1);
            if (header && k < 2)
                compare_raw(field_path, x, y);
            else
                compare_element(field_path, x, y, 1);
        }
    }

    bool changed = false;

private:
    QStringView raw(QStringView line, const FieldElement* element) const
    {
        return element ? line.sliced(element->start, element->size()) : QStringView();
    }

    void compare_raw(const FieldPath& path, const FieldElement* x, const FieldElement* y)
    {
        const QStringView a = raw(left_line, x);
        const QStringView b = raw(right_line, y);
        if (a == b && (bool(x) == bool(y) || !options.exact))
            return;
        report(path, x, y, a.toString(), b.toString());
    }

    // level: 1 field, 2 repetition, 3 component, 4 subcomponent.
    void compare_element(const FieldPath& path, const FieldElement* x, const FieldElement* y, int level)
    {
        const bool x_empty = !x || x->size() == 0;
        const bool y_empty = !y || y->size() == 0;
        if (x_empty && y_empty) {
            if (options.exact && bool(x) != bool(y))
                report(path, x, y, QString(), QString());
            return;
        }
        if (x_empty || y_empty) {
            report(path, x, y, value(left_line, x, left.delimiters), value(right_line, y, right.delimiters));
            return;
        }
        const bool same_delimiters = left.delimiters == right.delimiters;
        if (same_delimiters && raw(left_line, x) == raw(right_line, y))
            return;
        const bool leaves = x->parts.empty() && y->parts.empty();
        if (level == 4 || (leaves && level >= 2)) {
            const QString a = value(left_line, x, left.delimiters);
            const QString b = value(right_line, y, right.delimiters);
            if (a != b)
                report(path, x, y, a, b);
            return;
        }
        const std::vector<const FieldElement*> xs = parts_or_self(*x);
        const std::vector<const FieldElement*> ys = parts_or_self(*y);
        const size_t count = std::max(xs.size(), ys.size());
        for (size_t k = 0; k < count; ++k) {
            FieldPath child = path;
            const int number = int(k + 1);
            if (level == 1)
                child.repetition = number;
            else if (level == 2)
                child.component = number;
            else
                child.subcomponent = number;
            compare_element(child, k < xs.size() ? xs[k] : nullptr, k < ys.size() ? ys[k] : nullptr, level + 1);
        }
    }

    static std::vector<const FieldElement*> parts_or_self(const FieldElement& element)
    {
        std::vector<const FieldElement*> parts;
        if (element.parts.empty()) {
            parts.push_back(&element);
        } else {
            for (const FieldElement& part : element.parts)
                parts.push_back(&part);
        }
        return parts;
    }

    static QString value(QStringView line, const FieldElement* element, const Delimiters& delimiters)
    {
        if (!element)
            return {};
        return decode_value(line.sliced(element->start, element->size()), delimiters);
    }

    void report(const FieldPath& path, const FieldElement* x, const FieldElement* y, QString a, QString b)
    {
        FieldChange change;
        change.path = format_field_path(path);
        change.name = element_name(path, left.version);
        const bool x_empty = !x || x->size() == 0;
        const bool y_empty = !y || y->size() == 0;
        change.kind = x_empty && !y_empty ? ADDED : y_empty && !x_empty ? REMOVED : !x ? ADDED : !y ? REMOVED : CHANGED;
        change.left = std::move(a);
        change.right = std::move(b);
        change.pair = pair_index;
        if (x) {
            change.left_start = x->start;
            change.left_end = x->end;
        }
        if (y) {
            change.right_start = y->start;
            change.right_end = y->end;
        }
        record(path, std::move(change));
    }

    void record(const FieldPath& path, FieldChange change)
    {
        for (const FieldPath& pattern : options.ignore) {
            if (path_matches(pattern, path)) {
                ++out.ignored_count;
                return;
            }
        }
        changed = true;
        out.changes.push_back(std::move(change));
    }

    const Message& left;
    const Message& right;
    const AlignedOptions& options;
    AlignedMessageComparison& out;
    size_t pair_index = 0;
    QStringView left_line;
    QStringView right_line;
};

void compare_messages(const Message& left, const Message& right, const AlignedOptions& options,
                      AlignedMessageComparison& out)
{
    // Identical segment lines first; each stretch between them is aligned on its own.
    std::vector<LineRun> runs = common_line_runs(left.views, right.views);
    runs.push_back({qsizetype(left.views.size()), qsizetype(right.views.size()), 0});
    PairComparer comparer(left, right, options, out);
    qsizetype i = 0;
    qsizetype j = 0;
    const auto add_pair = [&](Step step) {
        AlignedPair pair;
        const size_t index = out.alignment.size();
        if (step == Step::pair) {
            pair.name = left.names[size_t(i)].toString();
            pair.left = place(left, size_t(i));
            pair.right = place(right, size_t(j));
            comparer.changed = false;
            const bool same = left.views[size_t(i)] == right.views[size_t(j)] && left.delimiters == right.delimiters;
            if (!same)
                comparer.compare_pair(index, size_t(i), size_t(j));
            pair.kind = comparer.changed ? CHANGED : EQUAL;
            ++i;
            ++j;
        } else if (step == Step::remove) {
            pair.name = left.names[size_t(i)].toString();
            pair.left = place(left, size_t(i));
            pair.kind = REMOVED;
            comparer.segment_change(index, pair.name, left.occurrences[size_t(i)], REMOVED, &left, size_t(i));
            ++i;
        } else {
            pair.name = right.names[size_t(j)].toString();
            pair.right = place(right, size_t(j));
            pair.kind = ADDED;
            comparer.segment_change(index, pair.name, right.occurrences[size_t(j)], ADDED, &right, size_t(j));
            ++j;
        }
        out.alignment.push_back(std::move(pair));
    };
    out.alignment.reserve(std::max(left.views.size(), right.views.size()));
    for (const LineRun& run : runs) {
        for (const Step step : align_stretch(left, i, run.left, right, j, run.right))
            add_pair(step);
        for (qsizetype k = 0; k < run.length; ++k)
            add_pair(Step::pair);
    }
}

// The decoded value of the key field in a message, empty without one.
QString key_of(const Message& message, const FieldPath& key)
{
    for (size_t k = 0; k < message.views.size(); ++k) {
        if (message.names[k] != key.segment)
            continue;
        if (key.occurrence && message.occurrences[k] != *key.occurrence)
            continue;
        const SegmentStructure segment = parse_segment_structure(message.views[k], message.delimiters);
        if (const std::optional<ElementHit> hit = find_element(segment, key))
            return decode_value(message.views[k].sliced(hit->start, hit->end - hit->start), message.delimiters);
        return {};
    }
    return {};
}

std::vector<Message> messages_of(QStringView text)
{
    std::vector<Message> messages;
    const StreamLayout layout = split_stream(text);
    for (const MessageSpan& span : layout.messages)
        messages.push_back(read_message(text, span.start, span.end, span.first_line));
    return messages;
}

} // namespace

IgnoreParse parse_ignore_paths(QStringView text)
{
    IgnoreParse parse;
    for (const QStringView piece : text.tokenize(u',')) {
        for (const QStringView word : piece.trimmed().tokenize(u' ', Qt::SkipEmptyParts)) {
            const QStringView path = word.trimmed();
            if (path.isEmpty())
                continue;
            FieldPathParse parsed = parse_field_path(path);
            if (!parsed.path) {
                parse.error = parsed.error;
                parse.paths.clear();
                return parse;
            }
            parse.paths.push_back(std::move(*parsed.path));
        }
    }
    return parse;
}

AlignedComparison compare_aligned(QStringView left_text, QStringView right_text, const AlignedOptions& options)
{
    AlignedComparison result;
    std::vector<Message> left = messages_of(left_text);
    std::vector<Message> right = messages_of(right_text);
    result.many_messages = left.size() > 1 || right.size() > 1;
    if (!result.many_messages) {
        // One message, or text without a header: the whole text is the message.
        if (left.empty())
            left.push_back(read_message(left_text, 0, left_text.size(), 1));
        if (right.empty())
            right.push_back(read_message(right_text, 0, right_text.size(), 1));
        result.messages.emplace_back();
        compare_messages(left.front(), right.front(), options, result.messages.back());
    } else {
        // Messages pair by their key, each right message at most once, in the order of the left file.
        std::unordered_map<QString, std::vector<int>, QtHash> right_by_key;
        std::vector<QString> right_keys;
        for (size_t k = 0; k < right.size(); ++k) {
            right_keys.push_back(key_of(right[k], options.key));
            right_by_key[right_keys.back()].push_back(int(k));
        }
        std::unordered_map<QString, size_t, QtHash> taken;
        std::vector<bool> right_used(right.size(), false);
        for (size_t k = 0; k < left.size(); ++k) {
            const QString key = key_of(left[k], options.key);
            const std::vector<int>& candidates = right_by_key[key];
            size_t& next = taken[key];
            if (next >= candidates.size()) {
                result.unmatched_left.push_back({int(k + 1), key});
                continue;
            }
            const int match = candidates[next++];
            right_used[size_t(match)] = true;
            AlignedMessageComparison comparison;
            comparison.key = key;
            comparison.left = int(k + 1);
            comparison.right = match + 1;
            compare_messages(left[k], right[size_t(match)], options, comparison);
            result.messages.push_back(std::move(comparison));
        }
        for (size_t k = 0; k < right.size(); ++k) {
            if (!right_used[k])
                result.unmatched_right.push_back({int(k + 1), right_keys[k]});
        }
    }
    for (const AlignedMessageComparison& message : result.messages) {
        result.changes_count += int(message.changes.size());
        result.ignored_count += message.ignored_count;
    }
    result.changes_count += int(result.unmatched_left.size() + result.unmatched_right.size());
    result.identical = result.changes_count == 0;
    result.summary = result.identical ? u"Messages are identical"_s
                                      : u"Found %1 difference(s)"_s.arg(result.changes_count);
    if (result.ignored_count > 0)
        result.summary += u", %1 ignored"_s.arg(result.ignored_count);
    return result;
}
