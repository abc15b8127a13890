#include "core/diff/aligned_diff.h"

#include "core/diff/line_matching.h"
#include "core/fields/field_names.h"
#include "core/message/qt_hash.h"


#include <dtl/dtl.hpp>

#include <algorithm>
#include <bit>
#include <limits>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace {

const QString EQUAL = u"equal"_s;
const QString CHANGED = u"changed"_s;
const QString ADDED = u"added"_s;
const QString REMOVED = u"removed"_s;

// One message of a file: its text and its segment lines. Each line is kept as its place in the text alone,
// five bytes (what the line matching reads); its name, its occurrence and its line number are found again
// where they are needed, so a message of millions of short lines costs little more than its text.
struct Message
{
    QStringView text;      // the whole file
    qsizetype start = 0;   // where the message begins in it
    int first_line = 1;    // the line number there
    Delimiters delimiters;
    int version = 0; // for the name table
    LineTable lines;

    qsizetype size() const { return qsizetype(lines.size()); }
    QStringView line(qsizetype index) const { return lines[size_t(index)]; }
    QStringView name(qsizetype index) const { return segment_name_of(line(index), delimiters.field); }
    qsizetype offset(qsizetype index) const { return lines.start(size_t(index)); }
};

// Whether a line ends just before at (a line ends at CR, LF or CR LF).
bool ends_line_before(QStringView text, qsizetype at)
{
    const QChar last = text[at - 1];
    return last == u'\n' || (last == u'\r' && (at == text.size() || text[at] != u'\n'));
}

