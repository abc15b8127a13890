// tolvane-cli query <path> <input>...   and   tolvane-cli messages <input>
// Both read the file as UTF-8 bytes without decoding it, so a file of many messages is scanned at the speed
// of its lines; only what is printed is decoded.
#include "cli/commands.h"

#include "core/fields/field_engine.h"
#include "core/fields/field_names.h"
#include "core/message/text_file.h"

#include <QCommandLineParser>

#include <nlohmann/json.hpp>

#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& text)
{
    return text.toStdString();
}


// A JSON string as nlohmann writes it: quotes, backslashes and control characters escaped, UTF-8 as it is.
void append_json_string(std::string& out, std::string_view text)
{
    out += '"';
    append_json_escaped(out, text);
    out += '"';
}

std::string json_string(std::string_view text)
{
    std::string out;
    append_json_string(out, text);
    return out;
}

// format_field_path without the formatting machinery: "PID[1]-3[2].1".
std::string path_text(const FieldPath& path)
{
    // A part that is not set adds nothing, its brackets or mark included: segment PID with field 3
    // and component 1 gives "PID-3.1". The calls stand in the order of the written path,
    // occurrence first and subcomponent last.
    std::string out = path.segment.toStdString();
    auto number = [&](const char* before, const std::optional<int>& n, const char* after) {
        if (n) {
            out += before;
            out += std::to_string(*n);
            out += after;
        }
    };
    number("[", path.occurrence, "]");
    number("-", path.field, "");
    number("[", path.repetition, "]");
    number(".", path.component, "");
    number(".", path.subcomponent, "");
    return out;
}

// Results go out in large writes rather than one per line.
class LineOutput
{
public:
    // Lines held when a failure (memory that ran out) cuts the output short are dropped: printing them would
    // need memory of its own, which a destructor that ends in a failure cannot have.
    ~LineOutput()
    {
        if (std::uncaught_exceptions() == 0)
            flush();
    }
    void add(const Json& json)
    {
        // An indent of -1 puts the whole value on one line, so a record is one line of output. The
        // strict handler throws on text that is not valid UTF-8 instead of replacing or dropping
        // bytes.
        buffer += json.dump(-1, ' ', false, Json::error_handler_t::strict);
        buffer += '\n';
        if (buffer.size() > (1 << 20))
            flush();
    }
    // Hands out the buffer itself, for callers that write their JSON by hand. They append a whole
    // record with its newline and then call line_done(), which prints once more than 1 MiB (1 <<
    // 20 bytes) is held.
    std::string& line() { return buffer; }
    void line_done()
    {
        if (buffer.size() > (1 << 20))
            flush();
    }
    // Decodes the buffer as one piece, so it may be called only between records: a cut inside a
    // multi-byte character would leave replacement characters on both sides of it.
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
    // Chooses the form for the whole message: the header line is split off from the bytes and
    // gives the delimiters, or the default ones when it yields none, and a delimiter outside ASCII
    // then makes the reader decode the message. The methods below branch on that choice.
    MessageReader(QByteArrayView file, const MessageSpan& span)
    {
        const std::vector<LineSpan> all = segment_lines(file, span.start, span.end, span.first_line);
        const QByteArrayView first = all.empty() ? QByteArrayView() : line_of(file, all.front());
        delimiters = delimiters_from_header(first).value_or(Delimiters{});
        wide = !delimiters.is_ascii();
        if (wide) {
            // Only this message is decoded, so the lines are split again: offsets counted in bytes
            // of the file would not fit a UTF-16 text that starts at 0. The first line number is
            // passed on unchanged.
            text = QString::fromUtf8(file.sliced(span.start, span.end - span.start));
            lines = segment_lines(QStringView(text), 0, text.size(), span.first_line);
        } else {
            bytes = file;
            lines = std::move(all);
        }
        // Without any line there is no header to read, and version stays empty.
        if (!lines.empty())
            version = wide ? header_version(QStringView(text).sliced(lines[0].start, lines[0].end - lines[0].start),
                                            delimiters)
                           : header_version(QString::fromUtf8(first), delimiters);
    }

