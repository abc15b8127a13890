/*
 * Checks HL7 messages in two independent ways: a structural check of segments and a
 * character-level syntax check that parses nothing. The structural check walks the message line by
 * line, parses each line, checks it, notes which known required segments occurred, and reports the
 * absent ones once the walk is over. The message type found on the way also decides which absences
 * count. Warnings gather in the result or go to a caller's sink line by line, while errors stay in
 * the result. Validity depends on errors alone, so a message with warnings can still be valid.
 */
#include "core/validation/validator.h"

#include "core/message/code_points.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

// The columns are name, required, minimum field count and description. A row's position doubles as
// its index in the present array of _validate, so both must keep the same length. The minimum is
// applied only in strict mode, and falling short of it is a warning.
const SegmentDefinition HL7Validator::segment_definitions[14] = {
    {u"MSH", true, 12, u"Message Header"},
    {u"EVN", false, 2, u"Event Type"},
    {u"PID", true, 5, u"Patient Identification"},
    {u"PV1", true, 3, u"Patient Visit"},
    {u"PV2", false, 2, u"Patient Visit - Additional"},
    {u"OBX", false, 5, u"Observation/Result"},
    {u"AL1", false, 4, u"Allergy Information"},
    {u"DG1", false, 3, u"Diagnosis Information"},
    {u"PR1", false, 3, u"Procedures"},
    {u"NK1", false, 3, u"Next of Kin"},
    {u"ACC", false, 3, u"Accident Information"},
    {u"GT1", false, 3, u"Guarantor"},
    {u"DB1", false, 2, u"Disability Information"},
    {u"PDA", false, 2, u"Patient Death and Autopsy"},
};

// Entries are compared as whole strings, so "2.5.1" needs a row of its own beside "2.5". The order
// does not matter to the lookup.
const char16_t* const HL7Validator::versions[14] = {u"2.1", u"2.2", u"2.3",   u"2.3.1", u"2.4",   u"2.5",   u"2.5.1",
                                                    u"2.6", u"2.7", u"2.7.1", u"2.8",   u"2.8.1", u"2.8.2", u"2.9"};

// Keys have the form type^event, without a structure part, because message_type_description cuts a
// longer type down to that form. The size must equal the number of rows: a spare row would have an
// empty key and match an empty message type. Types without a row, such as "ORU^R01", are described
// as unknown.
const MessageTypeEntry msg_type_map[60] = {
    {u"ADT^A01", u"Admit/Visit Notification"},
    {u"ADT^A02", u"Transfer Notification"},
    {u"ADT^A03", u"Discharge/End Visit"},
    {u"ADT^A04", u"Registration (Outpatient/ER)"},
    {u"ADT^A05", u"Pre-Admission"},
    {u"ADT^A06", u"Transfer/Change of Assignment"},
    {u"ADT^A07", u"Transfer/Change of Unit"},
    {u"ADT^A08", u"Update Patient Information"},
    {u"ADT^A09", u"Patient Departing"},
    {u"ADT^A10", u"Patient Arriving"},
    {u"ADT^A11", u"Cancel Admit"},
    {u"ADT^A12", u"Cancel Transfer"},
    {u"ADT^A13", u"Cancel Discharge"},
    {u"ADT^A14", u"Pending Admit"},
    {u"ADT^A15", u"Pending Transfer"},
    {u"ADT^A16", u"Pending Discharge"},
    {u"ADT^A17", u"Swap Patients"},
    {u"ADT^A18", u"Merge Patient Information"},
    {u"ADT^A19", u"Query for Patient Information"},
    {u"ADT^A20", u"Bed Status Update"},
    {u"ADT^A21", u"Patient Going on Leave"},
    {u"ADT^A22", u"Patient Returning from Leave"},
    {u"ADT^A23", u"Delete Patient Record"},
    {u"ADT^A24", u"Link Patient Information"},
    {u"ADT^A25", u"Cancel Pending Discharge"},
    {u"ADT^A26", u"Cancel Pending Transfer"},
    {u"ADT^A27", u"Cancel Pending Admit"},
    {u"ADT^A28", u"Add Person Information"},
    {u"ADT^A29", u"Delete Person Information"},
    {u"ADT^A30", u"Merge Person Information"},
    {u"ADT^A31", u"Update Person Information"},
    {u"ADT^A32", u"Cancel Patient Arriving"},
    {u"ADT^A33", u"Cancel Patient Departing"},
    {u"ADT^A34", u"Merge Patient Information - Patient ID"},
    {u"ADT^A35", u"Merge Patient Information - Account Number"},
    {u"ADT^A36", u"Merge Patient Information - Patient ID"},
    {u"ADT^A37", u"Unlink Patient Information"},
    {u"ADT^A38", u"Cancel Pre-Admission"},
    {u"ADT^A39", u"Merge Person - Person ID"},
    {u"ADT^A40", u"Merge Patient - Patient ID"},
    {u"ADT^A41", u"Merge Account - Account Number"},
    {u"ADT^A42", u"Merge Visit - Visit Number"},
    {u"ADT^A43", u"Move Patient Information - Patient ID"},
    {u"ADT^A44", u"Move Account - Account Number"},
    {u"ADT^A45", u"Move Visit - Visit Number"},
    {u"ADT^A46", u"Change Patient ID"},
    {u"ADT^A47", u"Change Patient ID - Person ID"},
    {u"ADT^A48", u"Change Alternate Patient ID"},
    {u"ADT^A49", u"Change Patient Account Number"},
    {u"ADT^A50", u"Change Visit Number"},
    {u"ADT^A51", u"Change Alternate Visit ID"},
    {u"ADT^A52", u"Cancel Leave of Absence"},
    {u"ADT^A53", u"Cancel Patient Returning from Leave"},
    {u"ADT^A54", u"Cancel Patient Going on Leave"},
    {u"ADT^A55", u"Cancel Change of Assignment"},
    {u"ADT^A60", u"Update Allergy Information"},
    {u"ADT^A61", u"Change Diagnosis Information"},
    {u"ADT^A62", u"Change Procedure Information"},
    {u"ADT^A63", u"Change Observation Result"},
    {u"ADT^A64", u"Cancel Change of Unit"},
};