Message read_message(QStringView text, qsizetype start, qsizetype end, int first_line)
{
    Message message;
    message.text = text;
    message.start = start;
    message.first_line = first_line;
    message.lines = LineTable(text);
    end = std::min(end, text.size());
    // A line for each line end, at most: the table is made once, without growing. Both ends are counted
    // in one pass.
    qsizetype line_feeds = 0;
    qsizetype returns = 0;
    const char16_t* units = text.utf16();
    for (qsizetype k = start; k < end; ++k) {
        line_feeds += units[k] == u'\n';
        returns += units[k] == u'\r';
    }
    message.lines.reserve(size_t(std::max(line_feeds, returns) + 1));
    // Read a piece at a time, cut where a line ends, so that the lines' spans are never all held at once.
    constexpr qsizetype PIECE = 1 << 16;
    for (qsizetype from = start; from < end;) {
        qsizetype to = std::min(end, from + PIECE);
        while (to < end && !ends_line_before(text, to))
            ++to;
        for (const LineSpan& line : segment_lines(text, from, to, first_line))
            message.lines.push_back(line.start, line.end);
        from = to;
    }
    for (qsizetype k = 0; k < message.size(); ++k) {
        const QStringView view = message.line(k);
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
    return message;
}

// The 1-based occurrence of each segment among those of its name, as a message's segments are visited in
// order.
class Occurrences
{
public:
    int next(QStringView name) { return ++counts[name]; }

private:
    std::unordered_map<QStringView, int, QtHash> counts;
};

// The line number of each segment, as a message's segments are visited in order: the line ends between one
// segment and the next are counted (CR, LF and CR LF each end a line, as the lines were read).
class LineNumbers
{
public:
    explicit LineNumbers(const Message& message)
        : text(message.text)
        , at(message.start)
        , number(message.first_line)
    {
    }

    int next(QStringView line)
    {
        const qsizetype start = line.data() - text.data();
        for (; at < start; ++at) {
            const QChar c = text[at];
            if (c == u'\n' || (c == u'\r' && (at + 1 >= text.size() || text[at + 1] != u'\n')))
                ++number;
        }
        at = start + line.size();
        return number;
    }

private:
    QStringView text;
    qsizetype at = 0;
    int number = 1;
};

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

enum class Step : quint8
{
    pair,
    remove,
    add
};

// An edit script over the names' numbers: same numbers in its common part pair.
void name_script(const std::vector<int>& a, const std::vector<int>& b, std::vector<Step>& steps)
{
    dtl::Diff<int> diff(a, b);
    diff.compose();
    for (const auto& [id, info] : diff.getSes().getSequence()) {
        Q_UNUSED(id);
        steps.push_back(info.type == dtl::SES_COMMON ? Step::pair
                        : info.type == dtl::SES_DELETE ? Step::remove
                                                        : Step::add);
    }
}

// An alignment by names of a[0, wa) with b[0, wb), in steps: a longest common subsequence of the names,
// found a row of bits at a time, that pairs as early as it can (the end of a window is not the end of the
// stretch: what is left over should be left at the end). Where names differ and either step keeps the
// alignment longest, the one after which two names pair comes first, else removing before adding.
void window_script(const int* a, qsizetype wa, const int* b, qsizetype wb, std::vector<Step>& steps)
{
    steps.clear();
    const size_t words = size_t((wb + 63) / 64);
    // The places of each name of b, as bits, b read backwards: column c is b[wb - 1 - c].
    std::unordered_map<int, size_t> mask_of;
    std::vector<quint64> masks;
    for (qsizetype c = 0; c < wb; ++c) {
        const auto [slot, added] = mask_of.try_emplace(b[wb - 1 - c], masks.size());
        if (added)
            masks.resize(masks.size() + words, 0);
        masks[slot->second + size_t(c / 64)] |= quint64(1) << (c % 64);
    }
    // Row r, for the last r names of a: bit c clear where the common length with the last c + 1 names of b
    // is one more than with the last c.
    std::vector<quint64> rows(size_t(wa + 1) * words, ~quint64(0));
    for (qsizetype r = 1; r <= wa; ++r) {
        const quint64* previous = rows.data() + size_t(r - 1) * words;
        quint64* row = rows.data() + size_t(r) * words;
        const auto found = mask_of.find(a[wa - r]);
        if (found == mask_of.end()) {
            std::copy(previous, previous + words, row);
            continue;
        }
        const quint64* match = masks.data() + found->second;
        bool carry = false;
        for (size_t w = 0; w < words; ++w) {
            const quint64 v = previous[w];
            const quint64 u = v & match[w];
            quint64 sum = 0;
            const bool first = __builtin_add_overflow(v, u, &sum);
            const bool second = __builtin_add_overflow(sum, quint64(carry), &sum);
            carry = first || second;
            row[w] = sum | (v & ~match[w]);
        }
    }
    // The common length of the last r names of a and the last c of b.
    const auto common = [&](qsizetype r, qsizetype c) {
        const quint64* row = rows.data() + size_t(r) * words;
        qsizetype ones = 0;
        for (qsizetype w = 0; w < c / 64; ++w)
            ones += std::popcount(row[w]);
        if (c % 64 != 0)
            ones += std::popcount(row[c / 64] & ((quint64(1) << (c % 64)) - 1));
        return c - ones;
    };
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < wa && j < wb) {
        if (a[i] == b[j]) {
            steps.push_back(Step::pair);
            ++i;
            ++j;
            continue;
        }
        const qsizetype r = wa - i;
        const qsizetype c = wb - j;
        const bool add_keeps = (rows[size_t(r) * words + size_t((c - 1) / 64)] >> ((c - 1) % 64)) & 1;
        const bool remove_keeps = !add_keeps || common(r - 1, c) == common(r, c);
        bool add = add_keeps && !remove_keeps;
        if (add_keeps && remove_keeps) {
            const bool pairs_after_add = j + 1 < wb && a[i] == b[j + 1];
            const bool pairs_after_remove = i + 1 < wa && a[i + 1] == b[j];
            add = pairs_after_add && !pairs_after_remove;
        }
        if (add) {
            steps.push_back(Step::add);
            ++j;
        } else {
            steps.push_back(Step::remove);
            ++i;
        }
    }
    steps.insert(steps.end(), size_t(wa - i), Step::remove);
    steps.insert(steps.end(), size_t(wb - j), Step::add);
}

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
        std::vector<QStringView> left_names;
        std::vector<QStringView> right_names;
        for (qsizetype i = lb; i < le; ++i)
            left_names.push_back(left.name(i));
        for (qsizetype j = rb; j < re; ++j)
            right_names.push_back(right.name(j));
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
                if (i > 0 && j > 0 && left_names[size_t(i - 1)] == right_names[size_t(j - 1)]) {
                    best = cost[at - size_t(width) - 1]
                        + float(dissimilarity(left.line(lb + i - 1), left.delimiters.field,
                                              right.line(rb + j - 1), right.delimiters.field));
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
    // By the names alone: same names in the edit script's common part pair. Names are numbered for it, a
    // window at a time.
    std::unordered_map<QStringView, int, QtHash> ids;
    std::vector<int> a;
    std::vector<int> b;
    const auto number = [&ids](const Message& message, qsizetype from, qsizetype count, std::vector<int>& out) {
        out.clear();
        for (qsizetype k = from; k < from + count; ++k)
            out.push_back(ids.try_emplace(message.name(k), int(ids.size())).first->second);
    };
    steps.reserve(size_t(n + m));
    if (n <= NAME_WINDOW && m <= NAME_WINDOW) {
        number(left, lb, n, a);
        number(right, rb, m, b);
        name_script(a, b, steps);
        return steps;
    }
    // Window by window: an edit script's time grows with the square of what differs, so a long stretch is
    // aligned NAME_WINDOW segments a side at a time, each window's alignment kept up to half the window.
    qsizetype i = 0;
    qsizetype j = 0;
    std::vector<Step> window;
    while (i < n && j < m) {
        const qsizetype wa = std::min(NAME_WINDOW, n - i);
        const qsizetype wb = std::min(NAME_WINDOW, m - j);
        const bool last = wa == n - i && wb == m - j;
        ids.clear();
        number(left, lb + i, wa, a);
        number(right, rb + j, wb, b);
        window_script(a.data(), wa, b.data(), wb, window);
        qsizetype taken_left = 0;
        qsizetype taken_right = 0;
        for (const Step step : window) {
            if (!last && (taken_left >= (wa + 1) / 2 || taken_right >= (wb + 1) / 2))
                break;
            steps.push_back(step);
            taken_left += step != Step::add ? 1 : 0;
            taken_right += step != Step::remove ? 1 : 0;
        }
        i += taken_left;
        j += taken_right;
    }
    steps.insert(steps.end(), size_t(n - i), Step::remove);
    steps.insert(steps.end(), size_t(m - j), Step::add);
    return steps;
}

