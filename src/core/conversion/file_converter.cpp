#include "core/conversion/file_converter.h"

#include "core/conversion/conversion_error.h"
#include "core/message/text_file.h"

using namespace Qt::StringLiterals;

FileConverter::FileConverter(ConverterOptions converter_options)
    : options(converter_options)
{
}

std::vector<SegmentRecord> FileConverter::read_segments(const QString& input_path) const
{
    return parser.parse_message(read_text_file(input_path));
}

void FileConverter::_write_import(const ImportResult& result, const QString& output_path,
                                  const WriteOptions& write) const
{
    if (!result.has_message)
        throw ConversionError(result.text);
    write_text_file(output_path, result.text, write);
}

void FileConverter::excel_to_hl7(const QString& input_path, const QString& output_path,
                                 const WriteOptions& write) const
{
    _write_import(excel_to_hl7_string(input_path), output_path, write);
}

void FileConverter::csv_to_hl7(const QString& input_path, const QString& output_path, const WriteOptions& write) const
{
    _write_import(csv_to_hl7_string(input_path), output_path, write);
}

void FileConverter::json_to_hl7(const QString& input_path, const QString& output_path,
                                const WriteOptions& write) const
{
    _write_import(json_to_hl7_string(input_path), output_path, write);
}

void FileConverter::xml_to_hl7(const QString& input_path, const QString& output_path, const WriteOptions& write) const
{
    _write_import(xml_to_hl7_string(input_path), output_path, write);
}

QString FileConverter::convert_string(const QString& identifier, const QString& input_path) const
{
    const auto imported = [](const ImportResult& result) {
        if (!result.has_message)
            throw ConversionError(result.text);
        return result.text;
    };
    if (identifier == u"hl7_to_excel")
        return hl7_to_excel_string(input_path);
    if (identifier == u"hl7_to_csv")
        return hl7_to_csv_string(input_path);
    if (identifier == u"hl7_to_json")
        return hl7_to_json_string(input_path);
    if (identifier == u"hl7_to_xml")
        return hl7_to_xml_string(input_path);
    if (identifier == u"hl7_to_pdf")
        return hl7_to_pdf_string(input_path);
    if (identifier == u"excel_to_hl7")
        return imported(excel_to_hl7_string(input_path));
    if (identifier == u"csv_to_hl7")
        return imported(csv_to_hl7_string(input_path));
    if (identifier == u"json_to_hl7")
        return imported(json_to_hl7_string(input_path));
    if (identifier == u"xml_to_hl7")
        return imported(xml_to_hl7_string(input_path));
    throw ConversionError(u"Unknown conversion: %1"_s.arg(identifier));
}

void FileConverter::convert_file(const QString& identifier, const QString& input_path, const QString& output_path,
                                 const WriteOptions& write) const
{
    if (identifier == u"hl7_to_excel")
        return hl7_to_excel(input_path, output_path, write);
    if (identifier == u"hl7_to_csv")
        return hl7_to_csv(input_path, output_path, write);
    if (identifier == u"hl7_to_json")
        return hl7_to_json(input_path, output_path, write);
    if (identifier == u"hl7_to_xml")
        return hl7_to_xml(input_path, output_path, write);
    if (identifier == u"hl7_to_pdf")
        return hl7_to_pdf(input_path, output_path, write);
    if (identifier == u"excel_to_hl7")
        return excel_to_hl7(input_path, output_path, write);
    if (identifier == u"csv_to_hl7")
        return csv_to_hl7(input_path, output_path, write);
    if (identifier == u"json_to_hl7")
        return json_to_hl7(input_path, output_path, write);
    if (identifier == u"xml_to_hl7")
        return xml_to_hl7(input_path, output_path, write);
    throw ConversionError(u"Unknown conversion: %1"_s.arg(identifier));
}
