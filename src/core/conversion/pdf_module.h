#pragma once

#include "core/message/hl7_parser.h"

#include <QString>

#include <optional>
#include <vector>

// The PDF report (pdf_report.h) is drawn with cairo, Pango and fontconfig, which only this one export needs:
// it is the module tolvane-pdf (program_modules.h), loaded the first time a report is written.

// The name of the module's file and of the function it exports.
inline constexpr const char* PDF_MODULE_FILE = "tolvane-pdf.so";
inline constexpr const char* PDF_MODULE_ENTRY = "tolvane_write_pdf_report";

using PdfReportWriter = void (*)(const std::vector<SegmentRecord>& records, const std::optional<QString>& message_type,
                                 const std::optional<QString>& version, const QString& path, const QString& target);

// write_pdf_report of the module. Throws ConversionError naming the module and the loader's reason when it
// cannot be loaded.
PdfReportWriter pdf_report_writer();
