// De-identification: surrogates keep the form of their originals and are the same for the same original
// under one key; a message keeps its structure and keeps no original anywhere.
#include "core/deid/deidentifier.h"
#include "core/deid/phi_map.h"
#include "core/deid/surrogates.h"
#include "core/fields/field_engine.h"
#include "core/message/text_file.h"
#include "core/validation/validator.h"

#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Two fixed keys make the surrogates repeatable from run to run. Comparing results under both
// shows that the surrogates depend on the key.
const QByteArray KEY_A(32, 'a');
const QByteArray KEY_B(32, 'b');

QString fixture(const QString& name)
{
    QString text;
    qsizetype error = -1;
    // The decoding stands outside the assertion so that it still runs in a build where Q_ASSERT is
    // compiled out.
    const bool ok = decode_utf8_strict(read_binary_file(QStringLiteral(TOLVANE_TEST_DATA "/deid/") + name), text, error);
    Q_ASSERT(ok);
    return text;
}

// Every value of a person in the fixtures, as it may be written anywhere in them.
const QStringList ORIGINALS = {
    u"Quillfeather"_s, u"Nadia"_s, u"OPER7"_s, u"PAT774411"_s, u"881-22-7733"_s, u"Brackwater"_s, u"Oriana"_s,
    u"Celeste"_s, u"Thistlewood"_s, u"Mirabel"_s, u"19530412"_s, u"4471"_s, u"Larkspur"_s, u"Millbrook"_s,
    u"35054"_s, u"3321"_s, u"555-0142"_s, u"5550142"_s, u"oriana.brackwater"_s, u"555-0177"_s, u"ACC99001122"_s,
    u"AL4455667"_s, u"Tobias"_s, u"555-0199"_s, u"D4412"_s, u"Ashgrove"_s, u"Pelham"_s, u"V55012345"_s,
    u"20240315"_s, u"20240314"_s, u"ORD5511"_s, u"FIL7722"_s, u"20240319"_s, u"20240320"_s, u"PAT990022"_s,
    u"Fenwright"_s, u"Cassius"_s, u"19300105"_s, u"Quarry"_s, u"Eastvale"_s, u"2055550311"_s, u"20240321"_s,
    u"QX55501"_s, u"Rourke"_s, u"Vantreeck"_s, u"Seamus"_s, u"Liam"_s, u"19800202"_s, u"Copperbeech"_s,
    u"Dunmore"_s, u"555-0110"_s, u"20240101"_s};

// The lines of a text with their line ends, and for each the number of each delimiter in it.
QStringList shape_of(const QString& text)
{
    QStringList shape;
    // Starts with the default delimiters and takes over those of each header met, so later lines
    // are counted by the delimiters of their own message.
    Delimiters d;
    qsizetype start = 0;
    // Runs one step past the last character so that a final line without a line end is recorded
    // too; the checks of i against the size keep text[i] from being read there. CR LF gives two
    // entries, the line with CR and an empty one with LF, so a changed line end shows up.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'\r' && text[i] != u'\n')
            continue;
        const QStringView line = QStringView(text).sliced(start, i - start);
        if (const auto header = delimiters_from_header(line))
            d = *header;
        QString counts = segment_name_of(line, d.field).toString();
        // With the usual delimiters, "PID|1||A^B" and a CR becomes "PID 3 1 0 0 CR". A surrogate
        // that brought in or lost a delimiter would change these numbers.
        for (char16_t c : {d.field, d.component, d.repetition, d.subcomponent})
            counts += u' ' + QString::number(line.count(QChar(c)));
        if (i < text.size())
            counts += text[i] == u'\r' ? u" CR"_s : u" LF"_s;
        shape << counts;
        start = i + 1;
    }
    return shape;
}

// The decoded first leaf at path in the index-th (1-based) message of text.
QString value_at(const QString& text, int index, const QString& path_text)
{
    const auto layout = split_stream(text);
    const MessageStructure message = parse_message_structure(text, layout.messages.at(index - 1));
    // The path is read without a check, so callers must pass a well-formed one.
    const FieldPath path = *parse_field_path(path_text).path;
    for (const SegmentStructure& segment : message.segments) {
        if (segment.name != path.segment)
            continue;
        // A segment of the right name that lacks the element is passed over and the next one is
        // tried. The hit is relative to its segment, hence the added segment start. If none has
        // it, the result is an empty string.
        if (const auto hit = find_element(segment, path)) {
            return decode_value(QStringView(text).sliced(segment.start + hit->start, hit->end - hit->start),
                                message.delimiters);
        }
    }
    return {};
}

} // namespace

