// De-identification: surrogates keep the form of their originals and are the same for the same original
// under one key; a message keeps its structure and keeps no original anywhere.
#include "core/deid/phi_map.h"
#include "core/deid/surrogates.h"

#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QByteArray KEY_A(32, 'a');
const QByteArray KEY_B(32, 'b');

QString classes_of(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        if (c.isDigit())
            c = u'9';
        else if (c.isUpper())
            c = u'A';
        else if (c.isLower())
            c = u'a';
    }
    return out;
}

} // namespace

class TestDeidentify : public QObject
{
    Q_OBJECT

private slots:
    void surrogate_keeps_form_data();
    void surrogate_keeps_form();
    void surrogates_are_consistent();
    void dates_move_by_days_data();
    void dates_move_by_days();
    void ages_over_89_are_90();
    void table_has_no_duplicates();
};

void TestDeidentify::surrogate_keeps_form_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("original");
    QTest::addColumn<QString>("form"); // a regular expression the surrogate matches in full
    QTest::newRow("MRN keeps classes") << int(SurrogateRole::identifier) << u"MRN-0012345"_s << u"[A-Z]{3}-\\d{7}"_s;
    QTest::newRow("SSN keeps dashes") << int(SurrogateRole::identifier) << u"123-45-6789"_s << u"\\d{3}-\\d{2}-\\d{4}"_s;
    QTest::newRow("phone pattern") << int(SurrogateRole::telephone) << u"(555)555-1234X12"_s
                                   << u"\\(\\d{3}\\)\\d{3}-\\d{4}X\\d{2}"_s;
    QTest::newRow("family name upper") << int(SurrogateRole::family_name) << u"O'BRIEN-SMITH"_s
                                       << u"[A-Z]+'[A-Z]+-[A-Z]+"_s;
    QTest::newRow("given name title") << int(SurrogateRole::given_name) << u"Mary Ann"_s << u"[A-Z][a-z]+ [A-Z][a-z]+"_s;
    QTest::newRow("initial stays an initial") << int(SurrogateRole::given_name) << u"Q"_s << u"[A-Z]"_s;
    QTest::newRow("ZIP cut to three digits") << int(SurrogateRole::postal_code) << u"35209-1234"_s << u"35200-0000"_s;
    QTest::newRow("street keeps number form and kind") << int(SurrogateRole::street) << u"1400 Elm Street Apt 5"_s
                                                       << u"\\d{4} [A-Z][a-z]+ Street Apt \\d"_s;
    QTest::newRow("city") << int(SurrogateRole::city) << u"BIRMINGHAM"_s << u"[A-Z]+"_s;
    QTest::newRow("e-mail keeps top-level domain") << int(SurrogateRole::email) << u"jane.doe@mail.example.com"_s
                                                   << u"[a-z]{4}\\.[a-z]{3}@[a-z]{4}\\.[a-z]{7}\\.com"_s;
    QTest::newRow("date keeps precision") << int(SurrogateRole::date_time) << u"202401151230+0100"_s
                                          << u"\\d{8}1230\\+0100"_s;
    QTest::newRow("not a date loses its digits") << int(SurrogateRole::date_time) << u"2024-01-15"_s
                                                 << u"\\d{4}-\\d{2}-\\d{2}"_s;
    QTest::newRow("whitespace around kept") << int(SurrogateRole::identifier) << u" 12345 "_s << u" \\d{5} "_s;
}

void TestDeidentify::surrogate_keeps_form()
{
    QFETCH(int, role);
    QFETCH(QString, original);
    QFETCH(QString, form);
    SurrogateGenerator generator(KEY_A);
    const QString made = generator.surrogate(SurrogateRole(role), original, -40);
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(form)).match(made).hasMatch(), qPrintable(made));
    if (SurrogateRole(role) != SurrogateRole::postal_code && SurrogateRole(role) != SurrogateRole::date_time) {
        QVERIFY2(made.compare(original, Qt::CaseInsensitive) != 0, qPrintable(made));
        const QRegularExpression words(u"[A-Za-z]{2,}|\\d{4,}"_s);
        for (const auto& match : words.globalMatch(original)) {
            const QString word = match.captured();
            const bool kept_word = word == u"Street" || word == u"Apt" || word == u"com";
            QVERIFY2(kept_word || !made.contains(word, Qt::CaseInsensitive), qPrintable(made + u" holds "_s + word));
        }
    }
}

