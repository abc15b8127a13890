/*
 * Offers the conversions as methods of one object, which hands the parser and the options it holds
 * to the export functions. The named methods forward to one export or import each. convert_string
 * and convert_file instead take a catalogue entry, or an identifier that _conversion resolves
 * first, and call the operation stored in the entry. The imports use neither the parser nor the
 * options, so the options given to the constructor do not change their result.
 */
#include "core/conversion/file_converter.h"

#include "core/conversion/conversion_error.h"
#include "core/conversion/document_export.h"
#include "core/conversion/workbook_writer.h"
#include "core/message/message_file.h"
#include "core/message/text_file.h"

using namespace Qt::StringLiterals;

FileConverter::FileConverter(ConverterOptions converter_options)
    : options(converter_options)
{
}

std::vector<SegmentRecord> FileConverter::read_segments(const QString& input_path) const
{
    return parser.parse_message(read_message_file(input_path));
}

// The string is a one-line summary, yet the workbook is first built in a temporary file, so this
// can fail for want of temporary space too.
QString FileConverter::hl7_to_excel_string(const QString& input_path) const
{
    return hl7_to_excel_text(parser, options, input_path);
}

QString FileConverter::hl7_to_csv_string(const QString& input_path) const
{
    return hl7_to_csv_text(parser, options, input_path);
}

QString FileConverter::hl7_to_json_string(const QString& input_path) const
{
    return hl7_to_json_text(parser, options, input_path);
}

QString FileConverter::hl7_to_xml_string(const QString& input_path) const
{
    return hl7_to_xml_text(parser, options, input_path);
}

// Reads the message and counts its segments; no PDF is drawn, so success here does not show that
// hl7_to_pdf will succeed.
QString FileConverter::hl7_to_pdf_string(const QString& input_path) const
{
    return hl7_to_pdf_text(parser, options, input_path);
}

void FileConverter::hl7_to_excel(const QString& input_path, const QString& output_path,
                                 const WriteOptions& write) const
{
    hl7_to_excel_file(parser, options, input_path, output_path, write);
}

void FileConverter::hl7_to_csv(const QString& input_path, const QString& output_path, const WriteOptions& write) const
{
    hl7_to_csv_file(parser, options, input_path, output_path, write);
}

void FileConverter::hl7_to_json(const QString& input_path, const QString& output_path,
                                const WriteOptions& write) const
{
    hl7_to_json_file(parser, options, input_path, output_path, write);
}

void FileConverter::hl7_to_xml(const QString& input_path, const QString& output_path, const WriteOptions& write) const
{
    hl7_to_xml_file(parser, options, input_path, output_path, write);
}

// The report writer reads and parses the input on its own, so neither the parser nor the options
// held here affect the PDF.
void FileConverter::hl7_to_pdf(const QString& input_path, const QString& output_path, const WriteOptions& write) const
{
    hl7_to_pdf_file(parser, options, input_path, output_path, write);
}

// Gives the whole ImportResult, where excel_to_hl7 passes the same result through imported_message
// and writes only the message.
ImportResult FileConverter::excel_to_hl7_string(const QString& input_path) const
{
    return excel_to_hl7_text(input_path);
}

ImportResult FileConverter::csv_to_hl7_string(const QString& input_path) const
{
    return csv_to_hl7_text(input_path);
}

ImportResult FileConverter::json_to_hl7_string(const QString& input_path) const
{
    return json_to_hl7_text(input_path);
}

ImportResult FileConverter::xml_to_hl7_string(const QString& input_path) const
{
    return xml_to_hl7_text(input_path);
}

void FileConverter::excel_to_hl7(const QString& input_path, const QString& output_path,
                                 const WriteOptions& write) const
{
    // The import and imported_message finish before write_text_file starts, so a throw from either
    // leaves the output untouched.
    write_text_file(output_path, imported_message(excel_to_hl7_text(input_path)), write);
}

void FileConverter::csv_to_hl7(const QString& input_path, const QString& output_path, const WriteOptions& write) const
{
    write_text_file(output_path, imported_message(csv_to_hl7_text(input_path)), write);
}

void FileConverter::json_to_hl7(const QString& input_path, const QString& output_path,
                                const WriteOptions& write) const
{
    write_text_file(output_path, imported_message(json_to_hl7_text(input_path)), write);
}

void FileConverter::xml_to_hl7(const QString& input_path, const QString& output_path, const WriteOptions& write) const
{
    write_text_file(output_path, imported_message(xml_to_hl7_text(input_path)), write);
}

// For an import this returns the message alone, where the method named for it returns the
// ImportResult.
QString FileConverter::convert_string(const ConversionType& conversion, const QString& input_path) const
{
    return conversion.text(parser, options, input_path);
}

void FileConverter::convert_file(const ConversionType& conversion, const QString& input_path,
                                 const QString& output_path, const WriteOptions& write) const
{
    // The entry's file pointer is called without a test, so an entry built outside the catalogue
    // must set it.
    conversion.file(parser, options, input_path, output_path, write);
}

QString FileConverter::convert_string(const QString& identifier, const QString& input_path) const
{
    return convert_string(_conversion(identifier), input_path);
}

// An unknown identifier throws before the input is read or the output touched.
void FileConverter::convert_file(const QString& identifier, const QString& input_path, const QString& output_path,
                                 const WriteOptions& write) const
{
    convert_file(_conversion(identifier), input_path, output_path, write);
}

// The reference leads into the catalogue, so it stays valid after the call. Callers need no null
// test, since an unknown identifier throws.
const ConversionType& FileConverter::_conversion(const QString& identifier)
{
    const ConversionType* conversion = conversion_by_identifier(identifier);
    if (!conversion)
        throw ConversionError(u"Unknown conversion: %1"_s.arg(identifier));
    return *conversion;
}

// Reads and parses the input anew, so the warning describes the file as it is at this call, not as
// an earlier hl7_to_excel found it.
QString FileConverter::hl7_to_excel_warning(const QString& input_path) const
{
    return workbook_cut_warning(workbook_cut_cells(read_segments(input_path)));
}