// How each step of a message's alignment came out, one byte a step.
enum class Outcome : quint8
{
    equal,
    changed,
    removed,
    added
};

// A comparison of two messages: the first pass aligns them and counts the changes, keeping only each step's
// outcome; the second gives the alignment and then the changes, comparing again only the changed pairs.
struct MessagePlan
{
    std::vector<Outcome> outcomes;
    int changes_count = 0;
    int ignored_count = 0;
};

// Compares the elements of one pair, counting the changes found and, when it has a sink, giving them.
class PairComparer
{
public:
    PairComparer(const Message& left_message, const Message& right_message, const AlignedOptions& comparison_options,
                 MessagePlan& plan_out, const std::function<void(const FieldChange&)>* change_sink)
        : left(left_message)
        , right(right_message)
        , options(comparison_options)
        , plan(plan_out)
        , sink(change_sink)
    {
    }

    void segment_change(size_t pair, QStringView name, int occurrence, const QString& kind, const Message& side,
                        qsizetype index)
    {
        FieldPath path;
        path.segment = name.toString();
        path.occurrence = occurrence;
        if (ignored(path) || !sink)
            return;
        FieldChange change;
        change.path = format_field_path(path);
        change.name = segment_title(name);
        change.kind = kind;
        const QString line = side.line(index).toString();
        (kind == ADDED ? change.right : change.left) = line;
        (kind == ADDED ? change.right_start : change.left_start) = 0;
        (kind == ADDED ? change.right_end : change.left_end) = line.size();
        change.pair = pair;
        (*sink)(change);
    }

