#pragma once

#include <QString>

#include <functional>
#include <vector>

// The first worksheet of a workbook, delivered row by row. Values are the text the file holds: a number
// as its stored text (a date as its serial number), a boolean as TRUE or FALSE, an error by its code, a
// formula by its cached value; cells are placed by their references, so a gap stays a gap.

enum class CellKind
{
    Missing,
    Text,
    Number,
    Date,
    Boolean,
    Error,
};

struct WorkbookCell
{
    CellKind kind = CellKind::Missing;
    QString text;
};

// row_number is the 1-based row of the sheet; cells[i] is column i (A = 0), missing cells filled in up to the
// last cell that holds a value. Only rows that hold at least one value are delivered.
using WorkbookRowHandler = std::function<void(qint64 row_number, const std::vector<WorkbookCell>& cells)>;

// "B7" for column 1 of row 7.
QString cell_reference(qsizetype column, qint64 row_number);

// An Office Open XML workbook (.xlsx) read on libzip and QXmlStreamReader. Parts are read by name from the
// archive, in memory and never extracted; the sheet is streamed. Any failure, a limit reached included,
// throws ConversionError naming the part and the place.
class XlsxReader
{
public:
    // Guards against archives built to exhaust memory or time: the total bytes inflated from every part
    // read, the entries an archive may list, and how far one part may inflate beyond its compressed size
    // (checked once it has given more than RATIO_CHECK_FLOOR bytes, so small parts are never refused).
    static constexpr qint64 MAX_UNCOMPRESSED_BYTES = qint64(1) << 30;
    static constexpr qint64 MAX_ENTRIES = 10000;
    static constexpr qint64 MAX_COMPRESSION_RATIO = 250;
    static constexpr qint64 RATIO_CHECK_FLOOR = qint64(4) << 20;
    // The largest sheet a spreadsheet program makes.
    static constexpr qsizetype MAX_COLUMNS = 16384;
    static constexpr qint64 MAX_ROWS = 1048576;

    static void read_first_sheet(const QString& path, const WorkbookRowHandler& on_row);
};
