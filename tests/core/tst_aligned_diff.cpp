/*
 * Checks how compare_aligned pairs the segments of two HL7 texts and names their differences, and
 * how parse_ignore_paths reads the list of places to leave out. The tests build both texts with
 * message() from the shared segment constants, often changing one value in a copy. changes_of then
 * flattens a result to short strings, so a whole list of changes is compared at once, order
 * included. Data rows cover single differences, ignored places and very long inputs; two further
 * tests look inside one result for positions, offsets and the pairing of whole messages.
 */
#include "core/diff/aligned_diff.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QString MSH = u"MSH|^~\\&|LAB|HOSP|EHR|HOSP|20240101120000||ORU^R01|MSG001|P|2.5"_s;
const QString PID = u"PID|1||12345^^^HOSP^MR||Doe^John||19800101|M"_s;
const QString OBR = u"OBR|1|ORD1||GLU^Glucose"_s;
const QString OBX1 = u"OBX|1|NM|2345-7^Glucose^LN||100|mg/dL"_s;
const QString OBX2 = u"OBX|2|NM|2951-2^Sodium^LN||140|mmol/L"_s;
const QString NTE1 = u"NTE|1||First note"_s;
const QString NTE2 = u"NTE|2||Second note"_s;
const QString NTE3 = u"NTE|3||Third note"_s;

// Joins without a line end after the last segment, so a segment's line number in the text is its
// index in the list plus one.
QString message(const QStringList& segments)
{
    return segments.join(u'\n');
}

// "kind path" of each change, in order.
QStringList changes_of(const AlignedComparison& result)
{
    QStringList list;
    for (const AlignedMessageComparison& comparison : result.messages) {
        for (const FieldChange& change : comparison.changes)
            list << change.kind + u' ' + change.path;
    }
    return list;
}

// Keeps only the parsed paths and drops any parse error, so a test with real ignore text checks
// the error itself, as ignore_paths does.
AlignedOptions options_with(const QString& ignore, bool exact = false)
{
    AlignedOptions options;
    options.ignore = parse_ignore_paths(ignore).paths;
    options.exact = exact;
    return options;
}

} // namespace

class TestAlignedDiff : public QObject
{
    Q_OBJECT

private slots:
    void changes_data();
    void changes();
    void values_names_and_places();
    void messages_paired_by_key();
    void ignore_paths_data();
    void ignore_paths();
    void large_stretch_is_bounded_data();
    void large_stretch_is_bounded();
};

