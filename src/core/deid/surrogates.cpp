/*
 * Turns an original value into made-up text of the same form, drawn from an HMAC under the run's
 * key, so equal values get equal surrogates with nothing stored but caches. surrogate() picks a
 * method by role; identifiers, telephones and e-mails go through _classes, names and streets
 * through _name_token, and both take their bytes from _stream. Dates are moved instead, by a
 * number of days the caller gets from date_offset and passes in. _stream resets and refills one
 * shared mac and the lookups fill shared caches, so one generator serves one thread at a time.
 */
#include "core/deid/surrogates.h"

#include "core/message/hl7_parser.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <array>

using namespace Qt::StringLiterals;

namespace {

// Syllables of made-up names: their products read as names but are unlikely to be anyone's.
constexpr std::array<const char16_t*, 16> FAMILY_HEADS = {u"Vel", u"Quor", u"Zan", u"Thal", u"Brix", u"Oly",
    u"Wem", u"Yar", u"Dro", u"Kess", u"Fum", u"Gliv", u"Hux", u"Jent", u"Lop", u"Niv"};
constexpr std::array<const char16_t*, 16> FAMILY_TAILS = {u"andor", u"ique", u"elby", u"ovar", u"usk", u"ith",
    u"amby", u"orne", u"ecot", u"ulme", u"avin", u"ixley", u"onde", u"erth", u"opsy", u"azel"};
// _name_token picks the family or the given pair through one reference and indexes modulo 16, so
// all four tables must keep 16 entries. Reordering any of them changes the surrogates that a given
// key yields.
constexpr std::array<const char16_t*, 16> GIVEN_HEADS = {u"Ari", u"Bel", u"Cai", u"Dov", u"Eli", u"Fae",
    u"Gwi", u"Hal", u"Ivo", u"Jun", u"Kit", u"Lev", u"Mae", u"Nel", u"Oda", u"Pim"};
constexpr std::array<const char16_t*, 16> GIVEN_TAILS = {u"ssa", u"ton", u"ric", u"lyn", u"dor", u"mi",
    u"sel", u"ra", u"vin", u"da", u"lo", u"ren", u"na", u"thy", u"bo", u"xa"};
// Joined to FAMILY_HEADS by city(), which indexes this table modulo 8.
constexpr std::array<const char16_t*, 8> CITY_TAILS = {u"port", u"vale", u"burgh", u"ham", u"moor", u"wick",
    u"field", u"stead"};
// Words of a street line that say what kind of street or unit it is: kept, they identify nobody.
constexpr std::array<const char16_t*, 34> STREET_WORDS = {u"st", u"street", u"ave", u"avenue", u"rd", u"road",
    u"dr", u"drive", u"ln", u"lane", u"blvd", u"boulevard", u"way", u"ct", u"court", u"pl", u"place", u"apt",
    u"suite", u"ste", u"unit", u"n", u"s", u"e", u"w", u"ne", u"nw", u"se", u"sw", u"hwy", u"pkwy", u"cir",
    u"ter", u"box"};

enum class CaseStyle
{
    upper,
    lower,
    title,
};

// Mixed case and text without any cased letter both count as title: "SMITH" is upper, "smith"
// lower, "McDonald" title.
CaseStyle case_style(QStringView text)
{
    bool any_upper = false;
    bool any_lower = false;
    for (QChar c : text) {
        any_upper = any_upper || c.isUpper();
        any_lower = any_lower || c.isLower();
    }
    if (any_upper && !any_lower)
        return CaseStyle::upper;
    if (any_lower && !any_upper)
        return CaseStyle::lower;
    return CaseStyle::title;
}

QString in_case(QString word, CaseStyle style)
{
    switch (style) {
    case CaseStyle::upper: return word.toUpper();
    case CaseStyle::lower: return word.toLower();
    case CaseStyle::title: return word.left(1).toUpper() + word.mid(1).toLower();
    }
    // Reached only by a value outside the enumeration.
    return word;
}

// Reads the first four bytes, high byte first; the caller must pass at least four. The cast to
// quint8 comes first because a plain char of 0x80 or more may be negative, and widening it would
// set all the higher bits.
quint32 number_of(const QByteArray& bytes)
{
    return quint32(quint8(bytes[0])) << 24 | quint32(quint8(bytes[1])) << 16 | quint32(quint8(bytes[2])) << 8
        | quint32(quint8(bytes[3]));
}

// Narrower than QChar::isDigit, which also accepts the digits of other scripts; the code here does
// arithmetic from '0'.
bool is_ascii_digit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Keeps the whitespace around the original around its surrogate.
QString keep_surrounding(QStringView original, QStringView core_original, const QString& core_surrogate)
{
    // A difference of pointers, so core_original must be a view into original itself, not a copy.
    // For "  123 " the head is 2 and the tail 6 - 2 - 3 = 1.
    const qsizetype head = core_original.data() - original.data();
    const qsizetype tail = original.size() - head - core_original.size();
    return original.left(head).toString() + core_surrogate + original.right(tail).toString();
}

} // namespace

