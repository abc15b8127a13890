/*
 * Checks the HL7 validator against tables of messages and the exact issues each must give, in
 * order. Small builders assemble the messages, and an Expected value, whose defaults describe a
 * plain valid ADT^A01, is copied and altered for each case. The main table runs in lenient and
 * strict mode, and every row is validated twice, once collecting the warnings and once handing
 * them to a callback. Further tests cover the separate syntax check, the lookup of message types,
 * and the rule that CR, LF and CR LF must all lead to the same result.
 */
#include "core/validation/validator.h"

#include <QRandomGenerator>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// One issue as "message — description", so a failing comparison of two lists shows both keys.
QStringList issue_texts(const std::vector<ValidationIssue>& issues)
{
    QStringList texts;
    for (const ValidationIssue& issue : issues)
        texts.append(issue.message + u" — "_s + issue.description);
    return texts;
}

// Builds a header of exactly 12 pieces when split at '|', the name MSH included, which is the
// minimum the validator asks for. An empty type or version keeps its separators and so still
// counts. The arguments go into the text in another order than the parameters: encoding, type,
// version.
QString msh(const QString& type = u"ADT^A01"_s, const QString& version = u"2.5"_s,
            const QString& encoding = u"^~\\&"_s)
{
    return u"MSH|%1|APP|FAC|REC|RFAC|20240101120000||%2|MSG001|P|%3"_s.arg(encoding, type, version);
}

const QString EVN = u"EVN|A01"_s;
// The last separator counts: the line splits into PID, 1, an empty piece, 12345 and another empty
// one. That makes five, the minimum named in the strict-mode warning, so the valid cases stay free
// of it.
const QString PID = u"PID|1||12345|"_s;
const QString PV1 = u"PV1|1|I"_s;

QString message(const QStringList& segments, const QString& separator = u"\r"_s)
{
    return segments.join(separator);
}

QString adt(const QString& separator = u"\r"_s)
{
    return message({msh(), EVN, PID, PV1}, separator);
}

// Written out in the form issue_texts() gives, message and description joined by a dash, so both
// halves of an issue are pinned word for word.
const QString MISSING_MSH = u"Missing MSH segment — The first segment must be MSH (Message Header)"_s;
const QString REQUIRED_MSH = u"Missing required segment: MSH — MSH (Message Header) is required"_s;
const QString REQUIRED_PID = u"Missing required segment: PID — PID (Patient Identification) is required"_s;
const QString REQUIRED_PV1 = u"Missing required segment: PV1 — PV1 (Patient Visit) is required"_s;

// The defaults are the result for adt() with no version requested. A case starts from them or from
// an earlier case and sets only what differs, so a change here reaches nearly every row.
struct Expected
{
    QStringList errors;
    QStringList warnings;
    // Counts the segments, despite the name: the single message from adt() has four lines and
    // gives 4.
    qsizetype total_messages = 4;
    QString message_type = u"ADT^A01"_s;
    QString message_type_description = u"Admit/Visit Notification"_s;
    // No value means that the result carries no version at all, which the test tells apart from an
    // empty one.
    std::optional<QString> version = u"2.5"_s;
};

} // namespace

// Lets both types travel through addColumn() and QFETCH, which store values by metatype. The macro
// specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Expected)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestValidator : public QObject
{
    Q_OBJECT

private:
    // Adds the case once per mode; `strict` is what strict mode adds to or changes in `lenient`.
    static void add_case(const char* name, const QString& text, const std::optional<QString>& version,
                         const Expected& lenient, const Expected& strict)
    {
        // One call makes two rows, so "no PV1" appears as "no PV1, lenient" and "no PV1, strict"
        // and can be run by either name.
        QTest::addRow("%s, lenient", name) << text << version << false << lenient;
        QTest::addRow("%s, strict", name) << text << version << true << strict;
    }
    // For cases where strict mode must add nothing; both rows then share one expectation.
    static void add_case(const char* name, const QString& text, const std::optional<QString>& version,
                         const Expected& both)
    {
        add_case(name, text, version, both, both);
    }

private slots:
    void validate_message_data();
    void validate_message();
    void validate_syntax_data();
    void validate_syntax();
    void line_ends_alike_data();
    void line_ends_alike();
    void message_type_lookup_is_exact();
};