    // Compares the segment name without decoding it in the byte form, since this runs for every
    // line of every message in a query.
    bool named(const LineSpan& line, const QString& name) const
    {
        if (wide)
            return segment_name_of(QStringView(text).sliced(line.start, line.end - line.start), delimiters.field)
                == name;
        const QByteArrayView n = segment_name_of(line_of(bytes, line), delimiters.field);
        if (n.size() != name.size())
            return false;
        for (qsizetype i = 0; i < n.size(); ++i) {
            // The step through unsigned char keeps a byte such as 0xE9 at 0x00E9; where char is
            // signed it would otherwise widen to 0xFFE9.
            if (char16_t(static_cast<unsigned char>(n[i])) != name[i].unicode())
                return false;
        }
        return true;
    }
    // The positions in the result count from the start of the line, not of the file. raw(),
    // raw_utf8() and value() expect them in that form, together with the same line.
    SegmentStructure structure(const LineSpan& line, int only_field = 0) const
    {
        return wide ? parse_segment_structure(QStringView(text).sliced(line.start, line.end - line.start), delimiters,
                                              only_field)
                    : parse_segment_structure(line_of(bytes, line), delimiters, only_field);
    }
    QString raw(const LineSpan& line, qsizetype start, qsizetype end) const
    {
        // In the decoded form the line's own start is added: a line at 200 and an element from 5
        // to 9 give four characters from 205. In the byte form line_of() has already cut the line
        // out, so start is used as it is.
        return wide ? text.sliced(line.start + start, end - start)
                    : QString::fromUtf8(line_of(bytes, line).sliced(start, end - start));
    }
    // Gives the same text as raw(), but the byte form copies the bytes directly and spares a
    // conversion to UTF-16 and back.
    std::string raw_utf8(const LineSpan& line, qsizetype start, qsizetype end) const
    {
        if (wide)
            return text.sliced(line.start + start, end - start).toStdString();
        const QByteArrayView piece = line_of(bytes, line).sliced(start, end - start);
        return std::string(piece.data(), size_t(piece.size()));
    }
    bool has_escape(std::string_view raw) const
    {
        // A raw text without the escape character is its own value; a non-ASCII one is looked for decoded.
        return delimiters.escape >= 0x80 || raw.find(char(delimiters.escape)) != std::string_view::npos;
    }
    QString value(const LineSpan& line, qsizetype start, qsizetype end) const
    {
        return wide ? decode_value(QStringView(text).sliced(line.start + start, end - start), delimiters)
                    : decode_value(line_of(bytes, line).sliced(start, end - start), delimiters);
    }

    // Offsets into the whole file in the byte form, into text in the decoded one. Callers should
    // pass a line back to this same reader rather than cut the text themselves.
    std::vector<LineSpan> lines;
    Delimiters delimiters;
    QString version;

private:
    static QByteArrayView line_of(QByteArrayView file, const LineSpan& line)
    {
        return file.sliced(line.start, line.end - line.start);
    }

    bool wide = false;
    // A view, not a copy: the file's bytes must outlive the reader. It is set in the byte form
    // only, as text is in the other.
    QByteArrayView bytes;
    QString text;
};

// The raw text of field n of a segment, empty when it has none.
QString field_raw(const MessageReader& reader, const LineSpan& line, const SegmentStructure& segment, int n)
{
    // Fields are numbered from 1, so field 9 is fields[8]; a number past the last field gives an
    // empty text.
    if (n < 1 || n > int(segment.fields.size()))
        return {};
    const FieldElement& field = segment.fields[size_t(n - 1)];
    return reader.raw(line, field.start, field.end);
}

// An absent field and an empty one both arrive as empty text, so both are printed as null.
Json text_or_null(const QString& text)
{
    return text.isEmpty() ? Json(nullptr) : Json(utf8(text));
}

} // namespace