// The form that surrogates are keyed on: "Smith " and "SMITH" are the same original.
QString normalized_original(QStringView text)
{
    return trimmed_view(text).toString().toCaseFolded();
}

// Inside the initialisers "key" is the parameter, not the member, so mac does not depend on the
// order in which the members are declared.
SurrogateGenerator::SurrogateGenerator(QByteArray key)
    : key(key)
    , mac(QCryptographicHash::Sha256, key)
{
}

QByteArray SurrogateGenerator::random_key()
{
    // Left uninitialised because generate() overwrites it all. It fills whole 32-bit words, so
    // MIN_KEY_BYTES must be a multiple of 4.
    QByteArray bytes(MIN_KEY_BYTES, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                         reinterpret_cast<quint32*>(bytes.data() + bytes.size()));
    return bytes;
}

// Returns at least the bytes asked for, rounded up to whole blocks of 32: 33 gives 64. The tag
// keeps the roles apart, so one word has unrelated surrogates as a family name and as a given
// name; a higher round gives a fresh draw for the same original.
QByteArray SurrogateGenerator::_stream(QStringView tag, QStringView normalized, qsizetype bytes, int round) const
{
    // HMAC-SHA256 of (tag, round, block, original): one block of 32 bytes per 32 characters needed. Past
    // its first block, an original longer than any real identifier has its blocks drawn from a keyed digest
    // of it, taken once, rather than from the whole text again: hashing it once per block would take time
    // that grows with the square of its length.
    constexpr qsizetype DIRECT_TEXT_BYTES = 4096;
    QByteArray out;
    out.reserve(bytes + 32);
    const QByteArray text = normalized.toUtf8();
    // The separators stop neighbouring parts from running together: round 1 with block 12 must not
    // read like round 11 with block 2.
    const QByteArray label = tag.toLatin1() + '\x1f' + QByteArray::number(round) + '\x1f';
    QByteArray digest;
    for (int block = 0; out.size() < bytes; ++block) {
        const bool direct = block == 0 || text.size() <= DIRECT_TEXT_BYTES;
        // An empty digest means not yet taken. Its input has the word "digest" where a block has
        // its number, so it cannot equal the input of any block.
        if (!direct && digest.isEmpty()) {
            mac.reset();
            mac.addData(label);
            mac.addData("digest\x1f");
            mac.addData(text);
            digest = mac.result();
        }
        mac.reset();
        mac.addData(label);
        mac.addData(QByteArray::number(block) + '\x1f');
        mac.addData(direct ? text : digest);
        out += mac.result();
    }
    return out;
}

QString SurrogateGenerator::_classes(QStringView tag, QStringView original, QStringView normalized)
{
    // Digits stay digits and letters letters of the same case; every other character stays as it is.
    // A surrogate that came out equal to its original is drawn again.
    const QString folded = original.toString().toCaseFolded();
    for (int round = 0;; ++round) {
        // One byte for each UTF-16 unit, and one more so that an empty original still draws a
        // block. A byte of 200 makes a digit 0 (200 % 10) and a letter the 19th of the alphabet,
        // "s" or "S" (200 % 26 = 18). Because the stream comes from the normalized text, "ab12"
        // and "AB12" get the same characters, each in its own case.
        const QByteArray stream = _stream(tag, normalized, original.size() + 1, round);
        QString out = original.toString();
        for (qsizetype i = 0; i < out.size(); ++i) {
            const quint8 byte = quint8(stream[i]);
            const QChar c = out[i];
            if (is_ascii_digit(c))
                out[i] = QChar(u'0' + byte % 10);
            else if (c.isLetter())
                out[i] = QChar((c.isLower() ? u'a' : u'A') + byte % 26);
        }
        // The limit on rounds is what ends the loop for text with no letter or digit, such as "-"
        // or an empty string, which can never differ from its original.
        if (out.toCaseFolded() != folded || round >= 16)
            return out;
    }
}

