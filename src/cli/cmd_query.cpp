// tolvane-cli query <path> <input>...   and   tolvane-cli messages <input>
// Both read the file as UTF-8 bytes without decoding it, so a file of many messages is scanned at the speed
// of its lines; only what is printed is decoded.
#include "cli/commands.h"

#include "core/fields/field_engine.h"
#include "core/fields/field_names.h"
#include "core/message/text_file.h"

#include <QCommandLineParser>
#include <QHash>

#include <nlohmann/json.hpp>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& text)
{
    return text.toStdString();
}


// Results go out in large writes rather than one per line.
class LineOutput
{
public:
    ~LineOutput() { flush(); }
    void add(const Json& json)
    {
        buffer += json.dump(-1, ' ', false, Json::error_handler_t::strict);
        buffer += '\n';
        if (buffer.size() > (1 << 20))
            flush();
    }
    void flush()
    {
        if (!buffer.empty())
            print_result(QString::fromUtf8(buffer.data(), qsizetype(buffer.size())));
        buffer.clear();
    }

private:
    std::string buffer;
};

// One message of a file, read either from its bytes or, when it declares a delimiter outside ASCII, from
// its decoded text: the byte forms of the engine split only at ASCII delimiters.
class MessageReader
{
public:
    MessageReader(QByteArrayView file, const MessageSpan& span)
    {
        const std::vector<LineSpan> all = segment_lines(file, span.start, span.end, span.first_line);
        const QByteArrayView first = all.empty() ? QByteArrayView() : line_of(file, all.front());
        delimiters = delimiters_from_header(first).value_or(Delimiters{});
        wide = !delimiters.is_ascii();
        if (wide) {
            text = QString::fromUtf8(file.sliced(span.start, span.end - span.start));
            lines = segment_lines(QStringView(text), 0, text.size(), span.first_line);
        } else {
            bytes = file;
            lines = all;
        }
        if (!lines.empty())
            version = header_version(wide ? QStringView(text).sliced(lines[0].start, lines[0].end - lines[0].start)
                                          : QString::fromUtf8(first),
                                     delimiters);
    }

    bool named(const LineSpan& line, const QString& name) const
    {
        if (wide)
            return segment_name_of(QStringView(text).sliced(line.start, line.end - line.start), delimiters.field)
                == name;
        const QByteArrayView n = segment_name_of(line_of(bytes, line), delimiters.field);
        if (n.size() != name.size())
            return false;
        for (qsizetype i = 0; i < n.size(); ++i) {
            if (char16_t(static_cast<unsigned char>(n[i])) != name[i].unicode())
                return false;
        }
        return true;
    }
    SegmentStructure structure(const LineSpan& line) const
    {
        return wide ? parse_segment_structure(QStringView(text).sliced(line.start, line.end - line.start), delimiters)
                    : parse_segment_structure(line_of(bytes, line), delimiters);
    }
    QString raw(const LineSpan& line, qsizetype start, qsizetype end) const
    {
        return wide ? text.sliced(line.start + start, end - start)
                    : QString::fromUtf8(line_of(bytes, line).sliced(start, end - start));
    }
    QString value(const LineSpan& line, qsizetype start, qsizetype end) const
    {
        return wide ? decode_value(QStringView(text).sliced(line.start + start, end - start), delimiters)
                    : decode_value(line_of(bytes, line).sliced(start, end - start), delimiters);
    }

    std::vector<LineSpan> lines;
    Delimiters delimiters;
    QString version;

private:
    static QByteArrayView line_of(QByteArrayView file, const LineSpan& line)
    {
        return file.sliced(line.start, line.end - line.start);
    }

    bool wide = false;
    QByteArrayView bytes;
    QString text;
};

// The raw text of field n of a segment, empty when it has none.
QString field_raw(const MessageReader& reader, const LineSpan& line, const SegmentStructure& segment, int n)
{
    if (n < 1 || n > int(segment.fields.size()))
        return {};
    const FieldElement& field = segment.fields[size_t(n - 1)];
    return reader.raw(line, field.start, field.end);
}

Json text_or_null(const QString& text)
{
    return text.isEmpty() ? Json(nullptr) : Json(utf8(text));
}

} // namespace