void TestValidator::validate_message_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QString>>("version");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<Expected>("expected");

    const std::optional<QString> none;
    const Expected valid;

    add_case("lone CR", adt(u"\r"_s), none, valid);
    add_case("CR LF", adt(u"\r\n"_s), none, valid);
    add_case("LF", adt(u"\n"_s), none, valid);
    // The line ends leave empty lines between the segments, for instance from the CR and CR LF
    // after MSH. These must not be counted, so the total stays 4.
    add_case("mixed line ends and blank lines", msh() + u"\r\r\n"_s + EVN + u"\n\r"_s + PID + u"\r\n\n"_s + PV1
                                                      + u"\r"_s,
             none, valid);
    // The framing bytes before and after the message must neither hide the MSH at the start nor
    // add a fifth segment.
    add_case("MLLP framing", u"\x0b"_s + adt() + u"\x1c\r"_s, none, valid);
    add_case("empty version means none requested", adt(), u""_s, valid);

    Expected no_pv1;
    no_pv1.errors = {REQUIRED_PV1};
    no_pv1.total_messages = 3;
    add_case("no PV1", message({msh(), EVN, PID}), none, no_pv1);

    // Read together with the case above: without PV1, ADT^A01 is an error and ADT^A08 is not, so
    // the requirement depends on the message type.
    Expected a08;
    a08.total_messages = 3;
    a08.message_type = u"ADT^A08"_s;
    a08.message_type_description = u"Update Patient Information"_s;
    add_case("no PV1 in ADT^A08", message({msh(u"ADT^A08"_s), EVN, PID}), none, a08);

    // The type is reported with all three components, but its description is that of the first
    // two, ADT^A01.
    Expected three_components = valid;
    three_components.message_type = u"ADT^A01^ADT_A01"_s;
    three_components.message_type_description = u"Admit/Visit Notification"_s;
    add_case("three-component type", message({msh(u"ADT^A01^ADT_A01"_s), EVN, PID, PV1}), none,
             three_components);

    // An MSH-9 that is there but empty is reported as an empty type with the description "Unknown
    // Event Type". Where no type can be read at all, as in the cases below, the type is "Unknown"
    // and the description empty.
    Expected empty_type = valid;
    empty_type.message_type = QString();
    empty_type.message_type_description = u"Unknown Event Type"_s;
    add_case("empty MSH-9", message({msh(QString()), EVN, PID, PV1}), none, empty_type);

    Expected nothing;
    nothing.errors = {u"No segments found — The message contains no valid segments"_s};
    nothing.total_messages = 0;
    nothing.message_type = u"Unknown"_s;
    nothing.message_type_description = QString();
    nothing.version = std::nullopt;
    add_case("empty text", QString(), none, nothing);
    // The no-break space counts as whitespace too. The requested version adds no mismatch warning,
    // because without segments the check ends at its single error.
    add_case("whitespace only", u" \r\n\t\r \u00a0\n"_s, u"2.5"_s, nothing);

    // MSH not first: no MSH checks (its unknown version is not reported) and no version key.
    Expected pid_first;
    pid_first.errors = {MISSING_MSH};
    pid_first.total_messages = 3;
    pid_first.version = std::nullopt;
    // The short encoding characters would also bring a warning if this MSH were checked. The
    // message type is still taken from it, so ADT^A01 stays expected.
    add_case("PID before MSH", message({PID, msh(u"ADT^A01"_s, u"2.3.1"_s, u"^~"_s), PV1}), none, pid_first);

    Expected no_msh;
    // The order matters: the complaint about the first segment comes before those about required
    // ones. PV1 is demanded here as well, although the type is unknown.
    no_msh.errors = {MISSING_MSH, REQUIRED_MSH, REQUIRED_PV1};
    no_msh.total_messages = 1;
    no_msh.message_type = u"Unknown"_s;
    no_msh.message_type_description = QString();
    no_msh.version = std::nullopt;
    add_case("no MSH", PID, none, no_msh);

    // The piece with the version is left out, which makes 11 with the name MSH. The type is still
    // found, but no version is reported.
    const QString short_msh = u"MSH|^~\\&|APP|FAC|REC|RFAC|20240101120000||ADT^A01|MSG001|P"_s;
    Expected eleven;
    eleven.errors = {u"MSH has too few fields — Expected at least 12 fields, got 11"_s};
    eleven.version = std::nullopt;
    // Strict mode repeats the same shortage as a warning; the error stays in both modes.
    Expected eleven_strict = eleven;
    eleven_strict.warnings = {u"MSH has few fields — Expected at least 12 fields, got 11"_s};
    add_case("11-field MSH", message({short_msh, EVN, PID, PV1}), none, eleven, eleven_strict);

    // Only the first MSH is examined, even when a later one has a type.
    Expected short_first;
    short_first.errors = {u"MSH has too few fields — Expected at least 12 fields, got 3"_s};
    short_first.total_messages = 5;
    short_first.message_type = u"Unknown"_s;
    short_first.message_type_description = QString();
    short_first.version = std::nullopt;
    Expected short_first_strict = short_first;
    short_first_strict.warnings = {u"MSH has few fields — Expected at least 12 fields, got 3"_s};
    add_case("first MSH without MSH-9", message({u"MSH|^~\\&|APP"_s, EVN, PID, PV1, msh()}), none, short_first,
             short_first_strict);

    Expected v251 = valid;
    v251.version = u"2.5.1"_s;
    add_case("2.5.1 recognised", message({msh(u"ADT^A01"_s, u"2.5.1"_s), EVN, PID, PV1}), none, v251);

    // A warning alone leaves the message valid.
    Expected v210 = valid;
    // The version is treated as text and reported as written, though unknown. Read as a number,
    // 2.10 would turn into 2.1.
    v210.warnings = {u"Unknown HL7 version — Version '2.10' is not recognized"_s};
    v210.version = u"2.10"_s;
    add_case("2.10 unknown", message({msh(u"ADT^A01"_s, u"2.10"_s), EVN, PID, PV1}), none, v210);
    Expected v231 = valid;
    v231.version = u"2.3.1"_s;
    add_case("2.3.1 recognised", message({msh(u"ADT^A01"_s, u"2.3.1"_s), EVN, PID, PV1}), none, v231);

    Expected no_version = valid;
    no_version.version = std::nullopt;
    add_case("empty MSH-12", message({msh(u"ADT^A01"_s, QString()), EVN, PID, PV1}), none, no_version);

    // A requested version is never copied into the result.
    Expected requested = valid;
    // Applies even when the requested version is the one found, as the last case of this group
    // shows. A mismatch is a warning, given in strict mode only.
    requested.version = std::nullopt;
    Expected mismatch = requested;
    mismatch.warnings = {u"HL7 version mismatch — Expected 2.5, got 2.4"_s};
    add_case("2.5 requested, 2.4 found", message({msh(u"ADT^A01"_s, u"2.4"_s), EVN, PID, PV1}), u"2.5"_s,
             requested, mismatch);
    Expected empty_found = requested;
    empty_found.warnings = {u"HL7 version mismatch — Expected 2.5, got "_s};
    add_case("2.5 requested, MSH-12 empty", message({msh(u"ADT^A01"_s, QString()), EVN, PID, PV1}), u"2.5"_s,
             requested, empty_found);
    // The strict warning takes the place of the lenient one and does not join it: 2.10 is reported
    // either as unknown or as a mismatch, never as both.
    Expected unknown_requested = requested;
    unknown_requested.warnings = {u"Unknown HL7 version — Version '2.10' is not recognized"_s};
    Expected unknown_mismatch = requested;
    unknown_mismatch.warnings = {u"HL7 version mismatch — Expected 2.5, got 2.10"_s};
    add_case("2.5 requested, 2.10 found", message({msh(u"ADT^A01"_s, u"2.10"_s), EVN, PID, PV1}), u"2.5"_s,
             unknown_requested, unknown_mismatch);
    add_case("2.5 requested and found", adt(), u"2.5"_s, requested);

    Expected two_encoding = valid;
    two_encoding.warnings = {u"Encoding characters incomplete — Expected 4 encoding characters, got '^~'"_s};
    add_case("two encoding characters", message({msh(u"ADT^A01"_s, u"2.5"_s, u"^~"_s), EVN, PID, PV1}), none,
             two_encoding);
    // Two emoji are two characters but four UTF-16 units, so a check on QString::size() would see
    // 4 and stay silent. The count has to be in code points.
    Expected two_astral = valid;
    two_astral.warnings = {u"Encoding characters incomplete — Expected 4 encoding characters, got '😀😀'"_s};
    add_case("two encoding characters outside the BMP",
             message({msh(u"ADT^A01"_s, u"2.5"_s, u"😀😀"_s), EVN, PID, PV1}), none, two_astral);
    // Four is a minimum, so a fifth encoding character brings no warning.
    add_case("five encoding characters", message({msh(u"ADT^A01"_s, u"2.5"_s, u"^~\\&#"_s), EVN, PID, PV1}),
             none, valid);

    Expected zzz = valid;
    zzz.total_messages = 5;
    zzz.warnings = {u"Missing field separators — Segment ZZZ has no '|' separators"_s};
    Expected zzz_strict = zzz;
    // Put in front because the strict warnings about single segments come before those about
    // separators, even when both concern the same segment.
    zzz_strict.warnings.prepend(u"Unknown segment ZZZ has no fields — Segment should have at least 2 fields"_s);
    add_case("ZZZ without separators", message({msh(), EVN, PID, PV1, u"ZZZ"_s}), none, zzz, zzz_strict);

    // A bare PID still counts as present.
    Expected bare_pid = valid;
    bare_pid.warnings = {u"Missing field separators — Segment PID has no '|' separators"_s};
    Expected bare_pid_strict = bare_pid;
    // A segment without a separator counts as 0 fields here, not as 1 for its name.
    bare_pid_strict.warnings.prepend(u"PID has few fields — Expected at least 5 fields, got 0"_s);
    add_case("bare PID", message({msh(), EVN, u"PID"_s, PV1}), none, bare_pid, bare_pid_strict);

    // Names are compared with case, so "pid" does not satisfy the need for PID. The line still
    // counts as a segment, which keeps the total at 4.
    Expected lower_pid = valid;
    lower_pid.errors = {REQUIRED_PID};
    Expected lower_pid_strict = lower_pid;
    lower_pid_strict.warnings = {u"Invalid segment name: pid — Segment names should be 3 alphanumeric characters"_s};
    add_case("lower-case pid", message({msh(), EVN, u"pid|1||12345|"_s, PV1}), none, lower_pid, lower_pid_strict);

    Expected names = valid;
    names.total_messages = 9;
    Expected names_strict = names;
    // Of the five added segments ZP1 and A2B pass. Z1 is too short, ZPID too long, and 1AB begins
    // with a digit, which is refused although the message speaks only of alphanumeric characters.
    for (const QString& name : {u"Z1"_s, u"ZPID"_s, u"1AB"_s})
        names_strict.warnings.append(
            u"Invalid segment name: %1 — Segment names should be 3 alphanumeric characters"_s.arg(name));
    add_case("segment names", message({msh(), EVN, PID, PV1, u"ZP1|x"_s, u"Z1|x"_s, u"A2B|x"_s, u"ZPID|x"_s,
                                       u"1AB|x"_s}),
             none, names, names_strict);

    // Named by the whole line; its content holds a separator, so no separator warning.
    Expected leading_bar = valid;
    leading_bar.total_messages = 5;
    Expected leading_bar_strict = leading_bar;
    leading_bar_strict.warnings = {
        u"Invalid segment name: |abc — Segment names should be 3 alphanumeric characters"_s,
        u"Unknown segment |abc has no fields — Segment should have at least 2 fields"_s};
    add_case("line starting with a separator", message({msh(), EVN, PID, PV1, u"|abc"_s}), none, leading_bar,
             leading_bar_strict);

    // The order of everything at once: MSH error before required-segment errors; MSH warnings, then the
    // strict per-segment warnings in segment order, then the separator warnings.
    Expected order;
    order.errors = {u"MSH has too few fields — Expected at least 12 fields, got 11"_s, REQUIRED_PV1};
    order.warnings = {u"Encoding characters incomplete — Expected 4 encoding characters, got '^'"_s,
                      u"Missing field separators — Segment ZZZ has no '|' separators"_s,
                      u"Missing field separators — Segment QQQ has no '|' separators"_s};
    order.total_messages = 5;
    order.version = std::nullopt;
    Expected order_strict = order;
    // Strict mode inserts its four warnings between the one on encoding characters and the two on
    // separators. The segment e1 has a separator, so it appears for its name alone. The requested
    // 2.5 causes no mismatch warning, since the short MSH has no version piece to compare.
    order_strict.warnings = {order.warnings[0],
                             u"MSH has few fields — Expected at least 12 fields, got 11"_s,
                             u"Unknown segment ZZZ has no fields — Segment should have at least 2 fields"_s,
                             u"Invalid segment name: e1 — Segment names should be 3 alphanumeric characters"_s,
                             u"Unknown segment QQQ has no fields — Segment should have at least 2 fields"_s,
                             order.warnings[1],
                             order.warnings[2]};
    add_case("order of issues",
             message({u"MSH|^|APP|FAC|REC|RFAC|20240101120000||ADT^A01|MSG001|P"_s, u"ZZZ"_s, PID, u"e1|x"_s,
                      u"QQQ"_s}),
             u"2.5"_s, order, order_strict);
}