QString SurrogateGenerator::_name_token(QStringView token, bool family)
{
    const QString normalized = token.toString().toCaseFolded();
    const QString tag = family ? u"family"_s : u"given"_s;
    // Keyed on the folded word, so all spellings of a name share one entry. The case of the token
    // at hand is put on after the lookup, not stored.
    const QString cache_key = tag + u'\x1f' + normalized;
    if (const auto hit = cache.constFind(cache_key); hit != cache.cend())
        return in_case(*hit, case_style(token));

    QString made;
    if (token.size() == 1) { // an initial stays an initial
        made = _classes(tag, token, normalized);
    } else {
        for (int round = 0;; ++round) {
            // The low four bits choose the head and the next four the tail, 256 names in all, so
            // different originals may share one. With n = 0x35 a family name takes head 5 and tail
            // 3, "Olyovar"; a given name "Faelyn".
            const quint32 n = number_of(_stream(tag, normalized, 4, round));
            const auto& heads = family ? FAMILY_HEADS : GIVEN_HEADS;
            const auto& tails = family ? FAMILY_TAILS : GIVEN_TAILS;
            made = QString::fromUtf16(heads[n % 16]) + QString::fromUtf16(tails[(n >> 4) % 16]);
            if (made.toCaseFolded() != normalized || round >= 16)
                break;
        }
    }
    cache.insert(cache_key, made);
    return in_case(made, case_style(token));
}

QString SurrogateGenerator::_name(QStringView original, bool family)
{
    // Each run of letters is a name part with a surrogate of its own, so "MARY ANN" and a later "Ann" in a
    // note get the same "Ann"; spaces, hyphens and apostrophes between the parts stay.
    QString out;
    // Only a hint: a made-up name can be longer than the word it replaces.
    out.reserve(original.size() + 8);
    qsizetype i = 0;
    while (i < original.size()) {
        if (!original[i].isLetter()) {
            out += original[i];
            ++i;
            continue;
        }
        qsizetype end = i;
        // Combining marks belong to the word. An accent stored as its own character would
        // otherwise end the run and be left standing behind the surrogate.
        while (end < original.size() && (original[end].isLetter() || original[end].isMark()))
            ++end;
        out += _name_token(original.sliced(i, end - i), family);
        i = end;
    }
    return out;
}

// The cache is keyed on the exact original, since the result repeats its case and surrounding
// whitespace. The drawing uses the normalized core, so variants still agree character by
// character.
QString SurrogateGenerator::identifier(QStringView original)
{
    // The same identifier turns up in many messages of a file: drawn once, then looked up.
    const auto hit = identifiers.constFind(original.toString());
    if (hit != identifiers.cend())
        return *hit;
    const QStringView core = trimmed_view(original);
    const QString made = keep_surrounding(original, core, _classes(u"id", core, normalized_original(core)));
    // A full cache costs time, not consistency: a value that is not stored is drawn again with the
    // same result.
    if (identifiers.size() < MAX_CACHED)
        identifiers.insert(original.toString(), made);
    return made;
}

QString SurrogateGenerator::telephone(QStringView original)
{
    const auto hit = telephones.constFind(original.toString());
    if (hit != telephones.cend())
        return *hit;
    // Keyed on the digits alone, so the same number written another way gets the same fresh digits.
    QString digits;
    // "(555) 010-1234" and "555-010-1234" both give "5550101234". A country code counts as digits,
    // so a number written with one is a different original.
    for (QChar c : original) {
        if (is_ascii_digit(c))
            digits += c;
    }
    const QString fresh = _classes(u"tel", digits, digits);
    QString out = original.toString();
    qsizetype next = 0;
    for (qsizetype i = 0; i < out.size(); ++i) {
        // fresh holds one digit for each ASCII digit of the original, so next cannot run past its
        // end. Everything else, letters included, stays.
        if (is_ascii_digit(out[i]))
            out[i] = fresh[next++];
    }
    if (telephones.size() < MAX_CACHED)
        telephones.insert(original.toString(), out);
    return out;
}

QString SurrogateGenerator::email(QStringView original)
{
    // The local part and every label of the domain but the last change their letters and digits; the
    // top-level domain, "@" and the dots stay.
    const QStringView core = trimmed_view(original);
    const qsizetype last_dot = core.lastIndexOf(u'.');
    const qsizetype at = core.indexOf(u'@');
    const qsizetype kept_from = (last_dot > at && at >= 0) ? last_dot : core.size();
    QString changed = _classes(u"mail", core.left(kept_from), normalized_original(core));
    return keep_surrounding(original, core, changed + core.sliced(kept_from).toString());
}

