#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <span>

class HL7Parser;
struct ConverterOptions;
struct WriteOptions;

// A conversion's two operations: the result as text, and the result written to output_path, built whole
// before the output is touched and then put in place atomically. Both throw ConversionError when there is
// no result; an import without a message throws with its sentence as the text.
using TextOperation = QString (*)(const HL7Parser& parser, const ConverterOptions& options, const QString& input_path);
using FileOperation = void (*)(const HL7Parser& parser, const ConverterOptions& options, const QString& input_path,
                               const QString& output_path, const WriteOptions& write);

// The catalogue of the nine conversions, in the order of both conversion selectors. Each entry carries its
// operations, so the converter, the tabs, the workers and the command line all take a conversion from here.
struct ConversionType
{
    QString label;        // "HL7 → JSON"
    QString identifier;   // "hl7_to_json"
    bool file_only = false; // the imports take a file, never pasted text
    QString extension;    // ".json"
    QString save_type;    // "JSON", for the save dialog's title and filter
    QString format_name;  // the label after " → "
    QString source_name;  // the label before " → "
    QString open_filter;  // the open-file dialog's filter while the entry is selected
    bool saved_from_input = false; // the text is a summary: saving runs the file operation on the input
    TextOperation text = nullptr;
    FileOperation file = nullptr;
};

extern const QString GENERAL_FILE_FILTER;

std::span<const ConversionType> conversion_types();
QStringList conversion_labels();

const ConversionType* conversion_by_label(const QString& label);
const ConversionType* conversion_by_identifier(const QString& identifier);

// Lookups with the fallbacks for names outside the catalogue.
std::optional<QString> identifier_for_label(const QString& label);
QString extension_for_identifier(const QString& identifier); // ".txt" when unknown
QString extension_for_label(const QString& label);           // ".txt" when unknown
QString save_type_for_label(const QString& label);           // "Output" when unknown
QString format_name_for_label(const QString& label);         // "Converted" without " → "
QString source_name_for_label(const QString& label);
QString open_filter_for_label(const QString& label);         // the general filter when unknown
bool is_file_only(const QString& label);
