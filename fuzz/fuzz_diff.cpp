// The diff engine on two halves of the input. Oracles: the unified diff, applied to the left lines, gives
// the right lines; the two columns have equal line counts and give back both texts; the verdict follows
// the segment differences.
#include "core/diff/diff_engine.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace {

// Names the line of the failed check before aborting, so a finding reads at once.
void check_at(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}
// A macro, so that __LINE__ is the line of the failing check and not a line inside check_at.
#define check(condition) check_at((condition), __LINE__)

// Applies the hunks of a unified diff to the left lines.
QStringList apply_unified(const QStringList& left, const QStringList& diff)
{
    // No diff lines at all means equal texts, so the left lines are already the result.
    if (diff.isEmpty())
        return left;
    // The size is tested first, which keeps both index reads in range. A diff that is not empty
    // must hold at least one line after its two header lines.
    check(diff.size() >= 3 && diff[0] == u"--- Original" && diff[1] == u"+++ Modified");
    static const QRegularExpression header(QStringLiteral(R"(^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@$)"));
    QStringList result;
    qsizetype consumed = 0; // left lines copied or removed so far
    qsizetype i = 2;
    while (i < diff.size()) {
        const QRegularExpressionMatch match = header.match(diff[i]);
        check(match.hasMatch());
        const qsizetype start = match.captured(1).toLongLong();
        // A hunk header may leave out a count, which then means 1: "@@ -3 +3 @@" covers one line
        // on each side.
        const qsizetype count = match.captured(2).isNull() ? 1 : match.captured(2).toLongLong();
        // With a count of 0 the start names the line after which the new lines go, so it already
        // equals the number of lines to copy first. "-2,0" gives 2, while "-2,3" gives 1.
        const qsizetype first = count == 0 ? start : start - 1; // 0-based index of the hunk's first left line
        // Hunks must come in order without overlap, and the upper bound keeps the copy loop below
        // inside the left lines.
        check(first >= consumed && first <= left.size());
        while (consumed < first)
            result.append(left[consumed++]);
        ++i;
        // Text that itself starts with "@@ " cannot end the hunk early, because each body line
        // carries a marker character in front of it.
        while (i < diff.size() && !diff[i].startsWith(u"@@ ")) {
            const QString& line = diff[i];
            // Even an empty text line has its marker, so line[0] exists.
            check(!line.isEmpty());
            const QString rest = line.mid(1);
            if (line[0] == u' ') {
                // Context and removed lines must match the left text exactly, so a hunk placed at
                // the wrong line fails here.
                check(consumed < left.size() && left[consumed] == rest);
                result.append(rest);
                ++consumed;
            } else if (line[0] == u'-') {
                check(consumed < left.size() && left[consumed] == rest);
                ++consumed;
            } else if (line[0] == u'+') {
                result.append(rest);
            } else {
                check(false);
            }
            ++i;
        }
    }
    // What follows the last hunk is unchanged.
    while (consumed < left.size())
        result.append(left[consumed++]);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // The half counts UTF-16 units, so "abc" splits into "a" and "bc", and a surrogate pair may be
    // cut between the two sides.
    const qsizetype half = text.size() / 2;
    const QString left = text.left(half);
    const QString right = text.mid(half);
    const DiffEngine engine;

    const ComparisonResult result = engine.compare(left, right);
    check(result.changes_count == qsizetype(result.differences.size()));
    check(result.identical == (result.changes_count == 0));
    check(result.summary == (result.identical ? QStringLiteral("Messages are identical")
                                              : QStringLiteral("Found %1 difference(s)").arg(result.changes_count)));
    const auto left_records = engine.parser.parse_message(left);
    const auto right_records = engine.parser.parse_message(right);
    int previous = 0;
    for (const SegmentDifference& difference : result.differences) {
        // Starting from 0, this requires line numbers from 1 upwards, strictly rising, so no
        // position is reported twice and p below is not negative.
        check(difference.line > previous);
        previous = difference.line;
        const qsizetype p = difference.line - 1;
        if (difference.type == u"added")
            check(p >= qsizetype(left_records.size()) && p < qsizetype(right_records.size()));
        else if (difference.type == u"removed")
            check(p >= qsizetype(right_records.size()) && p < qsizetype(left_records.size()));
        else
            check(difference.type == u"modified" && left_records[p].content != right_records[p].content);
    }
    check(previous <= qsizetype(std::max(left_records.size(), right_records.size())));

    const QStringList left_lines = left.split(u'\n');
    const QStringList right_lines = right.split(u'\n');
    // The line diff is held against the raw lines, whereas the verdict above follows the parsed
    // records.
    check(result.line_diff.isEmpty() == (left_lines == right_lines));
    check(apply_unified(left_lines, result.line_diff) == right_lines);

    const auto [left_column, right_column] = engine.get_visual_diff(left, right);
    const QStringList left_rows = left_column.split(u'\n');
    const QStringList right_rows = right_column.split(u'\n');
    check(left_rows.size() == right_rows.size());
    QStringList left_back;
    QStringList right_back;
    for (qsizetype i = 0; i < left_rows.size(); ++i) {
        const QString& l = left_rows[i];
        const QString& r = right_rows[i];
        // An equal row belongs to both texts. Otherwise one side must be blank and the other
        // marked, so an added empty line shows as "> " against "" and gives "" back.
        if (l == r) {
            left_back.append(l);
            right_back.append(r);
        } else if (l.isEmpty() && r.startsWith(u"> ")) {
            right_back.append(r.mid(2));
        } else if (r.isEmpty() && l.startsWith(u"< ")) {
            left_back.append(l.mid(2));
        } else {
            check(false);
        }
    }
    check(left_back == left_lines && right_back == right_lines);

    const QString html = engine.get_side_by_side_html(left, right);
    check(html.startsWith(u"<table") && html.endsWith(u"</table>"));
    return 0;
}