// Splits the line into runs of digits, words and single other characters. In "12 Oak St" the 12
// gets new digits, "Oak" a family surrogate and "St" stays. A surname used as a street name
// therefore gets the same surrogate as the surname itself.
QString SurrogateGenerator::street(QStringView original)
{
    const QString normalized = normalized_original(original);
    QString out;
    qsizetype i = 0;
    while (i < original.size()) {
        const QChar c = original[i];
        qsizetype end = i + 1;
        if (is_ascii_digit(c)) {
            while (end < original.size() && is_ascii_digit(original[end]))
                ++end;
            // Keyed on the whole line, not on the number alone, so house number 12 gets unrelated
            // digits in different streets.
            out += _classes(u"street-number", original.sliced(i, end - i), normalized);
        } else if (c.isLetter()) {
            while (end < original.size() && (original[end].isLetter() || original[end].isMark()))
                ++end;
            const QStringView word = original.sliced(i, end - i);
            // Whole words are compared, so "Stone" is not taken for "st".
            const QString folded = word.toString().toCaseFolded();
            bool kept = false;
            for (const char16_t* street_word : STREET_WORDS)
                kept = kept || folded == QStringView(street_word);
            out += kept ? word.toString() : _name_token(word, true);
        } else {
            out += c;
        }
        i = end;
    }
    return out;
}

QString SurrogateGenerator::city(QStringView original)
{
    const QStringView core = trimmed_view(original);
    // An empty component must stay empty; the loop below would put a city where there was none.
    if (core.isEmpty())
        return original.toString();
    const QString normalized = normalized_original(core);
    QString made;
    for (int round = 0;; ++round) {
        // The whole name becomes one word, whatever number of words it had. With n = 0x1A the head
        // is 10 and the tail 1, "Fumvale".
        const quint32 n = number_of(_stream(u"city", normalized, 4, round));
        made = QString::fromUtf16(FAMILY_HEADS[n % 16]) + QString::fromUtf16(CITY_TAILS[(n >> 4) % 8]);
        if (made.toCaseFolded() != normalized || round >= 16)
            break;
    }
    return keep_surrounding(original, core, in_case(made, case_style(core)));
}

QString SurrogateGenerator::postal_code(QStringView original)
{
    // The first three digits stay (the area), every later digit becomes 0, letters become X.
    QString out = original.toString();
    // Counts digits, not positions: "12345-6789" becomes "12300-0000", and "K1A 0B1" becomes "X1X
    // 0X1" because it has only three digits.
    int digits = 0;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (is_ascii_digit(out[i])) {
            if (++digits > 3)
                out[i] = u'0';
        } else if (out[i].isLetter()) {
            out[i] = out[i].isLower() ? u'x' : u'X';
        }
    }
    return out;
}

// From -365 to -1, never 0, so a shifted date always moves into the past: n = 364 gives -365 and n
// = 365 gives -1. The key is normalized, so the case of a patient's identifier does not change the
// offset.
int SurrogateGenerator::date_offset(QStringView patient_key)
{
    const quint32 n = number_of(_stream(u"date-offset", normalized_original(patient_key), 4, 0));
    return -int(1 + n % 365);
}

