#pragma once

#include <QString>

#include <vector>

// Our own RFC 4180 reader: values separated by commas, optionally enclosed in double quotes with a doubled
// quote standing for one; records end at CR LF, LF or a lone CR; inside quotes every character, line ends
// included, stays as it is. Lines that are empty or white space only, outside quotes, are skipped.
// Malformed input throws ConversionError naming the line.

struct CsvRecord
{
    std::vector<QString> values;
    qsizetype line = 0; // 1-based line of the file on which the record starts
};

class CsvReader
{
public:
    // A record with more values than this is refused rather than held.
    static constexpr qsizetype MAX_COLUMNS = 16384;

    // The whole file, strictly UTF-8 (a bad byte is an error naming its offset and line), with a leading
    // byte-order mark dropped: spreadsheet programs write one before the first column name.
    static QString read_file(const QString& path);

    explicit CsvReader(QString text);

    // The next record that is not a skipped blank line; false at the end of the text.
    bool next(CsvRecord& record);

private:
    QString text;
    qsizetype pos = 0;
    qsizetype line = 1;

    void _read_record(CsvRecord& record);
    qsizetype _line_end_length(qsizetype at) const;
};
