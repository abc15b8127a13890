/*
 * Checks DiffEngine against fixed tables and independent oracles. Some tests compare segments by
 * position and check the unified line diff, the two text columns and the HTML table against exact
 * expected output. Others feed random line lists and let another judge decide: the message parser
 * for segment differences, GNU patch for the line diff, and a read-back of the columns for lost
 * lines. The streamed UTF-8 comparison is held to the result of compare for the same texts, so
 * compare acts as the reference there. Generators have fixed seeds, so a failing round comes back
 * on the next run.
 */
#include "core/diff/diff_engine.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

using Differences = std::vector<SegmentDifference>;
// Table cells are stored by meta type, so the vector of differences must be known to it before
// addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(Differences)

namespace {

// The doubled backslash is one character in the text, so the second field reads ^~\& and ends in
// an ampersand.
const QString MSH = u"MSH|^~\\&|LAB|HOSP|EHR|HOSP|20240101120000||ADT^A01|MSG001|P|2.5"_s;
const QString PID = u"PID|1||12345^^^HOSP^MR||Doe^John"_s;
const QString EVN = u"EVN|A01|20240101120000"_s;
const QString PV1 = u"PV1|1|I|W1^101^A"_s;

// No line end follows the last line. An empty list and a list holding one empty string therefore
// both give the empty text, which the random tests have to allow for.
QString lines(const QStringList& list)
{
    return list.join(u'\n');
}

// The file is opened without text mode, so CR and LF reach the disk unchanged. The count is
// compared in UTF-8 bytes, because that is what write returns, and a short write counts as
// failure.
bool write_file(const QString& path, const QString& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

// Lines drawn from a small set, so that random pairs share many lines and repeat them; some end in CR.
QStringList random_lines(QRandomGenerator& random, int max_count, int variety)
{
    // No piece holds an LF, so each entry stays one line after joining. The order matters: a
    // variety of 4 draws only the first four pieces, among them the empty line, while the line
    // ending in CR needs a variety of at least 6.
    static const QStringList pieces = {u"MSH|^~\\&|A"_s, u"PID|1||7"_s, u"OBX|1|NM|x"_s, u""_s, u"NTE|1|L|a & b"_s,
                                       u"OBX|2|ST|y\r"_s, u"PV1|1|I"_s, u"  "_s, u"ZPI|<tag>"_s, u"EVN|A01"_s};
    QStringList result;
    // The upper bound of bounded is exclusive, so adding one makes max_count itself possible; zero
    // lines are possible too.
    const int count = int(random.bounded(max_count + 1));
    for (int i = 0; i < count; ++i) {
        const int k = int(random.bounded(variety));
        // Indexes past the ten pieces make numbered lines. With a variety of 14, k runs from 0 to
        // 13 and 10 to 13 give OBX|10|NM|z to OBX|13|NM|z.
        result << (k < pieces.size() ? pieces[k] : u"OBX|%1|NM|z"_s.arg(k));
    }
    return result;
}

// A right side made from the left by random deletions, insertions and replacements.
QStringList edited(QRandomGenerator& random, const QStringList& left, int variety)
{
    QStringList right;
    for (const QString& line : left) {
        // Only a roll of 0 drops the line. Rolls 1 and 2 put lines in front of it and then still
        // keep it, so a replaced stretch arises where a dropped line meets inserted ones.
        const int roll = int(random.bounded(10));
        if (roll == 0)
            continue;
        if (roll == 1)
            right << random_lines(random, 3, variety);
        else if (roll == 2)
            right << u"changed %1"_s.arg(random.bounded(5));
        right << line;
    }
    // The loop inserts only before existing lines; this is the way lines get added after the last
    // one, or to an empty left side.
    if (random.bounded(3) == 0)
        right << random_lines(random, 4, variety);
    return right;
}

} // namespace

// Qt Test runs each private slot as a test and pairs it with the slot of the same name ending in
// _data, which fills its table first. Renaming one of a pair means renaming the other.
class TestDiffEngine : public QObject
{
    Q_OBJECT

private slots:
    void compare_data();
    void compare();
    void positions_follow_the_parser();
    void line_diff_format_data();
    void line_diff_format();
    void patch_applies_line_diff();
    void visual_diff_data();
    void visual_diff();
    void columns_keep_every_line();
    void side_by_side_html_data();
    void side_by_side_html();
    void utf8_stream_matches_compare_data();
    void utf8_stream_matches_compare();
    // Line ends as stored give the comparison of the texts with their line ends turned into LF.
    void utf8_stored_line_ends_data();
    void utf8_stored_line_ends();

private:
    // Shared by the tests of this object and not reset between them, so a result must not depend
    // on the comparisons made before it.
    DiffEngine engine;
};

void TestDiffEngine::compare_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<Differences>("differences");
    // Kept apart from the differences because the two views disagree on purpose: a final line end
    // changes the lines but not the segments.
    QTest::addColumn<bool>("line_diff_empty");

