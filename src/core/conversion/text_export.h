#pragma once

#include <QString>

class HL7Parser;
struct WriteOptions;

struct ConverterOptions
{
    bool pretty_print = true; // false: JSON and XML results are written compactly, on one line
};

// The JSON, XML and CSV exports of an HL7 file. The text operations return the result; the file operations
// build the whole result before they touch output_path, which they then replace atomically. Both throw
// ConversionError when the input cannot be read or the result cannot be built (a character XML does not
// allow, say). CSV has no compact form: it ignores the options.
QString hl7_to_json_text(const HL7Parser& parser, const ConverterOptions& options, const QString& input_path);
QString hl7_to_xml_text(const HL7Parser& parser, const ConverterOptions& options, const QString& input_path);
QString hl7_to_csv_text(const HL7Parser& parser, const ConverterOptions& options, const QString& input_path);
void hl7_to_json_file(const HL7Parser& parser, const ConverterOptions& options, const QString& input_path,
                      const QString& output_path, const WriteOptions& write);
void hl7_to_xml_file(const HL7Parser& parser, const ConverterOptions& options, const QString& input_path,
                     const QString& output_path, const WriteOptions& write);
void hl7_to_csv_file(const HL7Parser& parser, const ConverterOptions& options, const QString& input_path,
                     const QString& output_path, const WriteOptions& write);
