// JSON, XML and CSV exports.
#include "core/conversion_error.h"
#include "core/file_converter.h"

using namespace Qt::StringLiterals;

namespace {

// Being [[noreturn]] lets the string-returning exports below end without a return statement.
[[noreturn]] void not_available(const char* what)
{
    throw ConversionError(u"The %1 export is not available yet"_s.arg(QLatin1StringView(what)));
}

} // namespace

// All six exports throw before they look at an argument, so a caller gets a ConversionError naming
// the format and no output file is begun.
QString FileConverter::hl7_to_csv_string(const QString&) const { not_available("CSV"); }
QString FileConverter::hl7_to_json_string(const QString&) const { not_available("JSON"); }
QString FileConverter::hl7_to_xml_string(const QString&) const { not_available("XML"); }
void FileConverter::hl7_to_csv(const QString&, const QString&, const WriteOptions&) const { not_available("CSV"); }
void FileConverter::hl7_to_json(const QString&, const QString&, const WriteOptions&) const { not_available("JSON"); }
void FileConverter::hl7_to_xml(const QString&, const QString&, const WriteOptions&) const { not_available("XML"); }
