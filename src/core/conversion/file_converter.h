#pragma once

#include "core/conversion/conversion_types.h"
#include "core/conversion/imports.h"
#include "core/conversion/text_export.h"
#include "core/message/hl7_parser.h"
#include "core/message/text_file.h"

#include <QString>

#include <vector>

// Performs the nine conversions, each as a text operation (the result as text) and as a file operation
// (the result written to output_path), with one parser and one set of options. Exports throw
// ConversionError when they cannot produce their output; imports never throw from their text operation,
// and their file operation throws with the sentence as its text when there is no message, writing nothing.
// Every file operation builds its whole result before it touches the output, which it then replaces
// atomically. The work itself is the engines' (text_export.h, document_export.h, imports.h); which engine
// does a conversion is the catalogue's (conversion_types.h).
class FileConverter
{
public:
    explicit FileConverter(ConverterOptions options = {});

    // The limits of the imports (imports.h).
    static constexpr int MAX_JSON_DEPTH = ::MAX_JSON_DEPTH;
    static constexpr qsizetype MAX_XML_DEPTH = ::MAX_XML_DEPTH;
    static constexpr int XML_ENTITY_EXPANSION_LIMIT = ::XML_ENTITY_EXPANSION_LIMIT;

    HL7Parser parser;

    // Exports
    QString hl7_to_excel_string(const QString& input_path) const;
    QString hl7_to_csv_string(const QString& input_path) const;
    QString hl7_to_json_string(const QString& input_path) const;
    QString hl7_to_xml_string(const QString& input_path) const;
    QString hl7_to_pdf_string(const QString& input_path) const;
    void hl7_to_excel(const QString& input_path, const QString& output_path, const WriteOptions& write = {}) const;
    void hl7_to_csv(const QString& input_path, const QString& output_path, const WriteOptions& write = {}) const;
    void hl7_to_json(const QString& input_path, const QString& output_path, const WriteOptions& write = {}) const;
    void hl7_to_xml(const QString& input_path, const QString& output_path, const WriteOptions& write = {}) const;
    void hl7_to_pdf(const QString& input_path, const QString& output_path, const WriteOptions& write = {}) const;

    // Imports
    ImportResult excel_to_hl7_string(const QString& input_path) const;
    ImportResult csv_to_hl7_string(const QString& input_path) const;
    ImportResult json_to_hl7_string(const QString& input_path) const;
    ImportResult xml_to_hl7_string(const QString& input_path) const;
    void excel_to_hl7(const QString& input_path, const QString& output_path, const WriteOptions& write = {}) const;
    void csv_to_hl7(const QString& input_path, const QString& output_path, const WriteOptions& write = {}) const;
    void json_to_hl7(const QString& input_path, const QString& output_path, const WriteOptions& write = {}) const;
    void xml_to_hl7(const QString& input_path, const QString& output_path, const WriteOptions& write = {}) const;

    // By catalogue entry or identifier, for the tabs, the workers and the command line. convert_string throws
    // ConversionError for a failed export and an import without a message (the sentence is the text); by
    // identifier, both throw it for an identifier outside the catalogue too.
    QString convert_string(const ConversionType& conversion, const QString& input_path) const;
    void convert_file(const ConversionType& conversion, const QString& input_path, const QString& output_path,
                      const WriteOptions& write = {}) const;
    QString convert_string(const QString& identifier, const QString& input_path) const;
    void convert_file(const QString& identifier, const QString& input_path, const QString& output_path,
                      const WriteOptions& write = {}) const;

    // The exports' first step: the file read as text and parsed.
    std::vector<SegmentRecord> read_segments(const QString& input_path) const;

    // What the workbook export of the file leaves out: the warning naming the cells whose text is cut to
    // what a cell holds, or empty text.
    QString hl7_to_excel_warning(const QString& input_path) const;

private:
    ConverterOptions options;

    static const ConversionType& _conversion(const QString& identifier);
};
