/*
 * Appends one CSV value: a first pass decides whether it needs quoting and counts its quotes, and
 * a second, run only when there are quotes to double, copies it piece by piece.
 */
#include "core/conversion/csv_writer.h"

void append_csv_value(QString& out, QStringView value)
{
    bool quote = false;
    qsizetype quotes = 0;
    for (QChar ch : value) {
        const char16_t c = ch.unicode();
        if (c == u',' || c == u'\r' || c == u'\n') {
            quote = true;
        } else if (c == u'"') {
            quote = true;
            ++quotes;
        }
    }
    if (!quote) {
        out += value;
        return;
    }
    out += u'"';
    if (quotes == 0) {
        out += value;
    } else {
        // For a"b the quote at 1 sends a" and one more quote, from becomes 2, and the tail b
        // follows after the loop.
        qsizetype from = 0;
        for (qsizetype i = 0; i < value.size(); ++i) {
            if (value[i] == u'"') {
                out += value.sliced(from, i + 1 - from); // the quote itself, then once more
                out += u'"';
                from = i + 1;
            }
        }
        out += value.sliced(from);
    }
    out += u'"';
}
