/*
 * Resolves the PDF module's exported function and caches its pointer.
 */
#include "core/conversion/pdf_module.h"

#include "core/conversion/program_modules.h"

using namespace Qt::StringLiterals;

PdfReportWriter pdf_report_writer()
{
    // If the lookup throws, the static stays uninitialized and the next call retries.
    static const auto writer = reinterpret_cast<PdfReportWriter>(
        module_function(PDF_MODULE_FILE, PDF_MODULE_ENTRY, u"Cannot write the PDF report"_s));
    return writer;
}
