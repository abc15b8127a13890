// The module tolvane-workbook: the workbook writer and the .xlsx reader with the libraries they need
// (libxlsxwriter, libzip), loaded by the programs only when a workbook is written or read
// (core/conversion/program_modules.h).
#include "core/conversion/workbook_module.h"
#include "core/conversion/workbook_writer.h"
#include "core/conversion/xlsx_reader.h"

#include <QtGlobal>

#include <type_traits>

extern "C" {

Q_DECL_EXPORT void tolvane_write_workbook(const std::vector<SegmentRecord>& records, const QString& path,
                                          const QString& target)
{
    write_workbook(records, path, target);
}

Q_DECL_EXPORT void tolvane_workbook_cut_cells(const std::vector<SegmentRecord>& records, QStringList& cells)
{
    cells = workbook_cut_cells(records);
}

Q_DECL_EXPORT void tolvane_workbook_cut_warning(const QStringList& cells, QString& warning)
{
    warning = workbook_cut_warning(cells);
}

Q_DECL_EXPORT void tolvane_cell_reference(qsizetype column, qint64 row_number, QString& reference)
{
    reference = cell_reference(column, row_number);
}

Q_DECL_EXPORT void tolvane_read_first_sheet(const QString& path, const WorkbookRowHandler& on_row)
{
    XlsxReader::read_first_sheet(path, on_row);
}

} // extern "C"

// The entries have the types the programs call them by, checked here where both are seen.
static_assert(std::is_same_v<decltype(&tolvane_write_workbook), WriteWorkbook>);
static_assert(std::is_same_v<decltype(&tolvane_workbook_cut_cells), WorkbookCutCells>);
static_assert(std::is_same_v<decltype(&tolvane_workbook_cut_warning), WorkbookCutWarning>);
static_assert(std::is_same_v<decltype(&tolvane_cell_reference), CellReference>);
static_assert(std::is_same_v<decltype(&tolvane_read_first_sheet), ReadFirstSheet>);