    void compare_pair(size_t pair, qsizetype left_index, qsizetype right_index, int occurrence)
    {
        pair_index = pair;
        left_line = left.line(left_index);
        right_line = right.line(right_index);
        const SegmentStructure a = parse_segment_structure(left_line, left.delimiters);
        const SegmentStructure b = parse_segment_structure(right_line, right.delimiters);
        FieldPath path;
        path.segment = a.name;
        path.occurrence = occurrence;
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
        report(path, x, y, [&] { return a.toString(); }, [&] { return b.toString(); });
    }

    // level: 1 field, 2 repetition, 3 component, 4 subcomponent.
    void compare_element(const FieldPath& path, const FieldElement* x, const FieldElement* y, int level)
    {
        const bool x_empty = !x || x->size() == 0;
        const bool y_empty = !y || y->size() == 0;
        if (x_empty && y_empty) {
            if (options.exact && bool(x) != bool(y))
                report(path, x, y, [] { return QString(); }, [] { return QString(); });
            return;
        }
        if (x_empty || y_empty) {
            report(path, x, y, [&] { return value(left_line, x, left.delimiters); },
                   [&] { return value(right_line, y, right.delimiters); });
            return;
        }
        const bool same_delimiters = left.delimiters == right.delimiters;
        if (same_delimiters && raw(left_line, x) == raw(right_line, y))
            return;
        const bool leaves = x->parts.empty() && y->parts.empty();
        if (level == 4 || (leaves && level >= 2)) {
            QString a = value(left_line, x, left.delimiters);
            QString b = value(right_line, y, right.delimiters);
            if (a != b)
                report(path, x, y, [&] { return std::move(a); }, [&] { return std::move(b); });
            return;
        }
        const size_t x_count = x->parts.empty() ? 1 : x->parts.size();
        const size_t y_count = y->parts.empty() ? 1 : y->parts.size();
        const size_t count = std::max(x_count, y_count);
        for (size_t k = 0; k < count; ++k) {
            FieldPath child = path;
            const int number = int(k + 1);
            if (level == 1)
                child.repetition = number;
            else if (level == 2)
                child.component = number;
            else
                child.subcomponent = number;
            compare_element(child, part(*x, k), part(*y, k), level + 1);
        }
    }

    // The k-th part of an element, the element itself being its only part when it has none.
    static const FieldElement* part(const FieldElement& element, size_t k)
    {
        if (element.parts.empty())
            return k == 0 ? &element : nullptr;
        return k < element.parts.size() ? &element.parts[k] : nullptr;
    }

    static QString value(QStringView line, const FieldElement* element, const Delimiters& delimiters)
    {
        if (!element)
            return {};
        return decode_value(line.sliced(element->start, element->size()), delimiters);
    }

    // The values are made only when the change is given.
    template <typename LeftValue, typename RightValue>
    void report(const FieldPath& path, const FieldElement* x, const FieldElement* y, LeftValue&& a, RightValue&& b)
    {
        if (ignored(path))
            return;
        changed = true;
        if (!sink)
            return;
        FieldChange change;
        change.path = format_field_path(path);
        change.name = element_name(path, left.version);
        const bool x_empty = !x || x->size() == 0;
        const bool y_empty = !y || y->size() == 0;
        change.kind = x_empty && !y_empty ? ADDED : y_empty && !x_empty ? REMOVED : !x ? ADDED : !y ? REMOVED : CHANGED;
        change.left = a();
        change.right = b();
        change.pair = pair_index;
        if (x) {
            change.left_start = x->start;
            change.left_end = x->end;
        }
        if (y) {
            change.right_start = y->start;
            change.right_end = y->end;
        }
        (*sink)(change);
    }

    // Whether the change at path is left out; counts it either way.
    bool ignored(const FieldPath& path)
    {
        for (const FieldPath& pattern : options.ignore) {
            if (path_matches(pattern, path)) {
                ++plan.ignored_count;
                return true;
            }
        }
        ++plan.changes_count;
        return false;
    }

    const Message& left;
    const Message& right;
    const AlignedOptions& options;
    MessagePlan& plan;
    const std::function<void(const FieldChange&)>* sink;
    size_t pair_index = 0;
    QStringView left_line;
    QStringView right_line;
};