namespace {

const QString UNKNOWN_EVENT_TYPE = u"Unknown Event Type"_s;

// Calls visit(line) for each line of which parse_message would make a record had every CR LF and then every
// remaining CR been turned into LF first: the text is trimmed, split at CR LF, lone CR and LF, and blank lines
// are skipped. No normalised copy of a possibly large message is made, and no record is kept.
template <typename Visit>
void for_each_line(QStringView message, Visit&& visit)
{
    // The views handed to visit point into the caller's message, so they are valid only as long as
    // that text is. A blank message trims to nothing and gives no visit.
    const QStringView text = trimmed_view(message);
    const qsizetype size = text.size();
    const char16_t* data = text.utf16();
    qsizetype start = 0;
    while (start < size) {
        qsizetype end = start;
        while (end < size && data[end] != u'\n' && data[end] != u'\r')
            ++end;
        const QStringView line = text.sliced(start, end - start);
        // The first character decides cheaply: the whole line is searched for blankness only when
        // it starts with whitespace.
        if (!line.isEmpty() && (!is_hl7_whitespace(line[0].unicode()) || !is_blank(line)))
            visit(line);
        // CR LF is passed over as one line end. In "MSH|\r\nPID|" the CR is at 4 and the LF at 5,
        // so end moves to 5 and the next line starts at 6. Lone CR and lone LF need no such step.
        if (end + 1 < size && data[end] == u'\r' && data[end + 1] == u'\n')
            ++end;
        // After a last line without a line end, end equals size, so start becomes size + 1 and the
        // loop stops.
        start = end + 1;
    }
}

// Shared by both ways of reporting in _validate, so the wording is the same with and without a
// sink.
ValidationIssue separator_warning(const QString& name)
{
    return {u"Missing field separators"_s, u"Segment %1 has no '|' separators"_s.arg(name)};
}

// Names are three UTF-16 units in the table, so anything else misses it without a comparison.
const SegmentDefinition* find_definition(QStringView name)
{
    if (name.size() != 3)
        return nullptr;
    // The result points into the table itself, not to a copy: _validate subtracts the start of the
    // table from it to get the row index.
    for (const SegmentDefinition& row : HL7Validator::segment_definitions) {
        if (name[0] == row.name[0] && name[1] == row.name[1] && name[2] == row.name[2])
            return &row;
    }
    return nullptr;
}

// Compares plain ASCII ranges, so an accented capital such as É does not count as upper case.
bool is_upper_letter(QChar c)
{
    return c >= u'A' && c <= u'Z';
}

bool is_upper_letter_or_digit(QChar c)
{
    return is_upper_letter(c) || (c >= u'0' && c <= u'9');
}

// An upper-case letter followed by two upper-case letters or digits; no other character passes.
bool is_valid_segment_name(QStringView name)
{
    // The size test comes first and guards the three index accesses. "PV1" and "ZZ1" pass; "pid",
    // "1PV" and "PV" do not.
    return name.size() == 3 && is_upper_letter(name[0]) && is_upper_letter_or_digit(name[1])
        && is_upper_letter_or_digit(name[2]);
}

// Printable ASCII, CR and LF. A tab is therefore reported by validate_syntax, and so is every
// character beyond ASCII, such as é.
bool is_allowed_syntax_character(char32_t c)
{
    return (c >= 0x20 && c <= 0x7E) || c == u'\r' || c == u'\n';
}

} // namespace

