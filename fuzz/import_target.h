// The body shared by the four import targets. The input is read two ways:
//  - as a file of the import's own format, which the import must turn into a message or a sentence without
//    throwing, either of them text that encodes to valid UTF-8;
//  - as an HL7 message, exported to that format and imported back, which must give the parsed segment
//    lines again: exactly for JSON and CSV, trimmed for XML, and for the workbook cut at a cell's limit.
#pragma once

#include "core/conversion/conversion_error.h"
#include "core/conversion/file_converter.h"
#include "core/message/hl7_parser.h"
#include "core/message/text_file.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace import_target {

enum class Format { json, xml, csv, excel };

inline void check_at(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}
#define check(condition) import_target::check_at((condition), __LINE__)

inline void write_file(const QString& path, const uint8_t* data, size_t size)
{
    QFile file(path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    check(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
}

inline bool valid_text(const QString& text)
{
    QString decoded;
    qsizetype offset = 0;
    return decode_utf8_strict(text.toUtf8(), decoded, offset) && decoded == text;
}

inline ImportResult import(const FileConverter& converter, Format format, const QString& path)
{
    switch (format) {
    case Format::json:
        return converter.json_to_hl7_string(path);
    case Format::xml:
        return converter.xml_to_hl7_string(path);
    case Format::csv:
        return converter.csv_to_hl7_string(path);
    case Format::excel:
        return converter.excel_to_hl7_string(path);
    }
    std::abort();
}

inline void export_file(const FileConverter& converter, Format format, const QString& input, const QString& output)
{
    switch (format) {
    case Format::json:
        return converter.hl7_to_json(input, output);
    case Format::xml:
        return converter.hl7_to_xml(input, output);
    case Format::csv:
        return converter.hl7_to_csv(input, output);
    case Format::excel:
        return converter.hl7_to_excel(input, output);
    }
}

inline const char* extension(Format format)
{
    switch (format) {
    case Format::json:
        return ".json";
    case Format::xml:
        return ".xml";
    case Format::csv:
        return ".csv";
    case Format::excel:
        return ".xlsx";
    }
    return "";
}

// The file read as the import's format.
inline void read_as_format(const FileConverter& converter, Format format, const QString& path)
{
    ImportResult result;
    try {
        result = import(converter, format, path);
    } catch (...) {
        check(false); // the imports never throw
    }
    check(!result.text.isEmpty());
    check(valid_text(result.text));
    // A message may begin or end with a CR, or hold two in a row: a content is taken as it stands, and a
    // quoted CSV value or a JSON string may hold line ends of its own.
}

// The file read as HL7, exported and imported back.
inline void round_trip(const FileConverter& converter, Format format, const QString& hl7_path, const QString& out)
{
    std::vector<SegmentRecord> records;
    try {
        records = converter.read_segments(hl7_path);
        export_file(converter, format, hl7_path, out);
    } catch (const ConversionError&) {
        return; // refused with a sentence: nothing to read back
    }
    QStringList lines;
    for (const SegmentRecord& record : records) {
        QString content = record.content;
        if (format == Format::xml)
            content = trimmed(content);
        if (format == Format::excel && content.size() > 32767)
            return; // a cell holds no more; the import gives it back cut
        if (format == Format::csv && !content.contains(u'|'))
            return; // a lone value may be typed by the reader (a number, a missing-value marker)
        lines.append(content);
    }
    const ImportResult back = import(converter, format, out);
    if (records.empty()) {
        check(!back.has_message);
        return;
    }
    if (!back.has_message || back.text != lines.join(u'\r')) {
        std::fprintf(stderr, "round trip differs: %s\n", qPrintable(back.text.left(300)));
        check(false);
    }
}

inline int run(Format format, const uint8_t* data, size_t size, bool both_ways = true)
{
    static QTemporaryDir dir;
    static const FileConverter converter;
    const QString as_format = dir.filePath(QStringLiteral("input") + QLatin1StringView(extension(format)));
    const QString as_hl7 = dir.filePath(QStringLiteral("input.hl7"));
    const QString exported = dir.filePath(QStringLiteral("exported") + QLatin1StringView(extension(format)));
    if (both_ways || size < 2 || data[0] != 'P' || data[1] != 'K') {
        write_file(as_hl7, data, size);
        round_trip(converter, format, as_hl7, exported);
    }
    if (both_ways || (size >= 2 && data[0] == 'P' && data[1] == 'K')) {
        write_file(as_format, data, size);
        read_as_format(converter, format, as_format);
    }
    return 0;
}

} // namespace import_target
