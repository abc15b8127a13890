// JSON, XML and CSV exports. The message is parsed a slice of lines at a time and each record is written
// as soon as it is parsed, so a large file never holds all its records beside its output. The text
// operations build their whole text as one QString; the file operations encode to UTF-8 as they go and
// write the bytes only once they are complete, so a failure writes nothing.
#include "core/conversion/text_export.h"

#include "core/conversion/conversion_error.h"
#include "core/conversion/csv_writer.h"
#include "core/conversion/xml_writer.h"
#include "core/message/code_points.h"
#include "core/message/hl7_parser.h"
#include "core/message/message_file.h"
#include "core/message/text_file.h"

#include <QStringEncoder>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype SLICE_LENGTH = qsizetype(1) << 18; // characters of text parsed at once

// The end of the slice of text that starts at from: an LF at least SLICE_LENGTH further on whose
// neighbours are not whitespace, or the end of the text. parse_message trims only the ends of what it is
// given, so cutting the text there leaves every line, and so every record, as parsing it whole would.
qsizetype slice_end(QStringView text, qsizetype from)
{
    for (qsizetype at = from + SLICE_LENGTH; at + 1 < text.size(); ++at) {
        at = text.indexOf(u'\n', at);
        if (at < 0 || at + 1 >= text.size())
            break;
        if (!is_hl7_whitespace(text[at - 1].unicode()) && !is_hl7_whitespace(text[at + 1].unicode()))
            return at;
    }
    return text.size();
}

// Calls visit(record, number) for each record that parse_message gives for text, in order, with the
// record's 1-based number; visit returns false to stop.
template <typename Visit>
void for_each_record(const HL7Parser& parser, QStringView text, Visit visit)
{
    qsizetype number = 0;
    for (qsizetype from = 0; from < text.size();) {
        const qsizetype end = slice_end(text, from);
        for (const SegmentRecord& record : parser.parse_message(text.sliced(from, end - from))) {
            if (!visit(record, ++number))
                return;
        }
        from = end + 1;
    }
}

struct MessageHeader
{
    std::optional<QString> version;
    std::optional<QString> message_type;
};

// The version and message type of the first MSH record, read by the parser's own lookups.
MessageHeader read_header(const HL7Parser& parser, QStringView text)
{
    MessageHeader header;
    if (!text.contains(u"MSH"))
        return header; // spares a second parse of a large text that has no header at all
    for_each_record(parser, text, [&](const SegmentRecord& record, qsizetype) {
        if (record.name != u"MSH")
            return true;
        const std::vector<SegmentRecord> first{record};
        header.version = parser.get_version(first);
        header.message_type = parser.get_message_type(first);
        return false;
    });
    return header;
}

// Characters of input, separators and lines: enough to size the output close to its final length.
struct TextCounts
{
    qsizetype characters = 0;
    qsizetype separators = 0;
    qsizetype lines = 0;
};

TextCounts count_text(QStringView text)
{
    TextCounts counts;
    counts.characters = text.size();
    for (QChar ch : text) {
        counts.separators += ch == u'|';
        counts.lines += ch == u'\n';
    }
    ++counts.lines;
    return counts;
}

// Where an export's text goes: either all of it as UTF-16 (a text operation), or UTF-8 bytes encoded a
// block at a time (a file operation), the UTF-16 buffer then holding only the block not yet encoded.
class TextSink
{
public:
    TextSink(bool as_utf8, qsizetype estimate)
        : utf8(as_utf8)
    {
        // A small message gets a small block: a block of the full size would be mapped and unmapped for
        // every file of a batch.
        const qsizetype wanted = std::max<qsizetype>(estimate, 64);
        text.resize(utf8 ? std::min(BLOCK * 2, wanted) : wanted);
        data = reinterpret_cast<char16_t*>(text.data());
        if (utf8)
            bytes.resize(std::max<qsizetype>(estimate, 64));
    }

    void put(char16_t c)
    {
        if (used == text.size())
            grow(1);
        data[used++] = c;
    }

    void put(QStringView piece)
    {
        const qsizetype length = piece.size();
        if (length == 0)
            return; // an empty view may have no data pointer at all
        if (used + length > text.size())
            grow(length);
        std::memcpy(data + used, piece.utf16(), size_t(length) * sizeof(char16_t));
        used += length;
    }

    void put_spaces(int count)
    {
        static constexpr char16_t SPACES[] = u"        ";
        put(QStringView(SPACES, count));
    }

    void put_number(qsizetype number)
    {
        char16_t digits[20];
        int length = 0;
        do {
            digits[length++] = char16_t(u'0' + number % 10);
            number /= 10;
        } while (number > 0);
        std::reverse(digits, digits + length);
        put(QStringView(digits, length));
    }

