// The parser on any text: every non-blank line becomes one record whose content is the line itself, and
// the fields, joined again, give the content back.
#include "core/message/hl7_parser.h"

#include <QString>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const HL7Parser parser;
    const std::vector<SegmentRecord> records = parser.parse_message(text);
    for (const SegmentRecord& record : records) {
        if (record.content.isEmpty() || record.name.isEmpty())
            std::abort();
        if (!record.fields.isEmpty() && record.fields.toList().join(u'|') != record.content)
            std::abort();
        if (record.fields.isEmpty() && record.description != QStringLiteral("Unknown segment"))
            std::abort();
        parser.get_component_value(record, 1, 1);
    }
    parser.get_message_type(records);
    parser.get_version(records);
    const QString rebuilt = parser.to_string(records);
    if (records.empty() != rebuilt.isEmpty())
        std::abort();
    return 0;
}