    const QString three = lines({MSH, PID, PV1});
    const QString four = lines({MSH, EVN, PID, PV1});
    // Segments are matched by position, not by content. One EVN put in at place 2 shifts the rest,
    // so PID meets EVN, PV1 meets PID, and the last PV1 on the right has no partner and counts as
    // added.
    QTest::newRow("segment inserted near the top") << three << four
                                                   << Differences{{2, u"modified"_s, u"Segment 2 modified: PID"_s},
                                                                  {3, u"modified"_s, u"Segment 3 modified: PV1"_s},
                                                                  {4, u"added"_s, u"Segment 4 added: PV1"_s}}
                                                   << false;
    // The mirror case: modified segments take their names from the left, hence EVN and PID here,
    // and the surplus PV1 on the left is removed.
    QTest::newRow("segment removed near the top") << four << three
                                                  << Differences{{2, u"modified"_s, u"Segment 2 modified: EVN"_s},
                                                                 {3, u"modified"_s, u"Segment 3 modified: PID"_s},
                                                                 {4, u"removed"_s, u"Segment 4 removed: PV1"_s}}
                                                  << false;
    QTest::newRow("two empty texts") << QString() << QString() << Differences{} << true;
    // An empty text has no segments, so everything on the right is added.
    QTest::newRow("empty left") << QString() << three
                                << Differences{{1, u"added"_s, u"Segment 1 added: MSH"_s},
                                               {2, u"added"_s, u"Segment 2 added: PID"_s},
                                               {3, u"added"_s, u"Segment 3 added: PV1"_s}}
                                << false;
    // The CR at the end of a line is no part of the segment's content, yet it makes the lines
    // themselves differ.
    QTest::newRow("CR LF against LF") << three << QString(three).replace(u"\n"_s, u"\r\n"_s) << Differences{}
                                      << false;
    QTest::newRow("blank line between segments") << three << lines({MSH, u""_s, u" \t"_s, PID, PV1})
                                                 << Differences{} << false;
    QTest::newRow("final line end on one side") << three << three + u'\n' << Differences{} << false;
    // Neither side has a segment, so there is nothing to report, but the lines hold different
    // blanks and the line diff is not empty.
    QTest::newRow("blanks only on both sides") << u"  \n \t"_s << u"\n"_s << Differences{} << false;
    QTest::newRow("same text") << three << three << Differences{} << true;
    // Lone CRs are no line ends for the parser: the left message is one segment.
    QTest::newRow("segments separated by lone CR") << MSH + u'\r' + PID << lines({MSH, PID})
                                                   << Differences{{1, u"modified"_s, u"Segment 1 modified: MSH"_s},
                                                                  {2, u"added"_s, u"Segment 2 added: PID"_s}}
                                                   << false;
    QTest::newRow("modified takes the left name") << lines({MSH, PID}) << lines({MSH, EVN})
                                                  << Differences{{2, u"modified"_s, u"Segment 2 modified: PID"_s}}
                                                  << false;
    // The expected names are ZZZZ, four characters long, and |abc, for a segment with nothing
    // before its first separator.
    QTest::newRow("names by the parser's rules") << lines({u"ZZZZ|1"_s, u"|abc"_s}) << QString()
                                                 << Differences{{1, u"removed"_s, u"Segment 1 removed: ZZZZ"_s},
                                                                {2, u"removed"_s, u"Segment 2 removed: |abc"_s}}
                                                 << false;
}

