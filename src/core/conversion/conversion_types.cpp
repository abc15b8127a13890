/*
 * Keeps one table of nine conversions, five exports from HL7 and four imports to it, and answers
 * questions about them. Two builders fill the entries; the one for imports is a template that
 * wraps an import function in the two signatures an entry needs. Most lookups scan the table by
 * label or identifier and read one field of the entry found, or give a fallback. The format and
 * source names are cut from the label instead, so they also work for labels outside the table.
 */
#include "core/conversion/conversion_types.h"

#include "core/conversion/document_export.h"
#include "core/conversion/imports.h"
#include "core/conversion/text_export.h"
#include "core/message/text_file.h"

#include <array>

using namespace Qt::StringLiterals;

namespace {

// Also read by the catalogue's own initialisation, which must not depend on the order of globals.
constexpr char16_t GENERAL_FILTER_TEXT[] =
    u"All Supported Files (*.hl7 *.txt *.xlsx *.xls *.csv *.json *.xml);;HL7 Files (*.hl7 *.txt);;"
    u"Excel Files (*.xlsx *.xls);;CSV Files (*.csv);;JSON Files (*.json);;XML Files (*.xml)";

} // namespace

const QString GENERAL_FILE_FILTER = QString::fromUtf16(GENERAL_FILTER_TEXT);

namespace {

constexpr QStringView ARROW = u" → ";

// An import's two operations: its message, or ConversionError with its sentence; the file gets the message.
template <ImportResult (*import)(const QString&)>
QString import_text(const HL7Parser&, const ConverterOptions&, const QString& input_path)
{
    // The import is a template argument, so each instantiation is a plain function whose address
    // fits TextOperation; parser and options go unused.
    return imported_message(import(input_path));
}

template <ImportResult (*import)(const QString&)>
void import_file(const HL7Parser&, const ConverterOptions&, const QString& input_path, const QString& output_path,
                 const WriteOptions& write)
{
    // The import runs while the arguments are evaluated, so when it throws, write_text_file is
    // never called and the output stays untouched.
    write_text_file(output_path, imported_message(import(input_path)), write);
}

// One word fills three fields: format "JSON" gives the label "HL7 → JSON" and is the save type and
// the format name as well.
ConversionType export_entry(const QString& format, const QString& identifier, const QString& extension,
                            TextOperation text, FileOperation file, bool saved_from_input = false)
{
    return {.label = u"HL7 → "_s + format,
            .identifier = identifier,
            .file_only = false,
            .extension = extension,
            .save_type = format,
            .format_name = format,
            .source_name = u"HL7"_s,
            .open_filter = QString::fromUtf16(GENERAL_FILTER_TEXT),
            .saved_from_input = saved_from_input,
            .text = text,
            .file = file};
}

// The mirror of export_entry: format "CSV" gives the label "CSV → HL7" and the source name, while
// what is saved is HL7 for every entry.
template <ImportResult (*import)(const QString&)>
ConversionType import_entry(const QString& format, const QString& identifier, const QString& open_filter)
{
    return {.label = format + u" → HL7"_s,
            .identifier = identifier,
            .file_only = true,
            .extension = u".hl7"_s,
            .save_type = u"HL7"_s,
            .format_name = u"HL7"_s,
            .source_name = format,
            .open_filter = open_filter,
            .saved_from_input = false,
            .text = &import_text<import>,
            .file = &import_file<import>};
}

// A static local is built on the first call, so a global elsewhere may ask for the catalogue
// during its own initialisation. The pointers and the span handed out lead into this array. Its
// size must match the list: too few entries would leave the last ones with null operations.
const std::array<ConversionType, 9>& catalogue()
{
    // The workbook and the report are files: their text is a summary, and saving makes them from the input.
    static const std::array<ConversionType, 9> entries = {
        export_entry(u"Excel"_s, u"hl7_to_excel"_s, u".xlsx"_s, &hl7_to_excel_text, &hl7_to_excel_file, true),
        export_entry(u"CSV"_s, u"hl7_to_csv"_s, u".csv"_s, &hl7_to_csv_text, &hl7_to_csv_file),
        export_entry(u"JSON"_s, u"hl7_to_json"_s, u".json"_s, &hl7_to_json_text, &hl7_to_json_file),
        export_entry(u"XML"_s, u"hl7_to_xml"_s, u".xml"_s, &hl7_to_xml_text, &hl7_to_xml_file),
        export_entry(u"PDF"_s, u"hl7_to_pdf"_s, u".pdf"_s, &hl7_to_pdf_text, &hl7_to_pdf_file, true),
        import_entry<excel_to_hl7_text>(u"Excel"_s, u"excel_to_hl7"_s,
                                        u"Excel Files (*.xlsx *.xls);;All Files (*.*)"_s),
        import_entry<csv_to_hl7_text>(u"CSV"_s, u"csv_to_hl7"_s, u"CSV Files (*.csv);;All Files (*.*)"_s),
        import_entry<json_to_hl7_text>(u"JSON"_s, u"json_to_hl7"_s, u"JSON Files (*.json);;All Files (*.*)"_s),
        import_entry<xml_to_hl7_text>(u"XML"_s, u"xml_to_hl7"_s, u"XML Files (*.xml);;All Files (*.*)"_s),
    };
    return entries;
}

} // namespace

