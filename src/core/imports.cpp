// Imports to HL7 from workbooks, CSV, JSON and XML.
#include "core/file_converter.h"

using namespace Qt::StringLiterals;

// The parameter has no name because the body does not use it: no file is opened, and the caller
// gets a fixed text paired with false whatever it passes in.
ImportResult FileConverter::excel_to_hl7_string(const QString&) const
{
    return {u"The Excel import is not available yet"_s, false};
}

ImportResult FileConverter::csv_to_hl7_string(const QString&) const
{
    return {u"The CSV import is not available yet"_s, false};
}

ImportResult FileConverter::json_to_hl7_string(const QString&) const
{
    return {u"The JSON import is not available yet"_s, false};
}

ImportResult FileConverter::xml_to_hl7_string(const QString&) const
{
    return {u"The XML import is not available yet"_s, false};
}
