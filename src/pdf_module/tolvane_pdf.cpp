// The module tolvane-pdf: the PDF report and the libraries that draw it (cairo, Pango, fontconfig), loaded
// by the programs only when a report is written (core/conversion/pdf_module.h).
#include "core/conversion/pdf_module.h"
#include "core/conversion/pdf_report.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT void tolvane_write_pdf_report(const std::vector<SegmentRecord>& records,
                                                       const std::optional<QString>& message_type,
                                                       const std::optional<QString>& version, const QString& path,
                                                       const QString& target)
{
    write_pdf_report(records, message_type, version, path, target);
}

// The entry has the writer's type, checked here where both are seen.
[[maybe_unused]] static constexpr PdfReportWriter ENTRY_TYPE_CHECK = &tolvane_write_pdf_report;
