// The workbook functions, which run in the module tolvane-workbook with libxlsxwriter and libzip
// (program_modules.h): each loads the module on its first call and calls its own there.
#include "core/conversion/program_modules.h"
#include "core/conversion/workbook_module.h"
#include "core/conversion/workbook_writer.h"
#include "core/conversion/xlsx_reader.h"

using namespace Qt::StringLiterals;

namespace {

// The cast to Function is checked by nothing, neither the compiler nor the lookup by name. The
// alias given at a call must therefore match the signature that the module's entry really has; a
// mismatch still compiles and is undefined behaviour once the pointer is called.
template <typename Function>
Function workbook_function(const char* entry, const QString& failure)
{
    return reinterpret_cast<Function>(module_function(WORKBOOK_MODULE_FILE, entry, failure));
}

} // namespace

void write_workbook(const std::vector<SegmentRecord>& records, const QString& path, const QString& target)
{
    // Initialised on the first call only, and thread-safe as local statics are. If the lookup
    // throws, the variable stays uninitialised and the next call tries again.
    static const auto function = workbook_function<WriteWorkbook>("tolvane_write_workbook",
                                                                 u"Cannot write the workbook"_s);
    function(records, path, target);
}

QStringList workbook_cut_cells(const std::vector<SegmentRecord>& records)
{
    static const auto function = workbook_function<WorkbookCutCells>("tolvane_workbook_cut_cells",
                                                                    u"Cannot build the workbook"_s);
    // The exported function returns void, so the list is created empty on this side and filled
    // through the reference.
    QStringList cells;
    function(records, cells);
    return cells;
}

QString workbook_cut_warning(const QStringList& cells)
{
    static const auto function = workbook_function<WorkbookCutWarning>("tolvane_workbook_cut_warning",
                                                                      u"Cannot build the workbook"_s);
    QString warning;
    function(cells, warning);
    return warning;
}

QString cell_reference(qsizetype column, qint64 row_number)
{
    static const auto function = workbook_function<CellReference>("tolvane_cell_reference",
                                                                 u"Cannot read the workbook"_s);
    QString reference;
    function(column, row_number, reference);
    return reference;
}

void XlsxReader::read_first_sheet(const QString& path, const WorkbookRowHandler& on_row)
{
    // The static belongs to this function alone: each wrapper looks up its own entry on first use,
    // and none depends on another having been called before.
    static const auto function = workbook_function<ReadFirstSheet>("tolvane_read_first_sheet",
                                                                  u"Cannot read the workbook"_s);
    function(path, on_row);
}
