#pragma once

#include <QString>

class HL7Parser;
struct ConverterOptions;
struct WriteOptions;

// The workbook and PDF exports of an HL7 file. Their text is a one-line summary of the document the file
// operation writes; the workbook's text operation builds the workbook all the same (and throws as the file
// operation would), so a message that a workbook cannot hold fails there already. The file operations
// write a temporary file beside output_path and put it in place only once it is complete. Neither has a
// compact form: both ignore the options. The report is drawn by a program of its own (pdf_writer.h), which
// parses the message with a parser of its own: the parser's encoding characters are fixed.
QString hl7_to_excel_text(const HL7Parser& parser, const ConverterOptions& options, const QString& input_path);
QString hl7_to_pdf_text(const HL7Parser& parser, const ConverterOptions& options, const QString& input_path);
void hl7_to_excel_file(const HL7Parser& parser, const ConverterOptions& options, const QString& input_path,
                       const QString& output_path, const WriteOptions& write);
void hl7_to_pdf_file(const HL7Parser& parser, const ConverterOptions& options, const QString& input_path,
                     const QString& output_path, const WriteOptions& write);