// The first pass: aligns two messages, compares their pairs and counts the changes.
MessagePlan plan_messages(const Message& left, const Message& right, const AlignedOptions& options)
{
    MessagePlan plan;
    // Identical segment lines first; each stretch between them is aligned on its own.
    std::vector<LineRun> runs = common_line_runs(left.lines, right.lines);
    runs.push_back({left.size(), right.size(), 0});
    PairComparer comparer(left, right, options, plan, nullptr);
    Occurrences left_occurrences;
    Occurrences right_occurrences;
    const bool same_delimiters = left.delimiters == right.delimiters;
    qsizetype i = 0;
    qsizetype j = 0;
    const auto add_step = [&](Step step) {
        if (step == Step::pair) {
            const int occurrence = left_occurrences.next(left.name(i));
            right_occurrences.next(right.name(j));
            comparer.changed = false;
            if (!(same_delimiters && left.line(i) == right.line(j)))
                comparer.compare_pair(0, i, j, occurrence);
            plan.outcomes.push_back(comparer.changed ? Outcome::changed : Outcome::equal);
            ++i;
            ++j;
        } else if (step == Step::remove) {
            const QStringView name = left.name(i);
            comparer.segment_change(0, name, left_occurrences.next(name), REMOVED, left, i);
            plan.outcomes.push_back(Outcome::removed);
            ++i;
        } else {
            const QStringView name = right.name(j);
            comparer.segment_change(0, name, right_occurrences.next(name), ADDED, right, j);
            plan.outcomes.push_back(Outcome::added);
            ++j;
        }
    };
    plan.outcomes.reserve(size_t(left.size() + right.size())); // at most a step for each segment
    for (const LineRun& run : runs) {
        for (const Step step : align_stretch(left, i, run.left, right, j, run.right))
            add_step(step);
        for (qsizetype k = 0; k < run.length; ++k)
            add_step(Step::pair);
    }
    return plan;
}

// The second pass: gives the alignment of a planned comparison and then its changes.
void give_messages(const Message& left, const Message& right, const AlignedOptions& options, const MessagePlan& plan,
                   const AlignedStream& stream)
{
    {
        LineNumbers left_lines(left);
        LineNumbers right_lines(right);
        AlignedPair pair;
        qsizetype i = 0;
        qsizetype j = 0;
        const auto place = [](const Message& message, qsizetype index, LineNumbers& numbers) {
            const QStringView view = message.line(index);
            const qsizetype start = message.offset(index);
            return AlignedLine{int(index + 1), numbers.next(view), start, start + view.size()};
        };
        for (const Outcome outcome : plan.outcomes) {
            const bool has_left = outcome != Outcome::added;
            const bool has_right = outcome != Outcome::removed;
            const QStringView name = has_left ? left.name(i) : right.name(j);
            pair.name.setUnicode(name.data(), name.size());
            pair.kind = outcome == Outcome::equal ? EQUAL
                : outcome == Outcome::changed     ? CHANGED
                : outcome == Outcome::removed     ? REMOVED
                                                  : ADDED;
            pair.left = has_left ? std::optional(place(left, i++, left_lines)) : std::nullopt;
            pair.right = has_right ? std::optional(place(right, j++, right_lines)) : std::nullopt;
            stream.pair(pair);
        }
    }
    MessagePlan counts; // counted again; the plan's counts stand
    PairComparer comparer(left, right, options, counts, &stream.change);
    Occurrences left_occurrences;
    Occurrences right_occurrences;
    qsizetype i = 0;
    qsizetype j = 0;
    for (size_t index = 0; index < plan.outcomes.size(); ++index) {
        const Outcome outcome = plan.outcomes[index];
        if (outcome == Outcome::equal || outcome == Outcome::changed) {
            const int occurrence = left_occurrences.next(left.name(i));
            right_occurrences.next(right.name(j));
            if (outcome == Outcome::changed)
                comparer.compare_pair(index, i, j, occurrence);
            ++i;
            ++j;
        } else if (outcome == Outcome::removed) {
            const QStringView name = left.name(i);
            comparer.segment_change(index, name, left_occurrences.next(name), REMOVED, left, i);
            ++i;
        } else {
            const QStringView name = right.name(j);
            comparer.segment_change(index, name, right_occurrences.next(name), ADDED, right, j);
            ++j;
        }
    }
}