char* toString(const ValidationIssue& issue)
{
    // Both texts go into a single arg() call, so a "%2" inside the message is not taken for a
    // placeholder. qstrdup copies the bytes before the temporary byte array dies; the caller owns
    // the copy and frees it with delete[].
    return qstrdup(u"{message: \"%1\", description: \"%2\"}"_s.arg(issue.message, issue.description)
                       .toUtf8()
                       .constData());
}

QString message_type_description(QStringView message_type)
{
    const auto find = [](QStringView key) -> const MessageTypeEntry* {
        for (const MessageTypeEntry& entry : msg_type_map) {
            if (key == QStringView(entry.key))
                return &entry;
        }
        return nullptr;
    };
    // The full type is tried first, and it is shortened only when that misses.
    const MessageTypeEntry* entry = find(message_type);
    if (!entry) {
        // Since 2.4 MSH-9 is type^event^structure; the structure adds nothing to the description.
        const qsizetype first = message_type.indexOf(u'^');
        // For "ADT^A01^ADT_A01" first is 3 and second is 7, so the second lookup uses the seven
        // characters "ADT^A01". With fewer than two carets second is -1 and there is no second
        // lookup.
        const qsizetype second = first < 0 ? -1 : message_type.indexOf(u'^', first + 1);
        if (second > 0)
            entry = find(message_type.first(second));
    }
    return entry ? QString::fromUtf16(entry->description) : UNKNOWN_EVENT_TYPE;
}

ValidationResult HL7Validator::validate_message(QStringView message, const std::optional<QString>& version,
                                                bool strict) const
{
    // A null sink means that the warnings are kept in the result.
    return _validate(message, version, strict, nullptr);
}

ValidationResult HL7Validator::validate_message(QStringView message, const std::optional<QString>& version,
                                                bool strict, const WarningSink& sink) const
{
    // The sink is used only during this call. The returned warnings list is empty, but
    // warning_count still covers every warning passed on, and the errors are in the result as
    // usual.
    return _validate(message, version, strict, &sink);
}