    // Called between records: encodes the pending block once it is large enough.
    void record_done()
    {
        if (utf8 && used >= BLOCK)
            encode_pending();
    }

    QString take_text()
    {
        text.resize(used);
        if (text.capacity() - used > used / 8)
            text.squeeze();
        return std::move(text);
    }

    QByteArray take_bytes()
    {
        encode_pending();
        bytes.resize(bytes_used);
        return std::move(bytes);
    }

private:
    static constexpr qsizetype BLOCK = qsizetype(1) << 16;

    void grow(qsizetype more)
    {
        text.resize(std::max(used + more, text.size() + text.size() / 2));
        data = reinterpret_cast<char16_t*>(text.data());
    }

    void encode_pending()
    {
        const qsizetype need = encoder.requiredSpace(used);
        if (bytes_used + need > bytes.size())
            bytes.resize(std::max(bytes_used + need, bytes.size() + bytes.size() / 2));
        char* end = encoder.appendToBuffer(bytes.data() + bytes_used, QStringView(data, used));
        bytes_used = end - bytes.data();
        used = 0;
        // Text from the strict reader has no unpaired surrogate; should one get here, it is refused rather
        // than written as a replacement character.
        if (encoder.hasError())
            throw ConversionError(u"Cannot encode the result as UTF-8: it holds an unpaired surrogate"_s);
    }

    bool utf8;
    QString text;
    char16_t* data = nullptr;
    qsizetype used = 0;
    QByteArray bytes;
    qsizetype bytes_used = 0;
    QStringEncoder encoder{QStringEncoder::Utf8};
};

bool needs_json_escape(QStringView text)
{
    const char16_t* data = reinterpret_cast<const char16_t*>(text.utf16());
    bool found = false;
    for (qsizetype i = 0; i < text.size(); ++i)
        found |= (data[i] < 0x20) | (data[i] == u'"') | (data[i] == u'\\');
    return found;
}

// A string exactly as nlohmann::ordered_json dumps it. One with nothing to escape is its characters between
// quotes, in the writer's output as here; any other is handed to the writer itself. QString::toUtf8 always
// yields well-formed UTF-8, so the writer's strict UTF-8 check has nothing to fail on.
void put_json_string(TextSink& out, QStringView text, bool known_plain = false)
{
    if (known_plain || !needs_json_escape(text)) {
        out.put(u'"');
        out.put(text);
        out.put(u'"');
        return;
    }
    std::string dumped;
    try {
        dumped = nlohmann::ordered_json(text.toUtf8().toStdString()).dump();
    } catch (const nlohmann::json::exception& e) {
        throw ConversionError(u"Cannot convert to JSON: %1"_s.arg(QString::fromUtf8(e.what())));
    }
    out.put(QString::fromUtf8(dumped.data(), qsizetype(dumped.size())));
}

void put_json_optional(TextSink& out, const std::optional<QString>& value)
{
    if (value)
        put_json_string(out, *value);
    else
        out.put(u"null");
}

// The layout of ordered_json::dump(2) when pretty, of dump() when not, written member by member so that a
// large message needs no document tree beside its text.
class JsonLayout
{
public:
    JsonLayout(TextSink& sink, bool indented)
        : out(sink)
        , pretty(indented)
    {
    }

    void line(int level)
    {
        if (pretty) {
            out.put(u'\n');
            out.put_spaces(2 * level);
        }
    }

    void key(int level, QStringView name)
    {
        line(level);
        out.put(u'"');
        out.put(name);
        out.put(pretty ? u"\": " : u"\":");
    }

    void record(const SegmentRecord& record)
    {
        line(2);
        out.put(u'{');
        key(3, u"name");
        put_json_string(out, record.name);
        out.put(u',');
        key(3, u"content");
        // The fields are pieces of the content: when it needs no escape, neither do they.
        const bool plain = !needs_json_escape(record.content);
        put_json_string(out, record.content, plain);
        out.put(u',');
        key(3, u"fields");
        if (record.fields.isEmpty()) {
            out.put(u"[]");
        } else {
            out.put(u'[');
            for (qsizetype f = 0; f < record.fields.size(); ++f) {
                if (f > 0)
                    out.put(u',');
                line(4);
                put_json_string(out, record.fields.view(f), plain);
            }
            line(3);
            out.put(u']');
        }
        out.put(u',');
        key(3, u"description");
        put_json_string(out, record.description);
        line(2);
        out.put(u'}');
    }

private:
    TextSink& out;
    bool pretty;
};