void TestValidator::validate_message()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QString>, version);
    QFETCH(bool, strict);
    QFETCH(Expected, expected);

    const HL7Validator validator;
    const ValidationResult result = validator.validate_message(text, version, strict);

    QCOMPARE(issue_texts(result.errors), expected.errors);
    QCOMPARE(issue_texts(result.warnings), expected.warnings);
    QCOMPARE(result.error_count, qsizetype(expected.errors.size()));
    QCOMPARE(result.warning_count, qsizetype(expected.warnings.size()));
    // Validity follows from the errors alone; warnings do not affect it in either mode.
    QCOMPARE(result.valid, expected.errors.isEmpty());
    QCOMPARE(result.total_messages, expected.total_messages);
    QCOMPARE(result.message_type, expected.message_type);
    QCOMPARE(result.message_type_description, expected.message_type_description);
    // Presence is compared on its own because value_or() in the next check would make a missing
    // version look the same as an empty one.
    QCOMPARE(result.version.has_value(), expected.version.has_value());
    QCOMPARE(result.version.value_or(QString()), expected.version.value_or(QString()));

    // Warnings passed on one by one, as a report of a large file takes them: the same result otherwise.
    std::vector<ValidationIssue> passed_on;
    const ValidationResult streamed = validator.validate_message(
        text, version, strict, [&](const ValidationIssue& warning) { passed_on.push_back(warning); });
    // With a callback the warnings go there instead of into the result, in the same order, while
    // warning_count still counts them. Errors are kept in the result either way.
    QVERIFY(streamed.warnings.empty());
    QCOMPARE(issue_texts(passed_on), expected.warnings);
    QCOMPARE(issue_texts(streamed.errors), expected.errors);
    QCOMPARE(streamed.warning_count, result.warning_count);
    QCOMPARE(streamed.valid, result.valid);
    QCOMPARE(streamed.total_messages, result.total_messages);
    QCOMPARE(streamed.message_type, result.message_type);
    QCOMPARE(streamed.version, result.version);
}