// One walk over the lines, each parsed, checked and dropped. The separator warnings come after all the
// others: collected aside, or, when warnings go to a sink, found again by a second walk, so that memory
// stays small however many segments and issues a message has.
ValidationResult HL7Validator::_validate(QStringView message, const std::optional<QString>& version, bool strict,
                                         const WarningSink* sink) const
{
    ValidationResult result;
    // No version and an empty version mean the same from here on: nothing to compare with, and
    // result.version is taken from the message instead.
    const QString requested = version.value_or(QString());
    // Parallel to segment_definitions: present[i] tells whether the segment of row i occurred. It
    // is set only for required rows, since the others are not asked about later.
    bool present[std::size(segment_definitions)] = {};
    bool msh_seen = false;
    qsizetype count = 0;
    qsizetype passed_on = 0;
    qsizetype missing_separators = 0;
    std::vector<ValidationIssue> separator_warnings;

    for_each_line(message, [&](QStringView line) {
        const SegmentRecord record = parser.parse_segment(line);
        // The message type comes from the first MSH, wherever it stands.
        if (!msh_seen && record.name == u"MSH") {
            msh_seen = true;
            // MSH-n stands at index n - 1, so at(8) is MSH-9; _validate_msh likewise finds MSH-2
            // at 1 and MSH-12 at 11. The type stored here is needed again after the walk, by
            // _validate_required_segments.
            if (record.fields.size() >= 9) {
                result.message_type = record.fields.at(8);
                result.message_type_description = message_type_description(result.message_type);
            }
        }
        if (count == 0) {
            // This is about position, while the required-segment check is about presence, so one
            // message can fail both. "PID|1" alone gives three errors: MSH is not first, MSH is
            // missing and PV1 is missing. An MSH further down gives only the first of these.
            if (record.name != u"MSH") {
                result.errors.push_back(
                    {u"Missing MSH segment"_s, u"The first segment must be MSH (Message Header)"_s});
            } else {
                _validate_msh(record, result, requested, strict);
                if (requested.isEmpty()) {
                    if (std::optional<QString> found = parser.get_version({record}); found && !found->isEmpty())
                        result.version = *found;
                }
            }
        }
        ++count;
        // The pointer difference is the row index. A repeated segment just sets the same flag
        // again, and the order of segments plays no part.
        if (const SegmentDefinition* row = find_definition(record.name); row && row->required)
            present[row - segment_definitions] = true;
        if (strict)
            _validate_segment(record, result, strict);
        // A record with fields was split at a separator, so only the others need their content searched.
        if (record.fields.isEmpty() && !record.content.contains(u'|')) {
            ++missing_separators;
            if (!sink)
                separator_warnings.push_back(separator_warning(record.name));
        }
        // result.warnings serves as a buffer for one line here. It must be counted before it is
        // cleared, because warning_count is later built from passed_on.
        if (sink) {
            for (const ValidationIssue& warning : result.warnings)
                (*sink)(warning);
            passed_on += qsizetype(result.warnings.size());
            result.warnings.clear();
        }
    });

    // With no lines to judge, this is the only error; the required segments are not listed as
    // missing one by one.
    if (count == 0) {
        result.valid = false;
        result.errors.push_back({u"No segments found"_s, u"The message contains no valid segments"_s});
        result.error_count = 1;
        result.warning_count = 0;
        return result;
    }
    // The number of non-blank lines, that is, of segments walked.
    result.total_messages = count;

    _validate_required_segments(present, result);

    if (sink) {
        // A line without a separator is its own name, and only such a line gets the warning.
        if (missing_separators > 0) {
            for_each_line(message, [&](QStringView line) {
                if (!line.contains(u'|'))
                    (*sink)(separator_warning(line.toString()));
            });
        }
        result.warning_count = passed_on + missing_separators;
    } else {
        // Moves the whole vector when there is nothing to append to, instead of moving its
        // elements one at a time.
        if (result.warnings.empty())
            result.warnings = std::move(separator_warnings);
        else
            std::move(separator_warnings.begin(), separator_warnings.end(), std::back_inserter(result.warnings));
        result.warning_count = qsizetype(result.warnings.size());
    }
    result.error_count = qsizetype(result.errors.size());
    result.valid = result.error_count == 0;
    return result;
}

// Runs only when the first line is an MSH. An empty version means that the caller asked for none.
void HL7Validator::_validate_msh(const SegmentRecord& msh, ValidationResult& result, const QString& version,
                                 bool strict) const
{
    const qsizetype count = msh.fields.size();
    // An error in both modes, so it makes the message invalid. In strict mode _validate_segment
    // adds its own warning for the same shortage: an MSH with 10 fields then gets one error and
    // one warning.
    if (count < 12)
        result.errors.push_back(
            {u"MSH has too few fields"_s, u"Expected at least 12 fields, got %1"_s.arg(count)});

    if (count >= 2) {
        const QString encoding = msh.fields.at(1);
        // Characters are code points: two emoji are two characters, not four.
        if (code_point_count(encoding) < 4)
            result.warnings.push_back({u"Encoding characters incomplete"_s,
                                       u"Expected 4 encoding characters, got '%1'"_s.arg(encoding)});
    }

    if (count >= 12) {
        const QString found = msh.fields.at(11);
        bool known = false;
        for (const char16_t* known_version : versions)
            known = known || found == QStringView(known_version);
        // At most one of the two warnings is given, and the mismatch goes first. If 2.5 was
        // requested and the message says 9.9, strict mode reports the mismatch, otherwise the
        // unknown version. An empty version field is passed over in silence unless strict mode has
        // a version to compare it with.
        if (strict && !version.isEmpty() && found != version)
            result.warnings.push_back(
                {u"HL7 version mismatch"_s, u"Expected %1, got %2"_s.arg(version, found)});
        else if (!found.isEmpty() && !known)
            result.warnings.push_back(
                {u"Unknown HL7 version"_s, u"Version '%1' is not recognized"_s.arg(found)});
    }
}