// Prints one JSON line per element that the path matches, over all inputs in the order given. An
// unreadable input does not stop the others, but it decides the exit status even when matches were
// found; otherwise the status tells whether anything matched.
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
    // The same few paths come back in message after message, so each name is looked up once. The
    // stored text is ready JSON, with "null" for an element that has no name, so a missing name is
    // remembered too.
    std::unordered_map<std::string, std::string> names; // JSON of a name by version and path
    bool matched = false;
    bool unreadable = false;
    for (const QString& input : positional.sliced(1)) {
        QByteArray file;
        try {
            file = read_utf8_file(input);
        } catch (const std::exception& e) {
            // Prints what the earlier inputs gave before the failure is reported.
            output.flush();
            if (report_exception(e, EXIT_USAGE) != EXIT_USAGE)
                return EXIT_FAILED; // memory ran out: the inputs after this one are not read either
            unreadable = true;
            continue;
        }
        // The same for every match in this input, so the file name is escaped once. It stops where
        // the message number follows.
        const std::string file_prefix = "{\"file\":" + json_string(utf8(input)) + ",\"message\":";
        for (const MessageSpan& span : split_stream(file).messages) {
            const MessageReader reader(file, span);
            const int version = names_version(reader.version);
            // Starts again with each message, as occurrences are counted within one.
            int occurrence = 0;
            for (const LineSpan& line : reader.lines) {
                if (!reader.named(line, pattern.segment))
                    continue;
                // Counted before the filter: for OBX[2]-5 the first OBX makes this 1 and is passed
                // over, the second makes it 2 and is searched.
                ++occurrence;
                if (pattern.occurrence && *pattern.occurrence != occurrence)
                    continue;
                SegmentStructure segment = reader.structure(line, pattern.field.value_or(0));
                // The structure is parsed from a single line and cannot know its place among the
                // segments of that name. It is set before match_path, which is given only the
                // segment and the pattern.
                segment.occurrence = occurrence;
                for (const ElementHit& hit : match_path(segment, pattern)) {
                    // The line is written by hand: a file of many messages makes many matches, and a JSON
                    // value per match would cost more than finding it.
                    const std::string path = path_text(hit.path);
                    // The version is part of the key because one path can have different names in
                    // different versions. The space keeps the number apart from the path.
                    const std::string key = std::to_string(version) + ' ' + path;
                    auto name = names.find(key);
                    if (name == names.end()) {
                        const QString text = element_name(hit.path, version);
                        name = names.emplace(key, text.isEmpty() ? std::string("null") : json_string(text.toStdString())).first;
                    }
                    const std::string raw = reader.raw_utf8(line, hit.start, hit.end);
                    std::string& out = output.line();
                    // Strings are either escaped here or, like the prefix and the name, already
                    // JSON; adding a plain text to the line unescaped would break the record.
                    out += file_prefix;
                    out += std::to_string(span.index);
                    out += ",\"path\":";
                    append_json_string(out, path);
                    out += ",\"name\":";
                    out += name->second;
                    out += ",\"raw\":";
                    append_json_string(out, raw);
                    out += ",\"value\":";
                    // Only a leaf has a decoded value. An element with parts below it gets null,
                    // and its raw text still shows the delimiters.
                    if (hit.leaf) {
                        if (reader.has_escape(raw))
                            append_json_string(out, reader.value(line, hit.start, hit.end).toStdString());
                        else
                            append_json_string(out, raw);
                    } else {
                        out += "null";
                    }
                    out += "}\n";
                    output.line_done();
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

// Lists the messages of one file as JSON lines, with the warnings about its layout placed among
// them by line number.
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
        return report_exception(e, EXIT_USAGE);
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
        // front() needs a message with at least one segment line; the first is taken as the
        // header.
        const LineSpan& msh = reader.lines.front();
        const SegmentStructure header = reader.structure(msh);
        // These are raw field texts: escapes and component delimiters appear as they stand in the
        // file.
        json["type"] = text_or_null(field_raw(reader, msh, header, 9));
        json["control_id"] = text_or_null(field_raw(reader, msh, header, 10));
        json["time"] = text_or_null(field_raw(reader, msh, header, 7));
        json["version"] = text_or_null(field_raw(reader, msh, header, 12));
        output.add(json);
    }
    // No message follows, so the highest possible line number lets the remaining warnings out.
    warnings_before(std::numeric_limits<int>::max());
    output.flush();
    // Success needs at least one message and no warning, so a file without messages fails even
    // when nothing was warned about.
    return layout.warnings.empty() && !layout.messages.empty() ? EXIT_OK : EXIT_FAILED;
}