void TestValidator::validate_syntax_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QStringList>("warnings");

    const QString no_line_ends = u"No line endings found — Message should use CR or LF as segment separators"_s;
    const QString not_msh = u"Message must start with MSH — First segment should be MSH"_s;
    const QString no_bars = u"Missing field separators — Message does not contain '|' separators"_s;

    // A missing line end is only a warning, so the text remains valid.
    QTest::newRow("one MSH line without a line end") << msh() << QStringList() << QStringList{no_line_ends};
    QTest::newRow("lone CRs are line ends") << adt(u"\r"_s) << QStringList() << QStringList();
    QTest::newRow("blank lines before MSH") << u"\n  \r\n"_s + adt(u"\n"_s) << QStringList() << QStringList();
    QTest::newRow("begins with PID") << message({PID, msh()}, u"\n"_s) << QStringList{not_msh} << QStringList();
    // Unlike validate_message(), which answers empty text with one error, this check reports each
    // rule that fails: two errors, the separators first, and a warning.
    QTest::newRow("empty text") << QString() << QStringList{no_bars, not_msh} << QStringList{no_line_ends};
    // The text starts with MSH and has a line end, so the missing separators are the only
    // complaint.
    QTest::newRow("no separators") << u"MSH\nPID"_s << QStringList{no_bars} << QStringList();
    // The text holds six tabs, but the character is named once.
    QTest::newRow("many tabs listed once")
        << u"MSH|a\t\t\t\tb\t\nPID|\t"_s << QStringList()
        << QStringList{u"Invalid characters found — Characters: \t"_s};
    // Whole code points, in order of first appearance; DEL and other controls count, CR and LF do not.
    QTest::newRow("distinct characters in order")
        << u"MSH|é\x7f😀é\r\nPID|\x01ü\x7f€😀\n"_s << QStringList()
        << QStringList{u"Invalid characters found — Characters: é, \x7f, 😀, \x01, ü, €"_s};
}

