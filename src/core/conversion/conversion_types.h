#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <span>

// The catalogue of the nine conversions, in the order of both conversion selectors.
struct ConversionType
{
    QString label;        // "HL7 → JSON"
    QString identifier;   // "hl7_to_json"; the text operation is identifier + "_string"
    bool file_only = false; // the imports take a file, never pasted text
    QString extension;    // ".json"
    QString save_type;    // "JSON", for the save dialog's title and filter
    QString format_name;  // the label after " → "
    QString source_name;  // the label before " → "
    QString open_filter;  // the open-file dialog's filter while the entry is selected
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