int run_query(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.addPositionalArgument(u"path"_s, u"The elements to find, such as PID-3.1 or OBX[2]-5."_s);
    parser.addPositionalArgument(u"input"_s, u"The message files to read."_s, u"<input>..."_s);
    if (!parser.parse(arguments))
        return report_failure(u"query: %1"_s.arg(parser.errorText()), EXIT_USAGE);
    const QStringList positional = parser.positionalArguments();
    if (positional.size() < 2)
        return report_failure(u"usage: tolvane-cli query <path> <input>..."_s, EXIT_USAGE);
    const FieldPathParse parse = parse_field_path(positional[0]);
    if (!parse.path)
        return report_failure(u"query: bad path: %1"_s.arg(parse.error), EXIT_USAGE);
    const FieldPath& pattern = *parse.path;

    LineOutput output;
    QHash<QString, Json> names; // by version and path: a file of many messages names the same few elements
    bool matched = false;
    bool unreadable = false;
    for (const QString& input : positional.sliced(1)) {
        QByteArray file;
        try {
            file = read_utf8_file(input);
        } catch (const std::exception& e) {
            output.flush();
            report_failure(QString::fromUtf8(e.what()));
            unreadable = true;
            continue;
        }
        const std::string file_name = utf8(input);
        for (const MessageSpan& span : split_stream(file).messages) {
            const MessageReader reader(file, span);
            const int version = names_version(reader.version);
            int occurrence = 0;
            for (const LineSpan& line : reader.lines) {
                if (!reader.named(line, pattern.segment))
                    continue;
                ++occurrence;
                if (pattern.occurrence && *pattern.occurrence != occurrence)
                    continue;
                SegmentStructure segment = reader.structure(line);
                segment.occurrence = occurrence;
                for (const ElementHit& hit : match_path(segment, pattern)) {
                    const QString path = format_field_path(hit.path);
                    const QString key = QString::number(version) + u' ' + path;
                    auto name = names.find(key);
                    if (name == names.end())
                        name = names.insert(key, text_or_null(element_name(hit.path, version)));
                    Json json = Json::object();
                    json["file"] = file_name;
                    json["message"] = span.index;
                    json["path"] = utf8(path);
                    json["name"] = *name;
                    json["raw"] = utf8(reader.raw(line, hit.start, hit.end));
                    json["value"] = hit.leaf ? Json(utf8(reader.value(line, hit.start, hit.end))) : Json(nullptr);
                    output.add(json);
                    matched = true;
                }
            }
        }
    }
    output.flush();
    if (unreadable)
        return EXIT_USAGE;
    return matched ? EXIT_OK : EXIT_FAILED;
}

int run_messages(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.addPositionalArgument(u"input"_s, u"The message file to read."_s);
    if (!parser.parse(arguments))
        return report_failure(u"messages: %1"_s.arg(parser.errorText()), EXIT_USAGE);
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return report_failure(u"usage: tolvane-cli messages <input>"_s, EXIT_USAGE);
    QByteArray file;
    try {
        file = read_utf8_file(positional[0]);
    } catch (const std::exception& e) {
        return report_failure(QString::fromUtf8(e.what()), EXIT_USAGE);
    }

    const StreamLayout layout = split_stream(file);
    LineOutput output;
    size_t w = 0;
    auto warnings_before = [&](int line) {
        for (; w < layout.warnings.size() && layout.warnings[w].line < line; ++w) {
            Json json = Json::object();
            json["warning"] = utf8(layout.warnings[w].text);
            json["line"] = layout.warnings[w].line;
            output.add(json);
        }
    };
    for (const MessageSpan& span : layout.messages) {
        warnings_before(span.first_line);
        const MessageReader reader(file, span);
        Json json = Json::object();
        json["index"] = span.index;
        json["line"] = span.first_line;
        json["segments"] = span.segment_count;
        const LineSpan& msh = reader.lines.front();
        const SegmentStructure header = reader.structure(msh);
        json["type"] = text_or_null(field_raw(reader, msh, header, 9));
        json["control_id"] = text_or_null(field_raw(reader, msh, header, 10));
        json["time"] = text_or_null(field_raw(reader, msh, header, 7));
        json["version"] = text_or_null(field_raw(reader, msh, header, 12));
        output.add(json);
    }
    warnings_before(std::numeric_limits<int>::max());
    output.flush();
    return layout.warnings.empty() && !layout.messages.empty() ? EXIT_OK : EXIT_FAILED;
}