// A path such as PID[1]-5[1].2 reads as the first PID, field 5, first repetition, component 2; one
// more number is the subcomponent. All rows leave the ignore text empty, so their ignored count is
// 0.
void TestAlignedDiff::changes_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<QString>("ignore");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<int>("ignored");

    const QString base = message({MSH, PID, OBR, OBX1, NTE1, NTE2, NTE3, OBX2});
    QTest::newRow("equal") << base << base << QString() << false << QStringList() << 0;
    QTest::newRow("NTE inserted at position 2")
        << message({MSH, PID}) << message({MSH, NTE1, PID}) << QString() << false << QStringList{u"added NTE[1]"_s}
        << 0;
    // The third NTE on the left has to pair with the second on the right. Pairing by occurrence
    // number instead would report a changed NTE[2] and a removed NTE[3].
    QTest::newRow("one NTE deleted, the next ones not shifted")
        << base << message({MSH, PID, OBR, OBX1, NTE1, NTE3, OBX2}) << QString() << false
        << QStringList{u"removed NTE[2]"_s} << 0;
    // Pairs may not cross, so only one OBX can stay matched. The other is reported twice: as
    // removed under its number on the left, OBX[1], and as added under its number on the right,
    // OBX[2].
    QTest::newRow("two OBX swapped") << message({MSH, OBX1, OBX2}) << message({MSH, OBX2, OBX1}) << QString()
                                     << false << QStringList{u"removed OBX[1]"_s, u"added OBX[2]"_s} << 0;
    QTest::newRow("trailing empty fields do not count")
        << message({MSH, u"PID|||X|||"_s}) << message({MSH, u"PID|||X"_s}) << QString() << false << QStringList()
        << 0;
    // After X in field 3 the left side has three more separators, which make the empty fields 4, 5
    // and 6; the right side ends at field 3.
    QTest::newRow("trailing empty fields count when exact")
        << message({MSH, u"PID|||X|||"_s}) << message({MSH, u"PID|||X"_s}) << QString() << true
        << QStringList{u"removed PID[1]-4"_s, u"removed PID[1]-5"_s, u"removed PID[1]-6"_s} << 0;
    QTest::newRow("trailing empty components do not count")
        << message({MSH, u"PID|1||123^^^"_s}) << message({MSH, u"PID|1||123"_s}) << QString() << false
        << QStringList() << 0;
    // PID is copied before the change because replace works in place and the constant is shared by
    // the other rows.
    QTest::newRow("given name changed") << message({MSH, PID}) << message({MSH, QString(PID).replace(u"John"_s, u"Jon"_s)})
                                        << QString() << false << QStringList{u"changed PID[1]-5[1].2"_s} << 0;
    QTest::newRow("repetition added")
        << message({MSH, PID}) << message({MSH, QString(PID).replace(u"MR|"_s, u"MR~999^^^HOSP^PI|"_s)}) << QString()
        << false << QStringList{u"added PID[1]-3[2]"_s} << 0;
    // Splitting X^Y&Z at ^ and then at & makes Z the second subcomponent of the second component,
    // hence .2.2.
    QTest::newRow("subcomponent changed")
        << message({MSH, u"OBX|1|CE|X^Y&Z"_s}) << message({MSH, u"OBX|1|CE|X^Y&W"_s}) << QString() << false
        << QStringList{u"changed OBX[1]-3[1].2.2"_s} << 0;
    // The right side is split by the delimiters its own header declares: # for fields, * for
    // components. The values then equal those of the left, which leaves just the two header fields
    // that declare the delimiters.
    QTest::newRow("other delimiters on one side only")
        << message({MSH, PID}) << message({u"MSH#*@!$#LAB#HOSP#EHR#HOSP#20240101120000##ORU*R01#MSG001#P#2.5"_s,
                                          u"PID#1##12345***HOSP*MR##Doe*John##19800101#M"_s})
        << QString() << false << QStringList{u"changed MSH[1]-1"_s, u"changed MSH[1]-2"_s} << 0;
    QTest::newRow("escaped delimiter equals the other side's plain one")
        << message({MSH, u"NTE|1||a\\T\\b"_s})
        << message({QString(MSH).replace(u"^~\\&"_s, u"^~\\#"_s), u"NTE|1||a&b"_s}) << QString() << false
        << QStringList{u"changed MSH[1]-2"_s} << 0;
}

void TestAlignedDiff::changes()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(QString, ignore);
    QFETCH(bool, exact);
    QFETCH(QStringList, changes);
    QFETCH(int, ignored);

    const AlignedComparison result = compare_aligned(left, right, options_with(ignore, exact));
    QCOMPARE(changes_of(result), changes);
    QCOMPARE(result.ignored_count, ignored);
    QCOMPARE(result.changes_count, changes.size());
    QCOMPARE(result.identical, changes.isEmpty());
    // Both texts of a row hold a single MSH, so the result must not be flagged as a stream of
    // several messages.
    QVERIFY(!result.many_messages);
}