void TestDiffEngine::compare()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(Differences, differences);
    QFETCH(bool, line_diff_empty);

    const ComparisonResult result = engine.compare(left, right);
    QCOMPARE(result.differences, differences);
    QCOMPARE(result.changes_count, int(differences.size()));
    // The verdict and the summary follow the segment differences alone; two texts can be identical
    // here and still have a line diff.
    QCOMPARE(result.identical, differences.empty());
    QCOMPARE(result.summary, differences.empty() ? u"Messages are identical"_s
                                                 : u"Found %1 difference(s)"_s.arg(differences.size()));
    QCOMPARE(result.line_diff.isEmpty(), line_diff_empty);
}

// compare takes the segments without building records; on awkward texts its positions, names and verdicts
// must be those of parse_message.
void TestDiffEngine::positions_follow_the_parser()
{
    // Pieces are joined without separators, so they also meet inside a line: "\r" followed by "\n"
    // becomes a CR LF, and PID|1 followed by MSH|a is one segment. Several kinds of blank and the
    // byte-order mark test where trimming stops.
    const QStringList pieces = {u"MSH|a"_s,  u"PID|1"_s, u"PID|2"_s, u" "_s,      u"\t"_s,     u"\r"_s,
                                u"\n"_s,     u"\r\n"_s,  u"\u00A0"_s, u"\u2028"_s, u"\uFEFF"_s, u"ZZZZ|1"_s,
                                u"AB|x"_s,   u"|abc"_s,  u"MSH"_s,   u"\u001C"_s,  u"\x0B"_s};
    QRandomGenerator random(20240101);
    const HL7Parser parser;
    for (int round = 0; round < 300; ++round) {
        QString texts[2];
        for (QString& text : texts) {
            const int count = int(random.bounded(12));
            for (int i = 0; i < count; ++i)
                text += pieces[random.bounded(pieces.size())];
        }
        // The parser's records are the oracle: the index of a record plus one is the position
        // compare must report.
        const std::vector<SegmentRecord> left = parser.parse_message(texts[0]);
        const std::vector<SegmentRecord> right = parser.parse_message(texts[1]);
        Differences expected;
        // Runs to the longer side, and the two bounds checks come before the contents are
        // compared, so neither vector is read past its end. With two records on the left and three
        // on the right, p = 2 gives "Segment 3 added".
        for (size_t p = 0; p < std::max(left.size(), right.size()); ++p) {
            const int line = int(p + 1);
            if (p >= left.size())
                expected.push_back({line, u"added"_s, u"Segment %1 added: %2"_s.arg(line).arg(right[p].name)});
            else if (p >= right.size())
                expected.push_back({line, u"removed"_s, u"Segment %1 removed: %2"_s.arg(line).arg(left[p].name)});
            else if (left[p].content != right[p].content)
                expected.push_back({line, u"modified"_s, u"Segment %1 modified: %2"_s.arg(line).arg(left[p].name)});
        }
        QCOMPARE(engine.compare(texts[0], texts[1]).differences, expected);
    }
}