void TestValidator::validate_syntax()
{
    QFETCH(QString, text);
    QFETCH(QStringList, errors);
    QFETCH(QStringList, warnings);

    const SyntaxResult result = HL7Validator().validate_syntax(text);

    QCOMPARE(issue_texts(result.errors), errors);
    QCOMPARE(issue_texts(result.warnings), warnings);
    QCOMPARE(result.error_count, qsizetype(errors.size()));
    QCOMPARE(result.warning_count, qsizetype(warnings.size()));
    QCOMPARE(result.valid, errors.isEmpty());
}

// Text with CRs gives what the same text with CR LF and then lone CR turned into LF gives, down to the names
// that strict mode reports, whitespace around lines and blank lines included.
void TestValidator::line_ends_alike_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("CR before CR LF") << msh() + u"\r\r\n  PID|1\r \r\nZZZ \r\r"_s;
    QTest::newRow("whitespace-only lines") << u" \t\r"_s + msh() + u"\r\t\r\n \n pv1 |x\r\u00a0\rQQQ"_s;
    // Split at LF alone this would be three lines, one of them "MSH|a" and "b|c" run together.
    // With each CR ending a line too, there are five segments: MSH, b, PID, the one starting with
    // a separator, and EVN.
    QTest::newRow("CR inside what LF splits") << u"MSH|a\rb|c\nPID\r\r|x\n\rEVN"_s;
    // The ideographic space before MSH has to be trimmed like an ordinary one, or MSH would not be
    // recognised as the first segment.
    QTest::newRow("first and last line padded") << u"\u3000 "_s + msh() + u"\rPID|1  \r\n"_s;
    QTest::newRow("only CRs and blanks") << u"\r\r \r\n\r"_s;

    // Several megabytes, so that a long text is taken in parts: padded lines and runs of mixed line ends
    // wherever a part may end.
    const QStringList lines = {u"  PID|1 "_s, u"ZZZ "_s, u"\t"_s, u"OBX|1|x"_s, u"pv1|x"_s, u"AB|y  "_s, u"PV1|1|I"_s,
                               u" |z"_s};
    const QStringList ends = {u"\r"_s, u"\r\n"_s, u"\n"_s, u"\r\r\n"_s, u"\r \r"_s, u"  \r"_s, u"\n\t\r"_s};
    // The fixed seed gives the same text on each run, so a failure can be repeated.
    QRandomGenerator random(20240101);
    QString large = msh();
    while (large.size() < 3 * 1024 * 1024)
        large += ends[random.bounded(int(ends.size()))] + lines[random.bounded(int(lines.size()))];
    QTest::newRow("long text") << large;
}