void TestAlignedDiff::values_names_and_places()
{
    const QString right_pid = QString(PID).replace(u"John"_s, u"Jon"_s);
    const AlignedComparison result = compare_aligned(message({MSH, NTE1, PID}), message({MSH, right_pid}));
    QCOMPARE(result.messages.size(), size_t(1));
    const AlignedMessageComparison& comparison = result.messages.front();
    QCOMPARE(comparison.alignment.size(), size_t(3));
    QCOMPARE(comparison.alignment[1].kind, u"removed"_s);
    QCOMPARE(comparison.alignment[1].left->position, 2);
    QVERIFY(!comparison.alignment[1].right);
    QCOMPARE(comparison.alignment[2].kind, u"changed"_s);
    QCOMPARE(comparison.alignment[2].left->line, 3);
    QCOMPARE(comparison.alignment[2].right->line, 2);

    QCOMPARE(comparison.changes.size(), size_t(2));
    const FieldChange& removed = comparison.changes[0];
    QCOMPARE(removed.path, u"NTE[1]"_s);
    QCOMPARE(removed.name, u"Notes and Comments"_s);
    QCOMPARE(removed.left, NTE1);
    QCOMPARE(removed.right, QString());
    const FieldChange& given = comparison.changes[1];
    QCOMPARE(given.path, u"PID[1]-5[1].2"_s);
    QCOMPARE(given.name, u"Patient Name › Given Name"_s);
    QCOMPARE(given.kind, u"changed"_s);
    QCOMPARE(given.left, u"John"_s);
    QCOMPARE(given.right, u"Jon"_s);
    // Start and end are offsets into the segment's own text, with the end exclusive. "John" covers
    // 28 to 32 on the left and "Jon" 28 to 31 on the right.
    QCOMPARE(PID.mid(given.left_start, given.left_end - given.left_start), u"John"_s);
    QCOMPARE(right_pid.mid(given.right_start, given.right_end - given.right_start), u"Jon"_s);
    // The index into alignment, counted from zero, of the pair this change belongs to: MSH is 0,
    // the removed NTE is 1 and PID is 2.
    QCOMPARE(given.pair, size_t(2));
}

void TestAlignedDiff::messages_paired_by_key()
{
    // Puts the id in place of MSG001, the message control id in MSH-10, by which the messages are
    // paired below.
    const auto header = [](const QString& id) { return QString(MSH).replace(u"MSG001"_s, id); };
    const QString left = message({header(u"A"_s), PID, header(u"B"_s), PID, header(u"C"_s), PID});
    const QString right = message({header(u"C"_s), QString(PID).replace(u"Doe"_s, u"Roe"_s), header(u"A"_s), PID});
    const AlignedComparison result = compare_aligned(left, right);
    QVERIFY(result.many_messages);
    QCOMPARE(result.messages.size(), size_t(2));
    // The pairs follow the order of the left text: A is message 1 on the left and 2 on the right,
    // while C is 3 on the left and 1 on the right.
    QCOMPARE(result.messages[0].key, u"A"_s);
    QCOMPARE(result.messages[0].left, 1);
    QCOMPARE(result.messages[0].right, 2);
    QVERIFY(result.messages[0].changes.empty());
    QCOMPARE(result.messages[1].key, u"C"_s);
    QCOMPARE(result.messages[1].right, 1);
    QCOMPARE(changes_of(result), QStringList{u"changed PID[1]-5[1].1"_s});
    QCOMPARE(result.unmatched_left.size(), size_t(1));
    QCOMPARE(result.unmatched_left[0].message, 2);
    QCOMPARE(result.unmatched_left[0].key, u"B"_s);
    QVERIFY(result.unmatched_right.empty());
    // Counts the one changed field and the unmatched message B. changes_of lists only the field
    // change, because B is not among the paired messages.
    QCOMPARE(result.changes_count, 2);
    QCOMPARE(result.summary, u"Found 2 difference(s)"_s);
}

void TestAlignedDiff::ignore_paths_data()
{
    QTest::addColumn<QString>("ignore");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<int>("ignored");

    // The three differences that ignore_paths builds: a field of the header, one component of
    // PID-3, and a whole extra segment.
    QTest::newRow("nothing ignored") << QString() << QStringList{u"changed MSH[1]-7[1]"_s, u"changed PID[1]-3[1].4"_s,
                                                                 u"added ZPI[1]"_s}
                                     << 0;
    QTest::newRow("a field") << u"MSH-7"_s << QStringList{u"changed PID[1]-3[1].4"_s, u"added ZPI[1]"_s} << 1;
    // A segment name alone covers the whole segment, and a comma, a blank or a run of them
    // separates paths, so all three differences are ignored.
    QTest::newRow("a component, commas and spaces")
        << u"MSH-7, PID-3.4  ZPI"_s << QStringList() << 3;
    // The number in brackets limits the path to the second PID. The texts have one PID each, so
    // nothing is ignored.
    QTest::newRow("another occurrence") << u"PID[2]-3"_s
                                        << QStringList{u"changed MSH[1]-7[1]"_s, u"changed PID[1]-3[1].4"_s,
                                                       u"added ZPI[1]"_s}
                                        << 0;
}