void write_json(TextSink& out, const HL7Parser& parser, QStringView text, bool pretty)
{
    const MessageHeader header = read_header(parser, text);
    JsonLayout json(out, pretty);
    out.put(u'{');
    json.key(1, u"version");
    put_json_optional(out, header.version);
    out.put(u',');
    json.key(1, u"message_type");
    put_json_optional(out, header.message_type);
    out.put(u',');
    json.key(1, u"segments");
    bool any = false;
    for_each_record(parser, text, [&](const SegmentRecord& record, qsizetype) {
        out.put(any ? u',' : u'[');
        any = true;
        json.record(record);
        out.record_done();
        return true;
    });
    if (any) {
        json.line(1);
        out.put(u']');
    } else {
        out.put(u"[]");
    }
    json.line(0);
    out.put(u'}');
}

qsizetype json_estimate(const TextCounts& counts, bool pretty)
{
    return 2 * counts.characters + (pretty ? 12 : 3) * counts.separators + (pretty ? 160 : 80) * counts.lines;
}

// A name as a user can read it in a message: in quotes, cut after 40 characters (code points), with each
// character that would not show (a byte-order mark, a tab) written as [U+XXXX].
QString quoted_name(QStringView name)
{
    QString shown = u"\""_s;
    const QList<uint> characters = name.toUcs4();
    for (qsizetype i = 0; i < characters.size() && i < 40; ++i) {
        const char32_t c = characters[i];
        if (QChar::isPrint(c) && c != u'[')
            shown += QStringView(QChar::fromUcs4(c));
        else
            shown += u"[U+%1]"_s.arg(QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'));
    }
    if (characters.size() > 40)
        shown += u"…"_s;
    return shown + u'"';
}

void check_xml_record(const SegmentRecord& record, qsizetype number)
{
    // The name and every field are pieces of the content, so its characters are theirs too.
    const qsizetype bad = first_non_xml_character(record.content);
    if (bad >= 0) {
        const QStringView content(record.content);
        const qsizetype position = code_point_count(content.first(bad)) + 1;
        const bool in_name = content.startsWith(record.name) && bad < record.name.size();
        const QString segment = in_name ? u"segment %1"_s.arg(number)
                                        : u"segment %1 (%2)"_s.arg(QString::number(number), quoted_name(record.name));
        const QString code = QString::number(uint(content[bad].unicode()), 16).toUpper().rightJustified(4, u'0');
        throw ConversionError(u"Cannot convert to XML: %1 holds the character U+%2 at position %3 of its line, "
                              "which XML 1.0 does not allow"_s.arg(segment, code, QString::number(position)));
    }
    if (!is_ascii_xml_name(record.name))
        throw ConversionError(u"Cannot convert to XML: segment %1 is named %2, which is not an XML element name: "
                              "a name must begin with an ASCII letter or an underscore and hold only ASCII "
                              "letters, digits, hyphens, full stops and underscores"_s.arg(QString::number(number),
                                                                                   quoted_name(record.name)));
}

void put_xml_text(TextSink& out, QStringView text, bool known_plain = false)
{
    if (known_plain || !needs_xml_escape(text)) {
        out.put(text);
        return;
    }
    QString escaped;
    append_xml_escaped(escaped, text);
    out.put(escaped);
}

void put_xml_attribute(TextSink& out, QStringView name, QStringView value)
{
    out.put(u' ');
    out.put(name);
    out.put(u"=\"");
    put_xml_text(out, value);
    out.put(u'"');
}

void write_xml_record(TextSink& out, const SegmentRecord& record, bool pretty)
{
    const bool plain = !needs_xml_escape(record.content);
    bool has_children = false;
    for (qsizetype f = 0; f < record.fields.size() && !has_children; ++f)
        has_children = !record.fields.view(f).isEmpty();
    const auto line_end = [&] {
        if (pretty)
            out.put(u'\n');
    };
    const auto indent = [&](int count) {
        if (pretty)
            out.put_spaces(count);
    };

    indent(2);
    out.put(u'<');
    out.put(record.name);
    put_xml_attribute(out, u"description", record.description);
    out.put(u'>');
    if (!has_children) {
        put_xml_text(out, record.content, plain);
    } else {
        line_end();
        indent(4);
        put_xml_text(out, record.content, plain);
        line_end();
        for (qsizetype f = 0; f < record.fields.size(); ++f) {
            const QStringView field = record.fields.view(f);
            if (field.isEmpty())
                continue;
            indent(4);
            out.put(u"<Field_");
            out.put_number(f + 1);
            out.put(u'>');
            put_xml_text(out, field, plain);
            out.put(u"</Field_");
            out.put_number(f + 1);
            out.put(u'>');
            line_end();
        }
        indent(2);
    }
    out.put(u"</");
    out.put(record.name);
    out.put(u'>');
    line_end();
}

void write_xml(TextSink& out, const HL7Parser& parser, QStringView text, bool pretty)
{
    const MessageHeader header = read_header(parser, text);
    const QStringView line_end = pretty ? u"\n" : u"";
    out.put(u"<?xml version=\"1.0\" ?>");
    out.put(line_end);
    out.put(u"<HL7Message");
    if (header.message_type)
        put_xml_attribute(out, u"type", *header.message_type);
    if (header.version)
        put_xml_attribute(out, u"version", *header.version);
    bool any = false;
    for_each_record(parser, text, [&](const SegmentRecord& record, qsizetype number) {
        check_xml_record(record, number);
        if (!any) {
            out.put(u'>');
            out.put(line_end);
            any = true;
        }
        write_xml_record(out, record, pretty);
        out.record_done();
        return true;
    });
    out.put(any ? u"</HL7Message>" : u"/>");
    out.put(line_end);
}

qsizetype xml_estimate(const TextCounts& counts, bool pretty)
{
    return 2 * counts.characters + (pretty ? 24 : 19) * counts.separators + 80 * counts.lines;
}

void write_csv(TextSink& out, const HL7Parser& parser, QStringView text)
{
    bool any = false;
    QString value;
    for_each_record(parser, text, [&](const SegmentRecord& record, qsizetype) {
        if (!any) {
            out.put(u"Segment,Content\n");
            any = true;
        }
        for (const QString* cell : {&record.name, &record.content}) {
            value.resize(0);
            append_csv_value(value, *cell);
            out.put(value);
            out.put(cell == &record.name ? u',' : u'\n');
        }
        out.record_done();
        return true;
    });
    if (!any)
        out.put(u'\n');
}

qsizetype csv_estimate(const TextCounts& counts)
{
    return counts.characters + 8 * counts.lines + 16;
}

enum class Format { Json, Xml, Csv };

// Reads the file and writes the export into a sink sized for it.
template <typename Take>
auto run_export(const HL7Parser& parser, const QString& input_path, Format format, bool pretty, bool utf8,
                Take take)
{
    const QString text = read_message_file(input_path);
    const TextCounts counts = count_text(text);
    switch (format) {
    case Format::Json: {
        TextSink out(utf8, json_estimate(counts, pretty));
        write_json(out, parser, text, pretty);
        return take(out);
    }
    case Format::Xml: {
        TextSink out(utf8, xml_estimate(counts, pretty));
        write_xml(out, parser, text, pretty);
        return take(out);
    }
    case Format::Csv:
        break;
    }
    TextSink out(utf8, csv_estimate(counts));
    write_csv(out, parser, text);
    return take(out);
}

QString export_text(const HL7Parser& parser, const QString& input_path, Format format, bool pretty)
{
    return run_export(parser, input_path, format, pretty, false, [](TextSink& out) { return out.take_text(); });
}

void export_file(const HL7Parser& parser, const QString& input_path, const QString& output_path,
                 const WriteOptions& write, Format format, bool pretty)
{
    // The input is read and the whole output built before the output file is touched.
    QByteArray bytes =
        run_export(parser, input_path, format, pretty, true, [](TextSink& out) { return out.take_bytes(); });
    write_utf8_text_file(output_path, std::move(bytes), write);
}

} // namespace