void TestDiffEngine::line_diff_format_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("one line changed of two")
        << lines({MSH, u"PID|b"_s}) << lines({MSH, u"PID|c"_s})
        << QStringList{u"--- Original"_s, u"+++ Modified"_s, u"@@ -1,2 +1,2 @@"_s, u' ' + MSH, u"-PID|b"_s,
                       u"+PID|c"_s};
    // In a hunk header a count of one is left out: one line on the left is written -1, two on the
    // right +1,2.
    QTest::newRow("count of one written alone")
        << u"B"_s << u"A\nB"_s
        << QStringList{u"--- Original"_s, u"+++ Modified"_s, u"@@ -1 +1,2 @@"_s, u"+A"_s, u" B"_s};
    // The empty text counts as one empty line, so its side shows as a lone plus sign instead of a
    // hunk with no lines.
    QTest::newRow("empty text is one empty line")
        << u"A"_s << QString() << QStringList{u"--- Original"_s, u"+++ Modified"_s, u"@@ -1 +1 @@"_s, u"-A"_s, u"+"_s};
    QTest::newRow("CR stays at the end of its line")
        << u"A\r\nB"_s << u"A\nB"_s
        << QStringList{u"--- Original"_s, u"+++ Modified"_s, u"@@ -1,2 +1,2 @@"_s, u"-A\r"_s, u"+A"_s, u" B"_s};
    QTest::newRow("removed before added in a changed stretch")
        << u"1\n2\n3\n4\n5\n6\n7\n8"_s << u"1\n2\n3\nx\ny\n6\n7\n8"_s
        << QStringList{u"--- Original"_s, u"+++ Modified"_s, u"@@ -1,8 +1,8 @@"_s, u" 1"_s, u" 2"_s, u" 3"_s,
                       u"-4"_s, u"-5"_s, u"+x"_s, u"+y"_s, u" 6"_s, u" 7"_s, u" 8"_s};
    // Each change keeps three lines of context, and six common lines are just used up by the two
    // contexts, so one hunk covers both changes. It ends after t3, hence 11 of the 12 lines.
    QTest::newRow("three lines of context, six common lines join two changes")
        << u"a\n1\n2\n3\n4\n5\n6\nb\nt1\nt2\nt3\nt4"_s << u"A\n1\n2\n3\n4\n5\n6\nB\nt1\nt2\nt3\nt4"_s
        << QStringList{u"--- Original"_s, u"+++ Modified"_s, u"@@ -1,11 +1,11 @@"_s, u"-a"_s, u"+A"_s, u" 1"_s,
                       u" 2"_s, u" 3"_s, u" 4"_s, u" 5"_s, u" 6"_s, u"-b"_s, u"+B"_s, u" t1"_s, u" t2"_s, u" t3"_s};
    QTest::newRow("seven common lines split the hunks")
        << u"a\n1\n2\n3\n4\n5\n6\n7\nb"_s << u"A\n1\n2\n3\n4\n5\n6\n7\nB"_s
        << QStringList{u"--- Original"_s, u"+++ Modified"_s, u"@@ -1,4 +1,4 @@"_s, u"-a"_s, u"+A"_s, u" 1"_s,
                       u" 2"_s, u" 3"_s, u"@@ -6,4 +6,4 @@"_s, u" 5"_s, u" 6"_s, u" 7"_s, u"-b"_s, u"+B"_s};
    // Equal texts do not even get the two header lines, so an empty list is the sign of no change.
    QTest::newRow("equal lists give nothing") << u"A\nB\n"_s << u"A\nB\n"_s << QStringList{};
}

void TestDiffEngine::line_diff_format()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(QStringList, expected);
    QCOMPARE(engine.compare(left, right).line_diff, expected);
}