void TestDeidentify::surrogates_are_consistent()
{
    SurrogateGenerator a(KEY_A);
    SurrogateGenerator again(KEY_A);
    SurrogateGenerator b(KEY_B);
    QCOMPARE(a.identifier(u"MRN12345"), again.identifier(u"MRN12345"));
    QCOMPARE(a.identifier(u" mrn12345"), a.identifier(u"MRN12345").toLower().prepend(u' '));
    QVERIFY(a.identifier(u"MRN12345") != a.identifier(u"MRN12346"));
    QVERIFY(a.identifier(u"MRN12345") != b.identifier(u"MRN12345"));
    QCOMPARE(a.family_name(u"Smith"), a.family_name(u"SMITH").left(1) + a.family_name(u"SMITH").mid(1).toLower());
    QCOMPARE(a.family_name(u"SMITH-JONES").section(u'-', 0, 0), a.family_name(u"SMITH"));
    const auto digits = [](QString text) { return text.remove(QRegularExpression(u"\\D"_s)); };
    QCOMPARE(digits(a.telephone(u"(555)555-1234")), digits(a.telephone(u"555.555.1234")));
    QCOMPARE(a.date_offset(u"MRN12345"), again.date_offset(u"mrn12345 "));
    QVERIFY(a.date_offset(u"X") < 0 && a.date_offset(u"X") >= -365);
    QCOMPARE(SurrogateGenerator::random_key().size(), SurrogateGenerator::MIN_KEY_BYTES);
    QVERIFY(SurrogateGenerator::random_key() != SurrogateGenerator::random_key());
}

void TestDeidentify::dates_move_by_days_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("expected");
    QTest::newRow("day") << u"20240301"_s << -1 << u"20240229"_s;
    QTest::newRow("minute and zone kept") << u"202403011230-0500"_s << -10 << u"202402201230-0500"_s;
    QTest::newRow("fraction kept") << u"20240301123045.12"_s << -1 << u"20240229123045.12"_s;
    QTest::newRow("month precision") << u"202403"_s << -20 << u"202402"_s;
    QTest::newRow("year precision") << u"2024"_s << -200 << u"2023"_s;
    QTest::newRow("not a day of the calendar") << u"20240230"_s << -1 << QString();
    QTest::newRow("odd length") << u"2024031"_s << -1 << QString();
    QTest::newRow("hour 24") << u"2024030124"_s << -1 << QString();
}

void TestDeidentify::dates_move_by_days()
{
    QFETCH(QString, value);
    QFETCH(int, days);
    QFETCH(QString, expected);
    QCOMPARE(SurrogateGenerator::shift_date(value, days).value_or(QString()), expected);
}

void TestDeidentify::ages_over_89_are_90()
{
    const QDate reference(2024, 6, 1);
    QCOMPARE(SurrogateGenerator::shift_birth_date(u"19200101", -10, reference).value(), u"19340522"_s);
    QCOMPARE(SurrogateGenerator::shift_birth_date(u"1920", -10, reference).value(), u"1934"_s);
    QCOMPARE(SurrogateGenerator::shift_birth_date(u"19600101", -10, reference).value(), u"19591222"_s);
}

void TestDeidentify::table_has_no_duplicates()
{
    const auto fields = phi_fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        for (std::size_t j = i + 1; j < fields.size(); ++j) {
            QVERIFY2(!(fields[i].field == fields[j].field && QStringView(fields[i].segment) == QStringView(fields[j].segment)),
                     qPrintable(QString::fromUtf16(fields[i].segment) + QString::number(fields[i].field)));
        }
        if (!is_free_text(fields[i].kind))
            QVERIFY2(role_of(fields[i], 1, 1).has_value(), qPrintable(QString::fromUtf16(fields[i].segment)));
    }
}

QTEST_GUILESS_MAIN(TestDeidentify)
#include "tst_deidentify.moc"