void TestValidator::line_ends_alike()
{
    QFETCH(QString, text);
    QString normalised = text;
    // CR LF has to be replaced first. In the other order each pair would become two line feeds and
    // the reference text would gain blank lines.
    normalised.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    QVERIFY(!normalised.contains(u'\r'));

    const HL7Validator validator;
    // Strict mode is used because its warnings quote segment names, so a stray space or CR left in
    // a name shows up as a difference.
    const ValidationResult result = validator.validate_message(text, std::nullopt, true);
    const ValidationResult expected = validator.validate_message(normalised, std::nullopt, true);
    QCOMPARE(issue_texts(result.errors), issue_texts(expected.errors));
    QCOMPARE(issue_texts(result.warnings), issue_texts(expected.warnings));
    QCOMPARE(result.total_messages, expected.total_messages);
    QCOMPARE(result.message_type, expected.message_type);
    QCOMPARE(result.version, expected.version);
}

void TestValidator::message_type_lookup_is_exact()
{
    QCOMPARE(message_type_description(u"ADT^A01"), u"Admit/Visit Notification"_s);
    QCOMPARE(message_type_description(u"ADT^A64"), u"Cancel Change of Unit"_s);
    // Two types may share one description, so the text cannot be used to get back to the type.
    QCOMPARE(message_type_description(u"ADT^A34"), message_type_description(u"ADT^A36"));
    // Unlisted codes get the fallback text even within ADT. The checks after it show that the
    // lookup neither folds case nor trims, so callers must pass the type exactly as "ADT^A01".
    QCOMPARE(message_type_description(u"ADT^A56"), u"Unknown Event Type"_s);
    QCOMPARE(message_type_description(u"adt^a01"), u"Unknown Event Type"_s);
    QCOMPARE(message_type_description(u"ADT^A01 "), u"Unknown Event Type"_s);
    QCOMPARE(message_type_description(u"ORU^R01"), u"Unknown Event Type"_s);
    QCOMPARE(message_type_description(u""), u"Unknown Event Type"_s);
}

// Runs without a display. The moc include below must stay in this source, since the Q_OBJECT class
// is declared here and not in a header.
QTEST_GUILESS_MAIN(TestValidator)
#include "tst_validator.moc"