// GNU patch, an independent reader of unified diffs, turns the left text into the right one with line_diff.
// Every line is written with an LF after it, so no side lacks a final line end.
void TestDiffEngine::patch_applies_line_diff()
{
    // The lookup goes through the search path; without the tool the test is skipped, not failed.
    const QString patch = QStandardPaths::findExecutable(u"patch"_s);
    if (patch.isEmpty())
        QSKIP("GNU patch is not installed (scripts/install-deps.sh installs it)");
    // The directory and its files are removed when this object goes out of scope, also when a
    // failing check returns early.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QRandomGenerator random(7);

    struct Pair
    {
        QStringList left;
        QStringList right;
    };
    std::vector<Pair> pairs;
    // Every third round uses only four different lines, which forces many repeats. Odd rounds edit
    // the left text, so the sides are close; even rounds draw both sides independently.
    for (int round = 0; round < 300; ++round) {
        const int variety = round % 3 == 0 ? 4 : 14;
        QStringList left = random_lines(random, 40, variety);
        QStringList right = round % 2 ? edited(random, left, variety) : random_lines(random, 40, variety);
        pairs.push_back({left, right});
    }
    // Long texts of a few repeated lines: no line anchors the matching and dtl's path table overflows.
    QStringList long_left;
    QStringList long_right;
    for (int i = 0; i < 12000; ++i) {
        long_left << u"L%1"_s.arg(random.bounded(8));
        long_right << u"L%1"_s.arg(random.bounded(8));
    }
    pairs.push_back({long_left, long_right});

    for (size_t n = 0; n < pairs.size(); ++n) {
        const QString left = lines(pairs[n].left);
        const QString right = lines(pairs[n].right);
        const QStringList diff = engine.compare(left, right).line_diff;
        // Joined texts are compared, not lists: no lines and one empty line are different lists
        // but the same text, and the diff must be empty for them.
        QCOMPARE(diff.isEmpty(), left == right);
        if (diff.isEmpty())
            continue;
        const QString left_path = dir.filePath(u"left_%1.txt"_s.arg(n));
        const QString diff_path = dir.filePath(u"diff_%1.patch"_s.arg(n));
        const QString out_path = dir.filePath(u"out_%1.txt"_s.arg(n));
        // The added LF turns an empty text into a file with one empty line, which is how the diff
        // describes it.
        QVERIFY(write_file(left_path, left + u'\n'));
        QVERIFY(write_file(diff_path, lines(diff) + u'\n'));
        QProcess process;
        // The options make patch strict: --binary keeps CRs, --fuzz=0 refuses a hunk whose context
        // does not match fully, and --force stops it from asking questions that nobody would
        // answer. Output goes to a file of its own, so the left file stays as written.
        process.start(patch, {u"--binary"_s, u"--silent"_s, u"--fuzz=0"_s, u"--force"_s, u"-o"_s, out_path,
                              left_path, diff_path});
        QVERIFY(process.waitForFinished(30000));
        QVERIFY2(process.exitCode() == 0, qPrintable(u"pair %1: %2%3"_s.arg(n).arg(
                                              QString::fromUtf8(process.readAllStandardOutput()),
                                              QString::fromUtf8(process.readAllStandardError()))));
        QFile out(out_path);
        QVERIFY(out.open(QIODevice::ReadOnly));
        // Exit code 0 only tells that the hunks applied; this comparison proves that they gave the
        // right text.
        QCOMPARE(QString::fromUtf8(out.readAll()), right + u'\n');
    }
}

void TestDiffEngine::visual_diff_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<QString>("left_column");
    QTest::addColumn<QString>("right_column");

    // A line found on one side only gets a mark in its own column and an empty row in the other,
    // which keeps common lines level.
    QTest::newRow("line added") << u"A\nB"_s << u"A\nX\nB"_s << u"A\n\nB"_s << u"A\n> X\nB"_s;
    QTest::newRow("line removed at the end") << u"A\nB"_s << u"A"_s << u"A\n< B"_s << u"A\n"_s;
    QTest::newRow("equal texts") << u"A\nB"_s << u"A\nB"_s << u"A\nB"_s << u"A\nB"_s;
    QTest::newRow("both empty") << QString() << QString() << QString() << QString();
    // A replaced line takes two rows, removed before added; the two versions do not share a row.
    QTest::newRow("line replaced") << u"A\nB\nC"_s << u"A\nX\nC"_s << u"A\n< B\n\nC"_s << u"A\n\n> X\nC"_s;
}

