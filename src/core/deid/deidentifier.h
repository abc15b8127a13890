#pragma once

#include "core/deid/surrogates.h"
#include "core/fields/field_engine.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>

#include <vector>

// What a run replaced, never what it replaced it from: the number of values of each field path, in the
// order first met, and the originals found again elsewhere in their message.
struct DeidentificationReport
{
    struct PathCount
    {
        QString path; // e.g. "PID-5"
        qsizetype replaced = 0;
    };

    int files = 0;
    int messages = 0;
    qsizetype values = 0;   // leaf values replaced in the mapped fields
    qsizetype residues = 0; // originals replaced where they were found again (notes, free text, any field)
    std::vector<PathCount> paths;
};

// Replaces the identifiers of people in messages by surrogates of the same form, keeping every other
// character: the same lines, segments, fields, repetitions, delimiters and line ends. One object is one
// run: the same original gets the same surrogate in every message and file it reads. Every date of one
// patient (the first identifier of PID-3, else PID-2, else the name) moves by the same number of days.
class Deidentifier
{
public:
    explicit Deidentifier(QByteArray key);

    // Text of an editor or a file already decoded, with any number of messages.
    QString deidentify_text(QStringView text);
    // A file's bytes, which must be UTF-8; the result is UTF-8. Invalid bytes throw ConversionError naming
    // source and the byte offset, and nothing is returned. Large files are read in parts on several
    // threads; the result is the same as on one.
    QByteArray deidentify_utf8(const QByteArray& bytes, const QString& source);
    void count_file() { ++totals.report.files; }

    const DeidentificationReport& report() const { return totals.report; }

private:
    struct Tally
    {
        DeidentificationReport report;
        QHash<const PhiField*, std::size_t> places; // where each field's count is in report.paths

        void count(const PhiField* field);
        void add(const Tally& later); // the counts of a later part of the run
    };

    static QString _message(QStringView message, SurrogateGenerator& generator, Tally& tally);
    static QByteArray _part(const QByteArray& bytes, qsizetype start, qsizetype end,
                            const std::vector<MessageSpan>& messages, std::size_t first, std::size_t last,
                            SurrogateGenerator& generator, Tally& tally, qsizetype& error_offset);

    QByteArray key;
    SurrogateGenerator generator;
    Tally totals;
};
