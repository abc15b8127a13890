/*
 * Turns a CSV file into records. read_file decodes the bytes into the text that the constructor
 * takes; next is then called until it returns false, reading one record at a time through
 * _read_record and dropping blank lines. pos and line move through the text together: whatever
 * consumes a line end must also count it, or the line numbers in records and errors drift.
 */
#include "core/conversion/csv_reader.h"

#include "core/conversion/conversion_error.h"
#include "core/message/hl7_parser.h"
#include "core/message/text_file.h"

using namespace Qt::StringLiterals;

namespace {

// 1-based line of a byte offset, counting CR LF, lone CR and lone LF as one line end each.
qsizetype line_of_offset(const QByteArray& bytes, qsizetype offset)
{
    qsizetype line = 1;
    for (qsizetype i = 0; i < offset; ++i) {
        // In CR LF only the LF counts, so the pair adds one.
        if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')))
            ++line;
    }
    return line;
}

} // namespace

QString CsvReader::read_file(const QString& path)
{
    const QByteArray bytes = read_binary_file(path);
    QString text;
    qsizetype offset = -1;
    if (!decode_utf8_strict(bytes, text, offset)) {
        const QString byte = u"%1"_s.arg(uchar(bytes.at(offset)), 2, 16, QChar(u'0')).toUpper();
        throw ConversionError(u"the file is not valid UTF-8: byte 0x%1 at byte offset %2 (line %3) does not belong "
                              "to a UTF-8 sequence"_s.arg(byte, QString::number(offset),
                                                          QString::number(line_of_offset(bytes, offset))));
    }
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

CsvReader::CsvReader(QString csv_text)
    : text(std::move(csv_text))
{
}

qsizetype CsvReader::_line_end_length(qsizetype at) const
{
    if (at >= text.size())
        return 0;
    if (text[at] == u'\n')
        return 1;
    if (text[at] == u'\r')
        return at + 1 < text.size() && text[at + 1] == u'\n' ? 2 : 1;
    return 0;
}

// After false, record may still hold a skipped blank line, so its contents count only after true.
bool CsvReader::next(CsvRecord& record)
{
    while (pos < text.size()) {
        const qsizetype start = pos;
        _read_record(record);
        // A line that is empty or white space only, outside quotes, is no record.
        const bool quoted_start = text[start] == u'"';
        // A line holding just "" is kept, as a record with one empty value.
        if (record.values.size() == 1 && !quoted_start && is_blank(record.values[0]))
            continue;
        return true;
    }
    return false;
}

void CsvReader::_read_record(CsvRecord& record)
{
    record.values.clear();
    record.line = line;
    const QChar* data = text.constData();
    const qsizetype size = text.size();
    for (;;) {
        // Tested before each value is read: 16384 values pass, one more throws.
        if (qsizetype(record.values.size()) >= MAX_COLUMNS)
            throw ConversionError(u"line %1 has more than %2 values"_s.arg(record.line).arg(MAX_COLUMNS));
        if (pos < size && data[pos] == u'"') {
            const qsizetype opened_on = line;
            ++pos;
            QString value;
            for (;;) {
                const qsizetype quote = text.indexOf(u'"', pos);
                if (quote < 0)
                    throw ConversionError(u"line %1: the quoted value that begins there is never closed"_s.arg(opened_on));
                const QStringView piece(data + pos, quote - pos);
                for (qsizetype i = 0; i < piece.size(); ++i) {
                    // A CR at the end of the piece is followed by a quote, so it is a lone one and
                    // counts.
                    if (piece[i] == u'\n' || (piece[i] == u'\r' && (i + 1 >= piece.size() || piece[i + 1] != u'\n')))
                        ++line;
                }
                value += piece;
                pos = quote + 1;
                // For "a""b" the first piece is a, then the pair adds one quote and is passed, and
                // the next piece b completes a"b.
                if (pos < size && data[pos] == u'"') {
                    value += u'"';
                    ++pos;
                    continue;
                }
                break;
            }
            record.values.push_back(std::move(value));
            if (pos < size && data[pos] != u',' && _line_end_length(pos) == 0)
                throw ConversionError(u"line %1: a value in quotes is followed by text before the next comma"_s
                                          .arg(line));
        } else {
            const qsizetype begin = pos;
            while (pos < size && data[pos] != u',' && data[pos] != u'\n' && data[pos] != u'\r')
                ++pos;
            record.values.push_back(text.mid(begin, pos - begin));
        }
        // A comma promises another value, so a, at the end of the text gives a and an empty value.
        if (pos < size && data[pos] == u',') {
            ++pos;
            continue;
        }
        // Both branches leave pos at a comma, a line end or the end of the text, so here the
        // length is 0 only at the end.
        const qsizetype end_length = _line_end_length(pos);
        pos += end_length;
        if (end_length > 0)
            ++line;
        return;
    }
}
