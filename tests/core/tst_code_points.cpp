// Counting and cutting text by code points: a surrogate pair is one and is never split, a lone surrogate
// is one of its own.
#include "core/message/code_points.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// "a", U+1F600 as a pair, "b"; and lone halves.
const QString PAIR = u"a\U0001F600b"_s;
const QString LONE_HIGH = u"a"_s + QChar(0xD83D) + u"b"_s;
const QString LONE_LOW = u"a"_s + QChar(0xDE00) + u"b"_s;
const QString REVERSED = QString(QChar(0xDE00)) + QChar(0xD83D); // a low half, then a high half: two

} // namespace

class TestCodePoints : public QObject
{
    Q_OBJECT

private slots:
    void cuts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("prefix");
        QTest::addColumn<int>("suffix");
        QTest::newRow("empty") << QString() << 3 << 0 << 0;
        QTest::newRow("none taken") << PAIR << 0 << 0 << 0;
        QTest::newRow("fewer than asked: all") << u"ab"_s << 3 << 2 << 2;
        QTest::newRow("pair taken whole") << PAIR << 2 << 3 << 3;
        QTest::newRow("one on each side of a pair") << PAIR << 1 << 1 << 1;
        QTest::newRow("whole text by code points") << PAIR << 3 << 4 << 4;
        QTest::newRow("lone high surrogate is one") << LONE_HIGH << 2 << 2 << 2;
        QTest::newRow("lone low surrogate is one") << LONE_LOW << 2 << 2 << 2;
        QTest::newRow("low then high is two") << REVERSED << 1 << 1 << 1;
        QTest::newRow("high surrogate at the very end") << u"ab"_s + QChar(0xD83D) << 3 << 3 << 3;
    }

    void cuts()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(int, prefix);
        QFETCH(int, suffix);
        QCOMPARE(code_point_prefix(text, count), qsizetype(prefix));
        QCOMPARE(code_point_suffix(text, count), qsizetype(suffix));
    }

    void counts_and_boundaries()
    {
        QCOMPARE(code_point_count(QString()), 0);
        QCOMPARE(code_point_count(PAIR), 3);
        QCOMPARE(code_point_count(LONE_HIGH), 3);
        QCOMPARE(code_point_count(REVERSED), 2);
        QCOMPARE(code_point_count(u"\U0001F600\U0001F600"_s), 2);
        // Only an index between the two halves of a pair moves back.
        QCOMPARE(code_point_boundary(PAIR, 2), 1);
        QCOMPARE(code_point_boundary(PAIR, 1), 1);
        QCOMPARE(code_point_boundary(PAIR, 3), 3);
        QCOMPARE(code_point_boundary(PAIR, 0), 0);
        QCOMPARE(code_point_boundary(PAIR, PAIR.size()), PAIR.size());
        QCOMPARE(code_point_boundary(REVERSED, 1), 1);
        QCOMPARE(code_point_boundary(LONE_LOW, 2), 2);
    }
};

QTEST_GUILESS_MAIN(TestCodePoints)
#include "tst_code_points.moc"