std::span<const ConversionType> conversion_types()
{
    return catalogue();
}

QStringList conversion_labels()
{
    QStringList labels;
    for (const ConversionType& entry : catalogue())
        labels.append(entry.label);
    return labels;
}

// The match is exact and case-sensitive. The pointer leads into the catalogue and must not be
// deleted; null means an unknown label, which callers must test for.
const ConversionType* conversion_by_label(const QString& label)
{
    for (const ConversionType& entry : catalogue()) {
        if (entry.label == label)
            return &entry;
    }
    return nullptr;
}

const ConversionType* conversion_by_identifier(const QString& identifier)
{
    for (const ConversionType& entry : catalogue()) {
        if (entry.identifier == identifier)
            return &entry;
    }
    return nullptr;
}

std::optional<QString> identifier_for_label(const QString& label)
{
    if (const ConversionType* entry = conversion_by_label(label))
        return entry->identifier;
    return std::nullopt;
}

QString extension_for_identifier(const QString& identifier)
{
    const ConversionType* entry = conversion_by_identifier(identifier);
    return entry ? entry->extension : u".txt"_s;
}

QString extension_for_label(const QString& label)
{
    const ConversionType* entry = conversion_by_label(label);
    return entry ? entry->extension : u".txt"_s;
}

QString save_type_for_label(const QString& label)
{
    const ConversionType* entry = conversion_by_label(label);
    return entry ? entry->save_type : u"Output"_s;
}

QString format_name_for_label(const QString& label)
{
    // Cut from the label itself: the text between the first arrow and the next one, or the end.
    const qsizetype first = label.indexOf(ARROW);
    if (first < 0)
        return u"Converted"_s;
    const qsizetype begin = first + ARROW.size();
    const qsizetype next = label.indexOf(ARROW, begin);
    // For "HL7 → JSON" first is 3, begin is 6 and no arrow follows, so the length of -1 takes the
    // rest, "JSON". For "A → B → C" begin is 4 and next is 5, which leaves "B".
    return label.mid(begin, next < 0 ? -1 : next - begin);
}

QString source_name_for_label(const QString& label)
{
    const qsizetype first = label.indexOf(ARROW);
    // Without an arrow the whole label is the source name; "CSV → HL7" is cut at 3.
    return first < 0 ? label : label.left(first);
}

QString open_filter_for_label(const QString& label)
{
    const ConversionType* entry = conversion_by_label(label);
    return entry ? entry->open_filter : GENERAL_FILE_FILTER;
}

bool is_file_only(const QString& label)
{
    const ConversionType* entry = conversion_by_label(label);
    // An unknown label counts as not file-only; the null test has to come before the field is
    // read.
    return entry && entry->file_only;
}
