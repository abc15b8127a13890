#pragma once

#include "core/conversion/xlsx_reader.h"
#include "core/message/hl7_parser.h"

#include <QString>
#include <QStringList>

#include <vector>

// The module tolvane-workbook (program_modules.h): the workbook writer (workbook_writer.h) and the .xlsx
// reader (xlsx_reader.h) with libxlsxwriter and libzip. These are the functions it exports, results given
// back through the last argument.
inline constexpr const char* WORKBOOK_MODULE_FILE = "tolvane-workbook.so";

using WriteWorkbook = void (*)(const std::vector<SegmentRecord>& records, const QString& path, const QString& target);
using WorkbookCutCells = void (*)(const std::vector<SegmentRecord>& records, QStringList& cells);
using WorkbookCutWarning = void (*)(const QStringList& cells, QString& warning);
using CellReference = void (*)(qsizetype column, qint64 row_number, QString& reference);
using ReadFirstSheet = void (*)(const QString& path, const WorkbookRowHandler& on_row);