// The first tests call SurrogateGenerator directly on single values, table_has_no_duplicates
// checks the table of fields, and the remaining ones run whole fixture files through Deidentifier.
class TestDeidentify : public QObject
{
    Q_OBJECT

private slots:
    void surrogate_keeps_form_data();
    void surrogate_keeps_form();
    void surrogates_are_consistent();
    void long_identifier_keeps_form();
    void dates_move_by_days_data();
    void dates_move_by_days();
    void ages_over_89_are_90();
    void table_has_no_duplicates();
    void no_original_is_left();
    void messages_keep_their_shape_data();
    void messages_keep_their_shape();
    void same_original_same_surrogate();
    void dates_keep_their_distances();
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
    // The one form with a fixed result: the first three digits stay, the others become 0 and the
    // dash is kept, whatever the key.
    QTest::newRow("ZIP cut to three digits") << int(SurrogateRole::postal_code) << u"35209-1234"_s << u"35200-0000"_s;
    // The house number keeps its four digits and the unit its one, while the words Street and Apt
    // stay as they are; only the name between them is replaced by another word.
    QTest::newRow("street keeps number form and kind") << int(SurrogateRole::street) << u"1400 Elm Street Apt 5"_s
                                                       << u"\\d{4} [A-Z][a-z]+ Street Apt \\d"_s;
    QTest::newRow("city") << int(SurrogateRole::city) << u"BIRMINGHAM"_s << u"[A-Z]+"_s;
    QTest::newRow("e-mail keeps top-level domain") << int(SurrogateRole::email) << u"jane.doe@mail.example.com"_s
                                                   << u"[a-z]{4}\\.[a-z]{3}@[a-z]{4}\\.[a-z]{7}\\.com"_s;
    QTest::newRow("date keeps precision") << int(SurrogateRole::date_time) << u"202401151230+0100"_s
                                          << u"\\d{8}1230\\+0100"_s;
    // With dashes this is not the HL7 form of a date, so it cannot be moved by days; its digits
    // are replaced in place instead.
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
    // anchoredPattern makes the expression cover the whole surrogate; otherwise a longer text that
    // merely contains the form would pass.
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(form)).match(made).hasMatch(), qPrintable(made));
    // These two roles keep part of the original on purpose: a postal code its first three digits,
    // a date its time and zone. The "0100" of the zone would fail the search below.
    if (SurrogateRole(role) != SurrogateRole::postal_code && SurrogateRole(role) != SurrogateRole::date_time) {
        QVERIFY2(made.compare(original, Qt::CaseInsensitive) != 0, qPrintable(made));
        // Only runs of two or more letters or four or more digits are looked for, since shorter
        // ones, such as the 12 of a phone extension, may turn up again by chance.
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
    // Case and outer blanks do not count when the surrogate is chosen, but they are put back into
    // the result: the same letters and digits, here in lower case after a blank.
    QCOMPARE(a.identifier(u" mrn12345"), a.identifier(u"MRN12345").toLower().prepend(u' '));
    QVERIFY(a.identifier(u"MRN12345") != a.identifier(u"MRN12346"));
    QVERIFY(a.identifier(u"MRN12345") != b.identifier(u"MRN12345"));
    QCOMPARE(a.family_name(u"Smith"), a.family_name(u"SMITH").left(1) + a.family_name(u"SMITH").mid(1).toLower());
    // The parts of a double name are replaced one by one, so the first part agrees with the same
    // name standing alone.
    QCOMPARE(a.family_name(u"SMITH-JONES").section(u'-', 0, 0), a.family_name(u"SMITH"));
    const auto digits = [](QString text) { return text.remove(QRegularExpression(u"\\D"_s)); };
    // Only the digits of a number decide its surrogate; the punctuation is carried over from each
    // original, so it is stripped before comparing.
    QCOMPARE(digits(a.telephone(u"(555)555-1234")), digits(a.telephone(u"555.555.1234")));
    QCOMPARE(a.date_offset(u"MRN12345"), again.date_offset(u"mrn12345 "));
    // Dates move back by at least one day and at most 365, so a shift is not zero and does not
    // lead into the future.
    QVERIFY(a.date_offset(u"X") < 0 && a.date_offset(u"X") >= -365);
    QCOMPARE(SurrogateGenerator::random_key().size(), SurrogateGenerator::MIN_KEY_BYTES);
    QVERIFY(SurrogateGenerator::random_key() != SurrogateGenerator::random_key());
}

