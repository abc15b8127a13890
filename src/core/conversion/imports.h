#pragma once

#include "core/conversion/import_limits.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

// What an import yields: the message, or the sentence that says why there is none.
struct ImportResult
{
    QString text;
    bool has_message = false;

    bool operator==(const ImportResult&) const = default;
};

// Limits of the imports: input past one is refused with the error sentence, naming the limit.
// Arrays and objects nested deeper than this end the JSON import before the parser sees them.
constexpr int MAX_JSON_DEPTH = 512;
// Elements nested deeper than this end the XML import; the import reads three levels.
constexpr qsizetype MAX_XML_DEPTH = 512;
// The most characters one entity reference may expand to (the reader's own guard, kept explicit; a
// document that declares entities is refused before any expansion in any case).
constexpr int XML_ENTITY_EXPANSION_LIMIT = 4096;

// The imports to HL7 from a workbook (.xlsx or .xls), CSV, JSON and XML. They never throw: every failure
// becomes the sentence of a result without a message. What they may build is bounded by the limits of
// import_limits.h, or by `limits` where given.
ImportResult excel_to_hl7_text(const QString& input_path);
ImportResult csv_to_hl7_text(const QString& input_path);
ImportResult json_to_hl7_text(const QString& input_path);
ImportResult xml_to_hl7_text(const QString& input_path);
ImportResult excel_to_hl7_text(const QString& input_path, const ImportLimits& limits);
ImportResult csv_to_hl7_text(const QString& input_path, const ImportLimits& limits);
ImportResult json_to_hl7_text(const QString& input_path, const ImportLimits& limits);
ImportResult xml_to_hl7_text(const QString& input_path, const ImportLimits& limits);

// The JSON import's two readings of a document's bytes (after its refusal of a byte-order mark), which
// json_to_hl7_text combines: the fast reading gives the message of a document it reads without doubt and
// nothing for any other, errors included; the complete reading then decides, throwing ConversionError with the
// sentence of the error.
std::optional<QString> json_fast_reading(const QByteArray& bytes, const ImportLimits& limits = {});
QString json_complete_reading(const QByteArray& bytes, const ImportLimits& limits = {});

// The message of an import, or ConversionError with the sentence as its text when there is none.
QString imported_message(ImportResult result);
