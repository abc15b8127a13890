#include "core/conversion/conversion_types.h"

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

const std::array<ConversionType, 9>& catalogue()
{
    const auto general = [] { return QString::fromUtf16(GENERAL_FILTER_TEXT); };
    static const std::array<ConversionType, 9> entries = {{
        {u"HL7 → Excel"_s, u"hl7_to_excel"_s, false, u".xlsx"_s, u"Excel"_s, u"Excel"_s, u"HL7"_s, general()},
        {u"HL7 → CSV"_s, u"hl7_to_csv"_s, false, u".csv"_s, u"CSV"_s, u"CSV"_s, u"HL7"_s, general()},
        {u"HL7 → JSON"_s, u"hl7_to_json"_s, false, u".json"_s, u"JSON"_s, u"JSON"_s, u"HL7"_s, general()},
        {u"HL7 → XML"_s, u"hl7_to_xml"_s, false, u".xml"_s, u"XML"_s, u"XML"_s, u"HL7"_s, general()},
        {u"HL7 → PDF"_s, u"hl7_to_pdf"_s, false, u".pdf"_s, u"PDF"_s, u"PDF"_s, u"HL7"_s, general()},
        {u"Excel → HL7"_s, u"excel_to_hl7"_s, true, u".hl7"_s, u"HL7"_s, u"HL7"_s, u"Excel"_s,
         u"Excel Files (*.xlsx *.xls);;All Files (*.*)"_s},
        {u"CSV → HL7"_s, u"csv_to_hl7"_s, true, u".hl7"_s, u"HL7"_s, u"HL7"_s, u"CSV"_s,
         u"CSV Files (*.csv);;All Files (*.*)"_s},
        {u"JSON → HL7"_s, u"json_to_hl7"_s, true, u".hl7"_s, u"HL7"_s, u"HL7"_s, u"JSON"_s,
         u"JSON Files (*.json);;All Files (*.*)"_s},
        {u"XML → HL7"_s, u"xml_to_hl7"_s, true, u".hl7"_s, u"HL7"_s, u"HL7"_s, u"XML"_s,
         u"XML Files (*.xml);;All Files (*.*)"_s},
    }};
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
    return label.mid(begin, next < 0 ? -1 : next - begin);
}

QString source_name_for_label(const QString& label)
{
    const qsizetype first = label.indexOf(ARROW);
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
    return entry && entry->file_only;
}
