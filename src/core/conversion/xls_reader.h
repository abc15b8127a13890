#pragma once

#include "core/conversion/xlsx_reader.h"

// A legacy .xls workbook (BIFF in an OLE container): the first worksheet, row by row, in the shape
// XlsxReader gives. A date or time cell gives its serial number, as in an .xlsx workbook. FreeXL does the
// reading, in the separate program tolvane-xls-reader beside this one, under memory and time limits, so a
// crafted file that crashes it or runs it away only ends that program; its end becomes the failure.
// Failures throw ConversionError.
class XlsReader
{
public:
    // The reader program, looked for in the folder of the running executable.
    static constexpr const char* READER_PROGRAM = "tolvane-xls-reader";
    // The address space the reader may take, and how long it may take, wall clock and processor time.
    static constexpr qint64 MEMORY_LIMIT = qint64(1) << 30;
    static constexpr int TIME_LIMIT_SECONDS = 60;

    static void read_first_sheet(const QString& path, const WorkbookRowHandler& on_row);
};