// The decoded value of the key field in a message, empty without one.
QString key_of(const Message& message, const FieldPath& key)
{
    Occurrences occurrences;
    for (qsizetype k = 0; k < message.size(); ++k) {
        const QStringView name = message.name(k);
        const int occurrence = occurrences.next(name);
        if (name != key.segment)
            continue;
        if (key.occurrence && occurrence != *key.occurrence)
            continue;
        const SegmentStructure segment = parse_segment_structure(message.line(k), message.delimiters);
        if (const std::optional<ElementHit> hit = find_element(segment, key))
            return decode_value(message.line(k).sliced(hit->start, hit->end - hit->start),
                                message.delimiters);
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

void compare_aligned(QStringView left_text, QStringView right_text, const AlignedOptions& options,
                     const AlignedStream& stream)
{
    AlignedComparison totals;
    std::vector<Message> left = messages_of(left_text);
    std::vector<Message> right = messages_of(right_text);
    // Each comparison: its record without alignment and changes, its two messages and its plan.
    struct Planned
    {
        AlignedMessageComparison record;
        size_t left = 0;
        size_t right = 0;
        MessagePlan plan;
    };
    std::vector<Planned> planned;
    totals.many_messages = left.size() > 1 || right.size() > 1;
    if (!totals.many_messages) {
        // One message, or text without a header: the whole text is the message.
        if (left.empty())
            left.push_back(read_message(left_text, 0, left_text.size(), 1));
        if (right.empty())
            right.push_back(read_message(right_text, 0, right_text.size(), 1));
        planned.push_back({{}, 0, 0, plan_messages(left.front(), right.front(), options)});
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
                totals.unmatched_left.push_back({int(k + 1), key});
                continue;
            }
            const int match = candidates[next++];
            right_used[size_t(match)] = true;
            Planned comparison;
            comparison.record.key = key;
            comparison.record.left = int(k + 1);
            comparison.record.right = match + 1;
            comparison.left = k;
            comparison.right = size_t(match);
            comparison.plan = plan_messages(left[k], right[size_t(match)], options);
            planned.push_back(std::move(comparison));
        }
        for (size_t k = 0; k < right.size(); ++k) {
            if (!right_used[k])
                totals.unmatched_right.push_back({int(k + 1), right_keys[k]});
        }
    }
    for (Planned& comparison : planned) {
        comparison.record.changes_count = comparison.plan.changes_count;
        comparison.record.ignored_count = comparison.plan.ignored_count;
        totals.changes_count += comparison.plan.changes_count;
        totals.ignored_count += comparison.plan.ignored_count;
    }
    totals.changes_count += int(totals.unmatched_left.size() + totals.unmatched_right.size());
    totals.identical = totals.changes_count == 0;
    totals.summary = totals.identical ? u"Messages are identical"_s
                                      : u"Found %1 difference(s)"_s.arg(totals.changes_count);
    if (totals.ignored_count > 0)
        totals.summary += u", %1 ignored"_s.arg(totals.ignored_count);
    stream.totals(totals);
    for (const Planned& comparison : planned) {
        stream.message(comparison.record);
        give_messages(left[comparison.left], right[comparison.right], options, comparison.plan, stream);
    }
}

AlignedComparison compare_aligned(QStringView left_text, QStringView right_text, const AlignedOptions& options)
{
    AlignedComparison result;
    AlignedStream stream;
    stream.totals = [&](const AlignedComparison& totals) { result = totals; };
    stream.message = [&](const AlignedMessageComparison& message) { result.messages.push_back(message); };
    stream.pair = [&](const AlignedPair& pair) { result.messages.back().alignment.push_back(pair); };
    stream.change = [&](const FieldChange& change) { result.messages.back().changes.push_back(change); };
    compare_aligned(left_text, right_text, options, stream);
    return result;
}