void TestAlignedDiff::ignore_paths()
{
    QFETCH(QString, ignore);
    QFETCH(QStringList, changes);
    QFETCH(int, ignored);

    const QString left = message({MSH, PID});
    const QString right = message({QString(MSH).replace(u"20240101120000"_s, u"20240202"_s),
                                   QString(PID).replace(u"HOSP^MR"_s, u"CLINIC^MR"_s), u"ZPI|1|x"_s});
    const IgnoreParse parsed = parse_ignore_paths(ignore);
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    const AlignedComparison result = compare_aligned(left, right, options_with(ignore));
    QCOMPARE(changes_of(result), changes);
    QCOMPARE(result.ignored_count, ignored);
    QCOMPARE(result.identical, changes.isEmpty());
    // This wording of the summary is expected only when there were differences and all of them
    // were ignored.
    if (ignored > 0 && changes.isEmpty())
        QCOMPARE(result.summary, u"Messages are identical, %1 ignored"_s.arg(ignored));

    // One bad entry is enough for an error, even after a good one: PID-x has no field number.
    QVERIFY(!parse_ignore_paths(u"MSH-7 PID-x"_s).error.isEmpty());
}

void TestAlignedDiff::large_stretch_is_bounded_data()
{
    QTest::addColumn<int>("count");      // OBX segments, each changed
    QTest::addColumn<int>("left_every"); // an NTE after every so many on the left, 0 for none
    QTest::addColumn<int>("right_every");
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("changed");

    // Indexes 0, 100 and so on up to 1400 are multiples of 100, so 15 NTE segments are added among
    // the 1500 changed OBX.
    QTest::newRow("inserted on the right") << 1500 << 0 << 100 << 15 << 0 << 1500;
    QTest::newRow("inserted on the left") << 1500 << 100 << 0 << 0 << 15 << 1500;
    // The left gets 40 NTE and the right 20. Twenty pairs of NTE differ in their text and count as
    // changed with the 4000 OBX, giving 4020; the other 20 on the left are removed.
    QTest::newRow("many windows, both sides") << 4000 << 100 << 200 << 0 << 20 << 4020;
}

// A stretch of thousands of differing segments on each side is too large to weigh pair by pair: it is
// aligned by names, window by window past a thousand segments a side, still pairing segments of the same
// name and never shifting.
void TestAlignedDiff::large_stretch_is_bounded()
{
    QFETCH(int, count);
    QFETCH(int, left_every);
    QFETCH(int, right_every);
    QStringList left{MSH};
    QStringList right{MSH};
    for (int i = 0; i < count; ++i) {
        // The last field is i on the left and i + 1 on the right, so no OBX of one side equals one
        // of the other. Only the header is the same on both sides, and the pairing has to rest on
        // names and order.
        left << u"OBX|%1|NM|A||%2"_s.arg(i).arg(i);
        right << u"OBX|%1|NM|A||%2"_s.arg(i).arg(i + 1);
        if (left_every > 0 && i % left_every == 0)
            left << u"NTE|%1||left"_s.arg(i);
        if (right_every > 0 && i % right_every == 0)
            right << u"NTE|%1||right"_s.arg(i);
    }
    const AlignedComparison result = compare_aligned(message(left), message(right));
    int added = 0;
    int removed = 0;
    int changed = 0;
    for (const AlignedPair& pair : result.messages.front().alignment) {
        added += pair.kind == u"added" ? 1 : 0;
        removed += pair.kind == u"removed" ? 1 : 0;
        changed += pair.kind == u"changed" ? 1 : 0;
    }
    // QTEST takes the expected value from the data column of that name, so the counters can bear
    // the same names as the columns.
    QTEST(added, "added");
    QTEST(removed, "removed");
    QTEST(changed, "changed");
}

QTEST_GUILESS_MAIN(TestAlignedDiff)
#include "tst_aligned_diff.moc"