// Taking the array by reference with its length makes a caller's array of another size a compile
// error. It must run after the walk, when the flags and the message type are final.
void HL7Validator::_validate_required_segments(const bool (&present)[14], ValidationResult& result) const
{
    for (size_t i = 0; i < std::size(segment_definitions); ++i) {
        const SegmentDefinition& row = segment_definitions[i];
        if (!row.required || present[i])
            continue;
        const QString name = QString::fromUtf16(row.name);
        // A patient update may come without PV1; it still needs MSH and PID.
        if (name == u"PV1" && result.message_type == u"ADT^A08")
            continue;
        result.errors.push_back({u"Missing required segment: %1"_s.arg(name),
                                 u"%1 (%2) is required"_s.arg(name, QString::fromUtf16(row.description))});
    }
}

void HL7Validator::_validate_segment(const SegmentRecord& segment, ValidationResult& result, bool strict) const
{
    if (!strict)
        return;
    if (!is_valid_segment_name(segment.name))
        result.warnings.push_back({u"Invalid segment name: %1"_s.arg(segment.name),
                                   u"Segment names should be 3 alphanumeric characters"_s});
    const qsizetype count = segment.fields.size();
    // A known segment is measured against its own minimum, an unknown one against a flat two
    // fields. A PV1 with 2 fields is warned about because its row asks for 3, while an unknown ZZ1
    // with 2 fields passes.
    if (const SegmentDefinition* row = find_definition(segment.name)) {
        if (count < row->min_fields)
            result.warnings.push_back({u"%1 has few fields"_s.arg(segment.name),
                                       u"Expected at least %1 fields, got %2"_s.arg(row->min_fields).arg(count)});
    } else if (count < 2) {
        result.warnings.push_back(
            {u"Unknown segment %1 has no fields"_s.arg(segment.name), u"Segment should have at least 2 fields"_s});
    }
}

// Works on the raw text and shares no state with validate_message, so either can be called without
// the other. An empty message gives two errors, for the separator and for MSH, and one warning,
// for the line endings.
SyntaxResult HL7Validator::validate_syntax(QStringView message) const
{
    SyntaxResult result;
    if (!message.contains(u'|'))
        result.errors.push_back({u"Missing field separators"_s, u"Message does not contain '|' separators"_s});
    if (!message.contains(u'\r') && !message.contains(u'\n'))
        result.warnings.push_back(
            {u"No line endings found"_s, u"Message should use CR or LF as segment separators"_s});
    // Whitespace before MSH is tolerated here, because the text is trimmed for this test.
    if (!trimmed_view(message).startsWith(u"MSH"))
        result.errors.push_back({u"Message must start with MSH"_s, u"First segment should be MSH"_s});

    // Whole code points, each distinct one once, in the order they first appear.
    QSet<char32_t> seen;
    QStringList listed;
    const qsizetype size = message.size();
    for (qsizetype i = 0; i < size;) {
        char32_t c = message[i].unicode();
        qsizetype length = 1;
        // Joins a surrogate pair into one code point: U+1F600 takes two units, so length is 2 and
        // the loop steps over both. The bounds test comes before the look at the next unit. A
        // surrogate without its partner stays a single unit and is listed as an invalid character.
        if (QChar::isHighSurrogate(c) && i + 1 < size && message[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(message[i], message[i + 1]);
            length = 2;
        }
        if (!is_allowed_syntax_character(c) && !seen.contains(c)) {
            // The set only answers whether a character was met before; the list keeps the order,
            // which a QSet does not.
            seen.insert(c);
            listed.append(message.sliced(i, length).toString());
        }
        i += length;
    }
    if (!listed.isEmpty())
        result.warnings.push_back({u"Invalid characters found"_s, u"Characters: %1"_s.arg(listed.join(u", "_s))});

    // Invalid characters and absent line endings are warnings, so they leave the message valid.
    result.valid = result.errors.empty();
    result.error_count = qsizetype(result.errors.size());
    result.warning_count = qsizetype(result.warnings.size());
    return result;
}
