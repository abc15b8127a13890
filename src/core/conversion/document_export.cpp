#include "core/conversion/document_export.h"

#include "core/conversion/conversion_error.h"
#include "core/conversion/pdf_writer.h"
#include "core/conversion/workbook_writer.h"
#include "core/message/hl7_parser.h"
#include "core/message/message_file.h"
#include "core/message/parallel_work.h"
#include "core/message/text_file.h"

#include <QDir>
#include <QTemporaryFile>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

QString excel_summary(size_t rows)
{
    return u"Excel file generated with %1 rows. Click 'Save Output' to download as .xlsx file."_s.arg(rows);
}

QString pdf_summary(size_t segments)
{
    return u"PDF file generated with %1 segments. Click 'Save Output' to download as .pdf file."_s.arg(segments);
}

std::vector<SegmentRecord> read_segments(const HL7Parser& parser, const QString& input_path)
{
    return parser.parse_message(read_message_file(input_path));
}

} // namespace

// The workbook is built exactly as the file operation builds it; libxlsxwriter writes only to files, so it
// goes to a temporary file that is deleted.
QString hl7_to_excel_text(const HL7Parser& parser, const ConverterOptions&, const QString& input_path)
{
    const std::vector<SegmentRecord> records = read_segments(parser, input_path);
    QTemporaryFile scratch(QDir::tempPath() + u"/tolvane-XXXXXX.xlsx"_s);
    if (!scratch.open())
        throw ConversionError(u"Cannot build the workbook: no temporary file could be created in %1: %2"_s.arg(
            QDir::toNativeSeparators(QDir::tempPath()), scratch.errorString()));
    scratch.close();
    write_workbook(records, scratch.fileName(), scratch.fileName());
    return excel_summary(records.size());
}

QString hl7_to_pdf_text(const HL7Parser& parser, const ConverterOptions&, const QString& input_path)
{
    return pdf_summary(read_segments(parser, input_path).size());
}

void hl7_to_excel_file(const HL7Parser& parser, const ConverterOptions&, const QString& input_path,
                       const QString& output_path, const WriteOptions& write)
{
    const std::vector<SegmentRecord> records = read_segments(parser, input_path);
    PendingFile pending(output_path, write);
    write_workbook(records, pending.temp_path(), output_path);
    pending.commit();
}

void hl7_to_pdf_file(const HL7Parser&, const ConverterOptions&, const QString& input_path,
                     const QString& output_path, const WriteOptions& write)
{
    // The message is read here too, so that what is wrong with its file is said as by every other export
    // (parsing it cannot fail): that failure comes before any of the writer's, and nothing is put in place.
    // The writer reads and parses it on its own, started meanwhile.
    std::optional<PendingFile> pending;
    run_side_by_side([&] { read_message_file(input_path); },
                     [&] {
                         pending.emplace(output_path, write);
                         PdfWriter::write_report(input_path, pending->temp_path(), output_path);
                     });
    pending->commit();
}