QString hl7_to_json_text(const HL7Parser& parser, const ConverterOptions& options, const QString& input_path)
{
    return export_text(parser, input_path, Format::Json, options.pretty_print);
}

QString hl7_to_xml_text(const HL7Parser& parser, const ConverterOptions& options, const QString& input_path)
{
    return export_text(parser, input_path, Format::Xml, options.pretty_print);
}

QString hl7_to_csv_text(const HL7Parser& parser, const ConverterOptions& options, const QString& input_path)
{
    return export_text(parser, input_path, Format::Csv, options.pretty_print);
}

void hl7_to_json_file(const HL7Parser& parser, const ConverterOptions& options, const QString& input_path,
                      const QString& output_path, const WriteOptions& write)
{
    export_file(parser, input_path, output_path, write, Format::Json, options.pretty_print);
}

void hl7_to_xml_file(const HL7Parser& parser, const ConverterOptions& options, const QString& input_path,
                     const QString& output_path, const WriteOptions& write)
{
    export_file(parser, input_path, output_path, write, Format::Xml, options.pretty_print);
}

void hl7_to_csv_file(const HL7Parser& parser, const ConverterOptions& options, const QString& input_path,
                     const QString& output_path, const WriteOptions& write)
{
    export_file(parser, input_path, output_path, write, Format::Csv, options.pretty_print);
}
