#pragma once

#include "core/message/hl7_parser.h"
#include "core/message/text_file.h"

#include <QString>

#include <vector>

struct ConverterOptions
{
    bool pretty_print = true; // false: JSON and XML results are written compactly, on one line
};

// What an import yields: the message, or the sentence that says why there is none.
struct ImportResult
{
    QString text;
    bool has_message = false;

    bool operator==(const ImportResult&) const = default;
};

// Performs the nine conversions, each as a text operation (the result as text) and as a file operation
// (the result written to output_path). Exports throw ConversionError when they cannot produce their
// output; imports never throw from their text operation, and their file operation throws with the
// sentence as its text when there is no message, writing nothing. Every file operation builds its whole
// result before it touches the output, which it then replaces atomically.
class FileConverter
{
public:
    explicit FileConverter(ConverterOptions options = {});

    // Limits of the imports: input past one is refused with the error sentence, naming the limit.
    // Arrays and objects nested deeper than this end the JSON import before the parser sees them.
    static constexpr int MAX_JSON_DEPTH = 512;
    // Elements nested deeper than this end the XML import; the import reads three levels.
    static constexpr qsizetype MAX_XML_DEPTH = 512;
    // The most characters one entity reference may expand to (the reader's own guard, kept explicit; a
    // document that declares entities is refused before any expansion in any case).
    static constexpr int XML_ENTITY_EXPANSION_LIMIT = 4096;

    HL7Parser parser;

    // Exports (text_export.cpp, document_export.cpp)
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

    // Imports (imports.cpp)
    ImportResult excel_to_hl7_string(const QString& input_path) const;
    ImportResult csv_to_hl7_string(const QString& input_path) const;
    ImportResult json_to_hl7_string(const QString& input_path) const;
    ImportResult xml_to_hl7_string(const QString& input_path) const;
    void excel_to_hl7(const QString& input_path, const QString& output_path, const WriteOptions& write = {}) const;
    void csv_to_hl7(const QString& input_path, const QString& output_path, const WriteOptions& write = {}) const;
    void json_to_hl7(const QString& input_path, const QString& output_path, const WriteOptions& write = {}) const;
    void xml_to_hl7(const QString& input_path, const QString& output_path, const WriteOptions& write = {}) const;

    // By identifier, for the workers and the command line. convert_string throws ConversionError for an
    // unknown identifier, a failed export and an import without a message (the sentence is the text).
    QString convert_string(const QString& identifier, const QString& input_path) const;
    void convert_file(const QString& identifier, const QString& input_path, const QString& output_path,
                      const WriteOptions& write = {}) const;

    // The exports' first step: the file read as text and parsed.
    std::vector<SegmentRecord> read_segments(const QString& input_path) const;

private:
    ConverterOptions options;

    void _write_import(const ImportResult& result, const QString& output_path, const WriteOptions& write) const;
};