// An identifier longer than a few blocks of the keyed stream keeps its form and its surrogate (pinned, so
// that a key gives the same surrogates from one version to the next); one of a million characters is
// replaced as quickly as it is read.
void TestDeidentify::long_identifier_keeps_form()
{
    SurrogateGenerator generator(KEY_A);
    // Four characters of prefix and 96 of the repeated pattern make exactly 100.
    const QString hundred = u"MRN-"_s + QString::fromLatin1(QByteArray("0123456789abcdefghij").repeated(5)).left(96);
    QCOMPARE(generator.identifier(hundred),
             u"UNY-1455102011ggclosmpoi8501733370vzhmcnosyy3580999417dktvrttsvw1390944122lzfarpojri6804906504keysny"_s);
    QString long_original;
    // Adds four characters at a time, so 250,000 rounds give exactly a million.
    for (int i = 0; long_original.size() < 1000000; ++i)
        long_original += u"Ab3-"_s;
    const QString made = generator.identifier(long_original);
    QCOMPARE(made.size(), long_original.size());
    QVERIFY(made != long_original);
    for (qsizetype i = 0; i < made.size(); ++i) {
        const QChar was = long_original[i];
        const QChar now = made[i];
        // A digit has to stay a digit and a letter keeps its case; anything else, here the dashes,
        // has to be the very same character.
        const bool same_class = was.isDigit() ? now.isDigit() : was.isUpper() ? now.isUpper()
                              : was.isLower()                 ? now.isLower()
                                                              : now == was;
        if (!same_class)
            QFAIL(qPrintable(u"character %1 changed its class"_s.arg(i)));
    }
    // A new generator with the same key has to agree, although the first one had already made
    // another surrogate: earlier calls leave no trace in the result.
    QCOMPARE(SurrogateGenerator(KEY_A).identifier(long_original), made);
}

void TestDeidentify::dates_move_by_days_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("expected");
    // 2024 is a leap year, so the day before 1 March is the 29th.
    QTest::newRow("day") << u"20240301"_s << -1 << u"20240229"_s;
    QTest::newRow("minute and zone kept") << u"202403011230-0500"_s << -10 << u"202402201230-0500"_s;
    QTest::newRow("fraction kept") << u"20240301123045.12"_s << -1 << u"20240229123045.12"_s;
    // The result is as precise as the input: a month moved back by 20 days gives a month, with no
    // day added.
    QTest::newRow("month precision") << u"202403"_s << -20 << u"202402"_s;
    QTest::newRow("year precision") << u"2024"_s << -200 << u"2023"_s;
    // This row and the next two are refused: 30 February does not exist, seven digits end in the
    // middle of a day, and hours run from 00 to 23. The empty expected value stands for no result.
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
    // Born in 1920, the person is 104 on the reference date. The reference moves back ten days to
    // 22 May 2024, and the birth date becomes the day 90 years before that, so the copy shows an
    // age of 90.
    QCOMPARE(SurrogateGenerator::shift_birth_date(u"19200101", -10, reference).value(), u"19340522"_s);
    QCOMPARE(SurrogateGenerator::shift_birth_date(u"1920", -10, reference).value(), u"1934"_s);
    // At 64 the rule for high ages does not apply, and the date simply moves back ten days, over
    // the turn of the year.
    QCOMPARE(SurrogateGenerator::shift_birth_date(u"19600101", -10, reference).value(), u"19591222"_s);
}

