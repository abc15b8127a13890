#pragma once

#include "core/deid/phi_map.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QMessageAuthenticationCode>
#include <QString>
#include <QStringView>

#include <optional>

// Made-up values that stand for a person's identifiers. Each is derived from the original with a keyed
// hash (HMAC-SHA256), so within one key the same original, whatever its case and surrounding whitespace,
// always gets the same surrogate, and without the key it cannot be found from the surrogate. Nothing is
// stored but the key. Every surrogate keeps the form of its original: its length and character classes
// for identifiers and telephone numbers, its precision and layout for dates, the case of names.
class SurrogateGenerator
{
public:
    static constexpr qsizetype MIN_KEY_BYTES = 32;

    explicit SurrogateGenerator(QByteArray key);
    // A fresh key from the system's random source.
    static QByteArray random_key();

    // The surrogate of one leaf value by its role; dates move by offset_days. A date that is not an HL7
    // date is treated as an identifier, so no digit of it survives.
    QString surrogate(SurrogateRole role, QStringView original, int offset_days);

    QString family_name(QStringView original) { return _name(original, true); }
    QString given_name(QStringView original) { return _name(original, false); }
    QString identifier(QStringView original);
    QString telephone(QStringView original);
    QString email(QStringView original);
    QString street(QStringView original);
    QString city(QStringView original);
    static QString postal_code(QStringView original);

    // The number of days (between -365 and -1) by which every date of one patient moves.
    int date_offset(QStringView patient_key);
    // An HL7 date or date/time (YYYY[MM[DD[HH[MM[SS[.S[S[S[S]]]]]]]]][+/-ZZZZ]) moved by days, keeping its
    // precision, time and zone; nothing when the value is not one.
    static std::optional<QString> shift_date(QStringView value, int days);
    // A date of birth moved like any date; when it would make the person older than 89 on the reference
    // date (the message's own time, moved the same way), it is set to make them 90.
    static std::optional<QString> shift_birth_date(QStringView value, int days, std::optional<QDate> reference);
    static std::optional<QDate> date_of(QStringView value);

private:
    QString _name(QStringView original, bool family);
    QString _name_token(QStringView token, bool family);
    QByteArray _stream(QStringView tag, QStringView normalized, qsizetype bytes, int round) const;
    QString _classes(QStringView tag, QStringView original, QStringView normalized);

    static constexpr qsizetype MAX_CACHED = 1 << 20; // entries of each cache, for speed only

    QByteArray key;
    mutable QMessageAuthenticationCode mac;
    QHash<QString, QString> cache;       // name parts: tag + normalised original -> surrogate
    QHash<QString, QString> identifiers; // original as written -> surrogate
    QHash<QString, QString> telephones;
};

// The text with surrounding whitespace and case set aside, as originals are compared.
QString normalized_original(QStringView text);