void TestDiffEngine::visual_diff()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(QString, left_column);
    QFETCH(QString, right_column);
    const auto [left_result, right_result] = engine.get_visual_diff(left, right);
    QCOMPARE(left_result, left_column);
    QCOMPARE(right_result, right_column);
}

// Whatever the matching, each column reads back as its text: every line once, in order.
void TestDiffEngine::columns_keep_every_line()
{
    QRandomGenerator random(99);
    for (int round = 0; round < 200; ++round) {
        const int variety = round % 2 ? 5 : 14;
        const QStringList left = random_lines(random, 30, variety);
        const QStringList right = round % 3 ? edited(random, left, variety) : random_lines(random, 30, variety);
        const auto [left_column, right_column] = engine.get_visual_diff(lines(left), lines(right));
        const QStringList left_rows = left_column.split(u'\n');
        const QStringList right_rows = right_column.split(u'\n');
        // Checked first, since the loop below runs over the left rows and uses the same index on
        // the right.
        QCOMPARE(left_rows.size(), right_rows.size());
        QStringList left_back;
        QStringList right_back;
        for (qsizetype i = 0; i < left_rows.size(); ++i) {
            // The mark tells a removed empty line from a filler: the former is "< " and reads back
            // as an empty line, the latter is an empty row. A common empty line is empty in both
            // columns and falls to the last branch.
            if (left_rows[i].startsWith(u"< ") && right_rows[i].isEmpty()) {
                left_back << left_rows[i].mid(2);
            } else if (right_rows[i].startsWith(u"> ") && left_rows[i].isEmpty()) {
                right_back << right_rows[i].mid(2);
            } else {
                QCOMPARE(left_rows[i], right_rows[i]);
                left_back << left_rows[i];
                right_back << right_rows[i];
            }
        }
        // An empty list joins to the empty text, which comes back as one empty row, so that is
        // what is expected.
        QCOMPARE(left_back, left.isEmpty() ? QStringList{QString()} : left);
        QCOMPARE(right_back, right.isEmpty() ? QStringList{QString()} : right);
    }
}

void TestDiffEngine::side_by_side_html_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<QString>("html");

    // The HTML is compared as a whole string, so a change of style in the engine must be repeated
    // in these constants.
    const QString start = u"<table style=\"width:100%; border-collapse: collapse; font-family: monospace;\">"
                          u"<tr><th style=\"background: #6C5CE7; color: white; padding: 5px;\">Original</th>"
                          u"<th style=\"background: #6C5CE7; color: white; padding: 5px;\">Modified</th></tr>"_s;
    // The plain cell serves both for equal lines and as the empty partner of a removed or added
    // line.
    const QString cell = u"<td style=\"padding: 2px 5px; border-bottom: 1px solid #eee;\">"_s;
    const QString removed = u"<td style=\"padding: 2px 5px; border-bottom: 1px solid #eee; background: #FCE4E4;\">"_s;
    const QString added = u"<td style=\"padding: 2px 5px; border-bottom: 1px solid #eee; background: #E4FCE4;\">"_s;
    QTest::newRow("equal line with an ampersand")
        << u"MSH|^~\\&|A"_s << u"MSH|^~\\&|A"_s
        << start + u"<tr>"_s + cell + u"MSH|^~\\&amp;|A</td>"_s + cell + u"MSH|^~\\&amp;|A</td></tr></table>"_s;
    // The changed line fills two table rows, each with one tinted cell. Both blanks in the removed
    // line must come through unreduced.
    QTest::newRow("changed line, markup escaped, blanks kept")
        << u"A\n<b>  x"_s << u"A\n>y"_s
        << start + u"<tr>"_s + cell + u"A</td>"_s + cell + u"A</td></tr><tr>"_s + removed + u"&lt;b&gt;  x</td>"_s
               + cell + u"</td></tr><tr>"_s + cell + u"</td>"_s + added + u"&gt;y</td></tr></table>"_s;
}