void TestDeidentify::table_has_no_duplicates()
{
    const auto fields = phi_fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        for (std::size_t j = i + 1; j < fields.size(); ++j) {
            // The segment names are wrapped in QStringView to compare their text; a plain == on
            // them would compare addresses.
            QVERIFY2(!(fields[i].field == fields[j].field && QStringView(fields[i].segment) == QStringView(fields[j].segment)),
                     qPrintable(QString::fromUtf16(fields[i].segment) + QString::number(fields[i].field)));
        }
        // Free text has no single role and is left out; any other field in the table must give a
        // role, or its values would have no kind of surrogate.
        if (!is_free_text(fields[i].kind))
            QVERIFY2(role_of(fields[i], 1, 1).has_value(), qPrintable(QString::fromUtf16(fields[i].segment)));
    }
}

void TestDeidentify::no_original_is_left()
{
    for (const QString& name : {u"three_messages.hl7"_s, u"odd_delimiters.hl7"_s}) {
        const QString out = Deidentifier(KEY_A).deidentify_text(fixture(name));
        // The list covers the fixtures together and is searched in both results without regard to
        // case, so a value left inside free text or in other capitals is found too.
        for (const QString& original : ORIGINALS)
            QVERIFY2(!out.contains(original, Qt::CaseInsensitive), qPrintable(name + u": "_s + original));
    }
}

void TestDeidentify::messages_keep_their_shape_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("three messages, CR") << u"three_messages.hl7"_s;
    QTest::newRow("odd delimiters and escapes, CR LF") << u"odd_delimiters.hl7"_s;
}

void TestDeidentify::messages_keep_their_shape()
{
    QFETCH(QString, name);
    const QString in = fixture(name);
    Deidentifier deidentifier(KEY_A);
    const QString out = deidentifier.deidentify_text(in);
    // Compares the names, the delimiter counts and the line ends of all lines, so a lost, added or
    // split segment fails here.
    QCOMPARE(shape_of(out), shape_of(in));
    const HL7Validator validator;
    // Replaced values must not change the verdict of the validator in either mode; a message with
    // errors has to keep the same ones.
    for (bool strict : {false, true}) {
        const ValidationResult before = validator.validate_message(in, std::nullopt, strict);
        const ValidationResult after = validator.validate_message(out, std::nullopt, strict);
        QCOMPARE(after.valid, before.valid);
        // Findings may quote their segment, so they are compared by what they say before any quote.
        const auto findings = [](const std::vector<ValidationIssue>& issues) {
            // Cuts at the first colon and then keeps two words, so "Invalid segment name: X"
            // becomes "Invalid segment".
            QStringList messages;
            for (const ValidationIssue& issue : issues)
                messages << issue.message.section(u':', 0, 0).section(u' ', 0, 1);
            return messages;
        };
        QCOMPARE(findings(after.errors), findings(before.errors));
        QCOMPARE(findings(after.warnings), findings(before.warnings));
    }
    // Codes stay: the type of name, the assigning authority and the identifier type.
    QCOMPARE(value_at(out, 1, u"PID-5.7"_s), value_at(in, 1, u"PID-5.7"_s));
    QCOMPARE(value_at(out, 1, u"PID-3.5"_s), value_at(in, 1, u"PID-3.5"_s));
    QCOMPARE(value_at(out, 1, u"PID-3.4"_s), value_at(in, 1, u"PID-3.4"_s));
    // The first two counts are lower bounds that both fixtures have to reach; the number of
    // messages has to be exact.
    QVERIFY(deidentifier.report().values > 5);
    QVERIFY(deidentifier.report().residues >= 2);
    QCOMPARE(deidentifier.report().messages, int(split_stream(in).messages.size()));
}

