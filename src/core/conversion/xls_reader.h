#pragma once

#include "core/conversion/xlsx_reader.h"

// A legacy .xls workbook (BIFF in an OLE container) read with FreeXL: the first worksheet, row by row, in
// the shape XlsxReader gives. A date or time cell gives its serial number, as in an .xlsx workbook.
// Failures throw ConversionError.
class XlsReader
{
public:
    static void read_first_sheet(const QString& path, const WorkbookRowHandler& on_row);
};
