// Workbook and PDF exports.
#include "core/conversion_error.h"
#include "core/file_converter.h"

using namespace Qt::StringLiterals;

namespace {

// Throws on every call, and being marked noreturn it lets the QString functions below end without
// a return statement. Their arguments are unused, so nothing is written before the ConversionError
// reaches the caller.
[[noreturn]] void not_available(const char* what)
{
    throw ConversionError(u"The %1 export is not available yet"_s.arg(QLatin1StringView(what)));
}

} // namespace

QString FileConverter::hl7_to_excel_string(const QString&) const { not_available("Excel"); }
QString FileConverter::hl7_to_pdf_string(const QString&) const { not_available("PDF"); }
void FileConverter::hl7_to_excel(const QString&, const QString&, const WriteOptions&) const { not_available("Excel"); }
void FileConverter::hl7_to_pdf(const QString&, const QString&, const WriteOptions&) const { not_available("PDF"); }