namespace {

struct DateParts
{
    QDate date;
    int precision = 0; // 4, 6 or 8 digits of date
    // Where the date digits stop; the time, fraction and zone from here on are copied unchanged.
    qsizetype date_end = 0;
};

// The whole value must fit the form, or nothing is returned. The caller removes surrounding
// whitespace first.
std::optional<DateParts> date_parts(QStringView value)
{
    // YYYY[MM[DD[HHMM[SS[.S...]]]]][+/-ZZZZ]: digits, an optional fraction, an optional zone.
    qsizetype digits = 0;
    while (digits < value.size() && is_ascii_digit(value[digits]))
        ++digits;
    if (digits != 4 && digits != 6 && digits != 8 && digits != 10 && digits != 12 && digits != 14)
        return std::nullopt;
    qsizetype i = digits;
    if (i < value.size() && value[i] == u'.') {
        // A fraction may only follow seconds, which takes all 14 digits.
        if (digits != 14)
            return std::nullopt;
        qsizetype fraction = 0;
        while (i + 1 + fraction < value.size() && is_ascii_digit(value[i + 1 + fraction]))
            ++fraction;
        if (fraction < 1 || fraction > 4)
            return std::nullopt;
        i += 1 + fraction;
    }
    if (i < value.size() && (value[i] == u'+' || value[i] == u'-')) {
        qsizetype zone = 0;
        while (i + 1 + zone < value.size() && is_ascii_digit(value[i + 1 + zone]))
            ++zone;
        if (zone != 4)
            return std::nullopt;
        i += 5;
    }
    if (i != value.size())
        return std::nullopt;
    const int year = value.left(4).toInt();
    // Missing parts are set to the middle of the period, 1 July or the 15th, so that a shift
    // changes the year or month only when it is large enough. "2020" moved by -100 days is in
    // March 2020 and stays "2020"; by -200 it is in December 2019 and becomes "2019".
    const int month = digits >= 6 ? value.sliced(4, 2).toInt() : 7;
    const int day = digits >= 8 ? value.sliced(6, 2).toInt() : (digits >= 6 ? 15 : 1);
    DateParts parts{QDate(year, month, day), int(std::min<qsizetype>(digits, 8)), std::min<qsizetype>(digits, 8)};
    if (!parts.date.isValid())
        return std::nullopt;
    // The time is never moved, only checked, so that a long number which merely starts like a date
    // is not taken for one.
    if (digits >= 10) {
        const int hour = value.sliced(8, 2).toInt();
        const int minute = digits >= 12 ? value.sliced(10, 2).toInt() : 0;
        const int second = digits >= 14 ? value.sliced(12, 2).toInt() : 0;
        if (hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
    }
    return parts;
}

QString with_date(QStringView value, const DateParts& parts, QDate moved)
{
    if (moved.year() < 1000 || moved.year() > 9999)
        return QString(); // outside what four digits hold: the caller treats the value as an identifier
    // Four pairs of digits: 14 December 2019 is 20, 19, 12, 14. The loop stops at the precision of
    // the original, after two pairs for a year alone. The copy from date_end then fills the rest,
    // so no character of the uninitialised string is left unset.
    const int numbers[] = {moved.year() / 100, moved.year() % 100, moved.month(), moved.day()};
    QString out(value.size(), Qt::Uninitialized);
    for (int pair = 0; pair < 4; ++pair) {
        out[2 * pair] = QChar(u'0' + numbers[pair] / 10);
        out[2 * pair + 1] = QChar(u'0' + numbers[pair] % 10);
        if (2 * pair + 2 >= parts.precision)
            break;
    }
    for (qsizetype i = parts.date_end; i < value.size(); ++i)
        out[i] = value[i];
    return out;
}

} // namespace

// Trims the value itself, unlike the two shift methods. An incomplete date gives the middle of its
// period.
std::optional<QDate> SurrogateGenerator::date_of(QStringView value)
{
    const auto parts = date_parts(trimmed_view(value));
    if (!parts)
        return std::nullopt;
    return parts->date;
}

std::optional<QString> SurrogateGenerator::shift_date(QStringView value, int days)
{
    const auto parts = date_parts(value);
    if (!parts)
        return std::nullopt;
    QString out = with_date(value, *parts, parts->date.addDays(days));
    // Empty only when the year left the range of with_date, as a value that parsed has at least
    // four characters.
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

// The reference moves by the same days as the birth date, so the age between them is kept. Born
// 19200310 with reference 20200601 and -10 days: the dates move to 1920-02-29 and 2020-05-22, and
// the birth date is raised to 19300522, exactly 90 years before. Without a reference there is only
// the shift.
std::optional<QString> SurrogateGenerator::shift_birth_date(QStringView value, int days,
                                                             std::optional<QDate> reference)
{
    const auto parts = date_parts(value);
    if (!parts)
        return std::nullopt;
    QDate moved = parts->date.addDays(days);
    if (reference) {
        const QDate moved_reference = reference->addDays(days);
        QDate ninety = moved_reference.addYears(-90);
        if (moved < ninety)
            moved = ninety; // older than 89: everyone over 89 is 90
    }
    QString out = with_date(value, *parts, moved);
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

QString SurrogateGenerator::surrogate(SurrogateRole role, QStringView original, int offset_days)
{
    switch (role) {
    case SurrogateRole::family_name: return family_name(original);
    case SurrogateRole::given_name: return given_name(original);
    case SurrogateRole::identifier: return identifier(original);
    // There is no reference date here, so a birth date gets the plain shift; the grouping of ages
    // over 89 is done only by shift_birth_date.
    case SurrogateRole::birth_date:
    case SurrogateRole::date_time: {
        const QStringView core = trimmed_view(original);
        if (const auto moved = shift_date(core, offset_days))
            return keep_surrounding(original, core, *moved);
        // Text that is no date, or whose year leaves the range, still gets replaced, character by
        // character.
        return identifier(original);
    }
    case SurrogateRole::street: return street(original);
    case SurrogateRole::city: return city(original);
    case SurrogateRole::postal_code: return postal_code(original);
    case SurrogateRole::telephone: return telephone(original);
    case SurrogateRole::email: return email(original);
    }
    return original.toString();
}