void TestDiffEngine::side_by_side_html()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(QString, html);
    QCOMPARE(engine.get_side_by_side_html(left, right), html);
}

// The UTF-8 comparison takes the segment lines from the lines it splits for the line diff, and trims and
// tests for blanks on UTF-8 itself: the record it streams is the one compare gives for the same text.
void TestDiffEngine::utf8_stream_matches_compare_data()
{
    // These rows also feed the test of stored line ends, so each one must make sense under both
    // readings of a lone CR.
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");

    const QString three = lines({MSH, PID, PV1});
    QTest::newRow("equal") << three << three;
    QTest::newRow("segment inserted") << three << lines({MSH, EVN, PID, PV1});
    QTest::newRow("both empty") << QString() << QString();
    QTest::newRow("empty against three") << QString() << three;
    QTest::newRow("CR LF, blank lines, final line end") << three << u"\n  \r\n"_s + MSH + u"\r\n\r\n"_s + PID
            + u"\r\n \t\r\n"_s + PV1 + u"\r\n\n"_s;
    QTest::newRow("lone CR stays in its line") << three << MSH + u'\r' + PID + u'\n' + PV1;
    // Each of these blanks takes two or three bytes in UTF-8, so trimming has to recognise whole
    // sequences and not single bytes.
    QTest::newRow("whitespace beyond ASCII trimmed")
        << three << u"\u00A0\u2003"_s + MSH + u"\n\u3000\u205F\n"_s + PID + u'\n' + PV1 + u"\u2029\u0085"_s;
    QTest::newRow("whitespace inside lines kept") << three << MSH + u"\n\u00A0"_s + PID + u"\u00A0\n"_s + PV1;
    // The last name is one character outside the basic plane: four bytes in UTF-8 but two units in
    // a QString, so cutting names by a unit count would show up here.
    QTest::newRow("byte-order mark and non-ASCII names")
        << u"\uFEFF"_s + three << u"\uFEFF"_s + MSH + u"\nZ\u00DCX|1\n\U0001F600|x"_s;
    QTest::newRow("only blanks") << u" \n\u00A0\t\n"_s << u"\u2028"_s;
}

namespace {

// The streamed comparison of the texts as UTF-8, gathered into a result; order gets the kind of each call
// (0 counts, 1 difference, 2 line, 3 summary).
ComparisonResult streamed_comparison(const DiffEngine& engine, const QString& left, const QString& right,
                                     DiffEngine::LineEnds ends, std::vector<int>& order)
{
    ComparisonResult streamed;
    // The callbacks are given in the order counts, difference, line, summary. They append to order
    // without clearing it, so the caller must hand in an empty vector.
    const ComparisonStream stream{[&](bool identical, int count) {
                                      order.push_back(0);
                                      streamed.identical = identical;
                                      streamed.changes_count = count;
                                  },
                                  [&](const SegmentDifference& difference) {
                                      order.push_back(1);
                                      streamed.differences.push_back(difference);
                                  },
                                  [&](QByteArrayView mark, QByteArrayView line) {
                                      order.push_back(2);
                                      // Decoded keeping a byte-order mark, as the text reader does.
                                      QStringDecoder decoder(QStringDecoder::Utf8,
                                                             QStringDecoder::Flag::ConvertInitialBom);
                                      // Mark and text come as separate views and are joined before
                                      // decoding: "-" and "PID|b" become "-PID|b". The result owns
                                      // its characters and keeps no view after the call, and a new
                                      // decoder for each line carries no state over.
                                      streamed.line_diff << QString(decoder.decode(mark.toByteArray() + line.toByteArray()));
                                  },
                                  [&](const QString& summary) {
                                      order.push_back(3);
                                      streamed.summary = summary;
                                  }};
    // Named locals keep the bytes alive while the comparison runs and its callbacks read views.
    const QByteArray left_utf8 = left.toUtf8();
    const QByteArray right_utf8 = right.toUtf8();
    engine.compare_utf8(left_utf8, right_utf8, stream, ends);
    return streamed;
}

QString with_lf_line_ends(QString text)
{
    // CR LF must go first. For "a\r\nb\rc" this gives three lines, whereas replacing single CRs
    // first would turn the CR LF into two line ends and add an empty line.
    return text.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
}

} // namespace