void TestDeidentify::same_original_same_surrogate()
{
    const QString in = fixture(u"three_messages.hl7"_s);
    const QString out = Deidentifier(KEY_A).deidentify_text(in);
    // Messages 1 and 2 concern the same patient and message 3 another one, so the first two share
    // their surrogates and the third must differ.
    QCOMPARE(value_at(out, 1, u"PID-3.1"_s), value_at(out, 2, u"PID-3.1"_s));
    QVERIFY(value_at(out, 1, u"PID-3.1"_s) != value_at(out, 3, u"PID-3.1"_s));
    QCOMPARE(value_at(out, 1, u"PID-5.1"_s), value_at(out, 2, u"PID-5.1"_s));
    QCOMPARE(value_at(out, 1, u"PV1-7.2"_s), value_at(out, 2, u"OBR-16.2"_s)); // one provider, two fields
    // A new object with the same key has to repeat the whole text, so the result may not depend on
    // anything an earlier run collected.
    QCOMPARE(out, Deidentifier(KEY_A).deidentify_text(in));
    QVERIFY(out != Deidentifier(KEY_B).deidentify_text(in));
    // The whole file as bytes gives what its text gives.
    const QByteArray bytes = read_binary_file(QStringLiteral(TOLVANE_TEST_DATA "/deid/three_messages.hl7"));
    QCOMPARE(QString::fromUtf8(Deidentifier(KEY_A).deidentify_utf8(bytes, u"x"_s)), out);
    // The byte FF does not occur in UTF-8, so one of them at the end must make the whole input
    // fail instead of being replaced or skipped.
    QVERIFY_THROWS_EXCEPTION(std::exception, Deidentifier(KEY_A).deidentify_utf8(bytes + "\xff", u"x"_s));

    // A file over a megabyte is read in parts on several threads, with the same result and counts.
    const QByteArray large = bytes.repeated(900);
    Deidentifier threaded(KEY_A);
    Deidentifier single(KEY_A);
    QCOMPARE(threaded.deidentify_utf8(large, u"x"_s), single.deidentify_text(QString::fromUtf8(large)).toUtf8());
    // The fixture holds three messages, and 900 copies make 2700. A message lost or counted twice
    // where two parts meet would show here.
    QCOMPARE(threaded.report().messages, 2700);
    QCOMPARE(threaded.report().values, single.report().values);
    QCOMPARE(threaded.report().residues, single.report().residues);
    // The sizes are compared first because the loop indexes both lists together; the order of the
    // paths has to agree as well.
    QCOMPARE(threaded.report().paths.size(), single.report().paths.size());
    for (std::size_t i = 0; i < single.report().paths.size(); ++i) {
        QCOMPARE(threaded.report().paths[i].path, single.report().paths[i].path);
        QCOMPARE(threaded.report().paths[i].replaced, single.report().paths[i].replaced);
    }
    QByteArray broken = large;
    // C3 opens a sequence of two bytes, and what follows it here does not complete one. The place
    // is close to the end, so the reported offset has to count from the start of the whole file
    // and not from the start of a part.
    broken[large.size() - 100] = '\xc3';
    // Caught by hand because the text of the exception is checked, not just that one is thrown.
    try {
        Deidentifier(KEY_A).deidentify_utf8(broken, u"big.hl7"_s);
        QFAIL("invalid UTF-8 accepted");
    } catch (const std::exception& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(u"at byte offset %1"_s.arg(large.size() - 100)), e.what());
    }
}

void TestDeidentify::dates_keep_their_distances()
{
    const QString in = fixture(u"three_messages.hl7"_s);
    const QString out = Deidentifier(KEY_A).deidentify_text(in);
    const auto date = [](const QString& text, int message, const QString& path) {
        // value() throws if the place holds no date, so a missing or garbled one ends the test
        // instead of being compared.
        return SurrogateGenerator::date_of(value_at(text, message, path)).value();
    };
    const QDate sent = date(out, 1, u"MSH-7"_s);
    QVERIFY(sent != date(in, 1, u"MSH-7"_s));
    // Within a message the dates move by the same number of days, so the distance from PV1-44 to
    // MSH-7 is that of the original.
    QCOMPARE(date(out, 1, u"PV1-44"_s).daysTo(sent), date(in, 1, u"PV1-44"_s).daysTo(date(in, 1, u"MSH-7"_s)));
    // The distance also holds between messages 1 and 2, which belong to one patient and therefore
    // share one offset.
    QCOMPARE(sent.daysTo(date(out, 2, u"MSH-7"_s)), date(in, 1, u"MSH-7"_s).daysTo(date(in, 2, u"MSH-7"_s)));
    QCOMPARE(value_at(out, 1, u"MSH-7"_s).size(), value_at(in, 1, u"MSH-7"_s).size());
    // Born in 1930, 94 when the message was sent: 90 in the copy.
    const QDate born = date(out, 3, u"PID-7"_s);
    const QDate then = date(out, 3, u"MSH-7"_s);
    // The age is reckoned from the moved date of the message, so adding 90 years to the new birth
    // date gives exactly that day.
    QCOMPARE(born.addYears(90), then);
}

QTEST_GUILESS_MAIN(TestDeidentify)
#include "tst_deidentify.moc"
