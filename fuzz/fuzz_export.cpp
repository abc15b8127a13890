// The exports to JSON, XML and CSV on any text file: each either fails with a sentence or gives text that
// encodes to valid UTF-8; the JSON is well formed and the XML is well formed.
#include "core/conversion/conversion_error.h"
#include "core/conversion/file_converter.h"
#include "core/message/text_file.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cstdio>
#include <cstdlib>

namespace {

// Names the line of the failed check before aborting, so a finding reads at once.
void check_at(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}
#define check(condition) check_at((condition), __LINE__)

bool valid_utf16(const QString& text)
{
    QString decoded;
    qsizetype offset = 0;
    return decode_utf8_strict(text.toUtf8(), decoded, offset) && decoded == text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input.hl7"));
    {
        QFile file(path);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    static const FileConverter pretty;
    static const FileConverter compact(ConverterOptions{false});
    for (const FileConverter* converter : {&pretty, &compact}) {
        try {
            const QString json = converter->hl7_to_json_string(path);
            check(valid_utf16(json));
            QJsonParseError error;
            QJsonDocument::fromJson(json.toUtf8(), &error);
            check(error.error == QJsonParseError::NoError);
        } catch (const ConversionError& e) {
            check(!e.text().isEmpty());
        }
        try {
            const QString xml = converter->hl7_to_xml_string(path);
            check(valid_utf16(xml));
            QXmlStreamReader reader(xml);
            while (!reader.atEnd())
                reader.readNext();
            check(!reader.hasError());
        } catch (const ConversionError& e) {
            check(!e.text().isEmpty());
        }
    }
    try {
        check(valid_utf16(pretty.hl7_to_csv_string(path)));
    } catch (const ConversionError& e) {
        check(!e.text().isEmpty());
    }
    return 0;
}