void TestDiffEngine::utf8_stream_matches_compare()
{
    QFETCH(QString, left);
    QFETCH(QString, right);

    std::vector<int> order;
    QCOMPARE(streamed_comparison(engine, left, right, DiffEngine::LineEnds::lf, order), engine.compare(left, right));
    // Sorted kinds, such as 0, 1, 1, 2, 2, 3, mean that no difference comes after a line and no
    // line after the summary. The next two checks require the counts first and the summary last,
    // even when nothing differs.
    QVERIFY(std::is_sorted(order.begin(), order.end()));
    QCOMPARE(order.front(), 0);
    QCOMPARE(order.back(), 3);
}

void TestDiffEngine::utf8_stored_line_ends_data()
{
    // Must run first: it declares the columns, and the rows below are added to the same table.
    utf8_stream_matches_compare_data();
    const QString three = lines({MSH, PID, PV1});
    QTest::newRow("CR line ends") << three << MSH + u'\r' + EVN + u'\r' + PID + u'\r' + PV1 + u'\r';
    // Once line ends are unified both sides are the same text, so a comparison that still saw the
    // kinds would report changes here.
    QTest::newRow("all three kinds, CR at the end") << MSH + u"\r\n"_s + PID + u'\r' + PV1 + u'\n'
                                                    << MSH + u'\n' + PID + u"\r\n"_s + PV1 + u'\r';
    // Both sides hold an empty line between the segments: LF CR is not taken as a pair, and two CR
    // LFs are two ends.
    QTest::newRow("LF CR is two line ends") << MSH + u"\n\r"_s + PID << MSH + u"\r\n\r\n"_s + PID;
    QTest::newRow("blank CR lines and a lone CR") << u"\r \r"_s + three << u"\r"_s;
    // Lines of every length up to 70, so that a line end, and the two bytes of a CR LF, fall at every place
    // of the pieces the text is looked at in; the right side drops every fifth line and changes every seventh.
    QString left;
    QString right;
    const QString kinds[] = {u"\r\n"_s, u"\r"_s, u"\n"_s, u"\r\n\r\n"_s, u"\n\r"_s};
    for (int k = 0; k < 71; ++k) {
        // The letter changes from line to line and the length grows by one, so no two lines are
        // equal even when the letters start again at k = 26.
        const QString line = u"OBX|"_s + QString(k, QChar(u'a' + k % 26));
        const QString& end = kinds[k % 5 == 0 ? 0 : k % 3];
        left += line + end;
        // Even k keep the left's line end, odd k may get another. For k = 1 a CR on the left faces
        // two CR LFs, which add an empty line; for k = 3 a CR LF faces a CR, and the right line
        // also gains an x.
        if (k % 5 != 4)
            right += (k % 7 == 3 ? line + u'x' : line) + (k % 2 == 0 ? end : kinds[4 - k % 4]);
    }
    QTest::newRow("line ends at every place") << left << right;
}

void TestDiffEngine::utf8_stored_line_ends()
{
    QFETCH(QString, left);
    QFETCH(QString, right);

    std::vector<int> order;
    // The reference is compare on texts whose line ends were unified beforehand, while the
    // streamed side gets the raw texts and must recognise CR, LF and CR LF by itself.
    QCOMPARE(streamed_comparison(engine, left, right, DiffEngine::LineEnds::as_stored, order),
             engine.compare(with_lf_line_ends(left), with_lf_line_ends(right)));
}

// A core application without a GUI is enough, so the tests need no display. The moc include after
// it is required because a class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestDiffEngine)
#include "tst_diff_engine.moc"
