// tolvane-cli diff [--columns | --html] <left> <right>
// tolvane-cli diff --aligned [--ignore PATH,...] [--exact] [--key PATH] <left> <right>
#include "cli/commands.h"

#include "core/conversion/conversion_error.h"
#include "core/diff/aligned_diff.h"
#include "core/diff/diff_engine.h"
#include "core/message/segment_lines.h"
#include "core/message/message_file.h"
#include "core/message/parallel_work.h"
#include "core/message/text_file.h"

#include <QCommandLineParser>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>

using namespace Qt::StringLiterals;

namespace {

std::string utf8(const QString& text)
{
    return text.toStdString();
}

void print_json(const nlohmann::ordered_json& json)
{
    print_result(QString::fromStdString(json.dump(2)) + u'\n');
}

// Writes the comparison record as it comes, in the layout of the JSON writer's dump(2): a large comparison
// is never held, neither as records nor as a JSON tree. Output goes to standard output in large pieces;
// a failed write is found at the end by the caller's check of the stream.
class ComparisonJsonWriter
{
public:
    ~ComparisonJsonWriter()
    {
        if (std::uncaught_exceptions() == 0) // a record cut short by a failure is not finished
            flush();
    }

    ComparisonStream stream()
    {
        return {[this](bool identical, int changes_count) {
                    out += "{\n  \"identical\": ";
                    out += identical ? "true" : "false";
                    out += ",\n  \"changes_count\": " + QByteArray::number(changes_count) + ",\n  \"differences\": [";
                    first = true;
                },
                [this](const SegmentDifference& difference) {
                    item();
                    out += "    {\n      \"line\": " + QByteArray::number(difference.line) + ",\n      \"type\": ";
                    string(difference.type.toUtf8());
                    out += ",\n      \"message\": ";
                    string(difference.message.toUtf8());
                    out += "\n    }";
                    flush_if_full();
                },
                [this](QByteArrayView mark, QByteArrayView line) {
                    if (!in_line_diff)
                        begin_line_diff();
                    item();
                    out += "    \"";
                    escape(mark);
                    escape(line);
                    out += '"';
                    flush_if_full();
                },
                [this](const QString& summary) {
                    if (!in_line_diff)
                        begin_line_diff();
                    end_array();
                    out += ",\n  \"summary\": ";
                    string(summary.toUtf8());
                    out += "\n}\n";
                }};
    }

private:
    void item()
    {
        out += first ? "\n" : ",\n";
        first = false;
    }

    void end_array()
    {
        out += first ? "]" : "\n  ]";
    }

    void begin_line_diff()
    {
        end_array();
        out += ",\n  \"line_diff\": [";
        first = true;
        in_line_diff = true;
    }

    void string(QByteArrayView text)
    {
        out += '"';
        escape(text);
        out += '"';
    }

    void escape(QByteArrayView text)
    {
        append_json_escaped(out, std::string_view(text.data(), size_t(text.size())));
    }

    void flush_if_full()
    {
        if (out.size() >= (1 << 20))
            flush();
    }

    void flush()
    {
        if (!out.isEmpty())
            std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        out.clear();
    }

    QByteArray out;
    bool first = true;
    bool in_line_diff = false;
};

using json = nlohmann::ordered_json;

json side_json(const std::optional<AlignedLine>& line)
{
    return line ? json(line->position) : json(nullptr);
}

json message_json(const AlignedMessageComparison& message, bool many)
{
    json alignment = json::array();
    for (const AlignedPair& pair : message.alignment)
        alignment.push_back({{"left", side_json(pair.left)},
                             {"right", side_json(pair.right)},
                             {"segment", utf8(pair.name)},
                             {"kind", utf8(pair.kind)}});
    json changes = json::array();
    for (const FieldChange& change : message.changes) {
        const bool has_left = change.left_start >= 0;
        const bool has_right = change.right_start >= 0;
        changes.push_back({{"path", utf8(change.path)},
                           {"name", utf8(change.name)},
                           {"kind", utf8(change.kind)},
                           {"left", has_left ? json(utf8(change.left)) : json(nullptr)},
                           {"right", has_right ? json(utf8(change.right)) : json(nullptr)}});
    }
    json record;
    if (many) {
        record["key"] = utf8(message.key);
        record["left"] = message.left;
        record["right"] = message.right;
        record["changes_count"] = message.changes.size();
        record["ignored_count"] = message.ignored_count;
    }
    record["alignment"] = std::move(alignment);
    record["changes"] = std::move(changes);
    return record;
}

json unmatched_json(const std::vector<UnmatchedMessage>& unmatched)
{
    json list = json::array();
    for (const UnmatchedMessage& message : unmatched)
        list.push_back({{"message", message.message}, {"key", utf8(message.key)}});
    return list;
}

json aligned_json(const AlignedComparison& result, const QString& key)
{
    json record;
    record["identical"] = result.identical;
    record["changes_count"] = result.changes_count;
    record["ignored_count"] = result.ignored_count;
    if (result.many_messages) {
        record["key"] = utf8(key);
        json messages = json::array();
        for (const AlignedMessageComparison& message : result.messages)
            messages.push_back(message_json(message, true));
        record["messages"] = std::move(messages);
        record["unmatched_left"] = unmatched_json(result.unmatched_left);
        record["unmatched_right"] = unmatched_json(result.unmatched_right);
    } else {
        json message = message_json(result.messages.front(), false);
        record["alignment"] = std::move(message["alignment"]);
        record["changes"] = std::move(message["changes"]);
    }
    record["summary"] = utf8(result.summary);
    return record;
}

} // namespace

int run_diff(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption columns(u"columns"_s, u"Print the two columns of the line comparison."_s);
    const QCommandLineOption html(u"html"_s, u"Print the line comparison as an HTML table."_s);
    const QCommandLineOption aligned(u"aligned"_s, u"Align the segments and compare them field by field."_s);
    const QCommandLineOption ignore(u"ignore"_s, u"Paths whose differences are left out (aligned)."_s, u"paths"_s);
    const QCommandLineOption exact(u"exact"_s, u"Trailing empty elements count (aligned)."_s);
    const QCommandLineOption key(u"key"_s, u"The field that pairs the messages of two files (aligned)."_s, u"path"_s);
    parser.addOption(columns);
    parser.addOption(html);
    parser.addOption(aligned);
    parser.addOption(ignore);
    parser.addOption(exact);
    parser.addOption(key);
    parser.addPositionalArgument(u"left"_s, u"The first message file."_s);
    parser.addPositionalArgument(u"right"_s, u"The second message file."_s);
    if (!parser.parse(arguments))
        return report_failure(u"diff: %1"_s.arg(parser.errorText()), EXIT_USAGE);
    const QStringList paths = parser.positionalArguments();
    if (paths.size() != 2)
        return report_failure(u"diff takes two files: diff [--columns | --html | --aligned ...] <left> <right>"_s, EXIT_USAGE);
    if (parser.isSet(columns) && parser.isSet(html))
        return report_failure(u"diff: --columns and --html exclude each other"_s, EXIT_USAGE);
    if (!parser.isSet(aligned) && (parser.isSet(ignore) || parser.isSet(exact) || parser.isSet(key)))
        return report_failure(u"diff: --ignore, --exact and --key need --aligned"_s, EXIT_USAGE);
    if (parser.isSet(aligned) && (parser.isSet(columns) || parser.isSet(html)))
        return report_failure(u"diff: --aligned excludes --columns and --html"_s, EXIT_USAGE);

    if (parser.isSet(aligned)) {
        AlignedOptions options;
        options.exact = parser.isSet(exact);
        const IgnoreParse ignored = parse_ignore_paths(parser.values(ignore).join(u','));
        if (!ignored.error.isEmpty())
            return report_failure(u"diff: --ignore: %1"_s.arg(ignored.error), EXIT_USAGE);
        options.ignore = ignored.paths;
        QString key_text = u"MSH-10"_s;
        if (parser.isSet(key)) {
            key_text = parser.value(key);
            const FieldPathParse parsed = parse_field_path(key_text);
            if (!parsed.path || !parsed.path->field)
                return report_failure(u"diff: --key: %1"_s.arg(parsed.path ? u"a field path is needed, such as MSH-10"_s
                                                                           : parsed.error),
                                      EXIT_USAGE);
            options.key = *parsed.path;
        }
        QString texts[2];
        for (int side = 0; side < 2; ++side) {
            try {
                texts[side] = read_text_file(paths[side]);
            } catch (const std::exception& e) {
                return report_exception(e, EXIT_USAGE);
            }
        }
        const AlignedComparison result = compare_aligned(texts[0], texts[1], options);
        print_json(aligned_json(result, key_text));
        return result.identical ? EXIT_OK : EXIT_FAILED;
    }

    const DiffEngine engine;
    if (!parser.isSet(columns) && !parser.isSet(html)) {
        // The record needs no UTF-16: the texts stay UTF-8 and the JSON is written as the comparison goes.
        // The two files are read at the same time.
        QByteArray bytes[2];
        const auto read = [&](int side) {
            bytes[side] = read_utf8_text_file(paths[side]);
            if (bytes[side].startsWith("\xef\xbb\xbf"))
                bytes[side].remove(0, 3); // a byte-order mark is not message text
        };
        try {
            run_side_by_side([&] { read(0); }, [&] { read(1); }); // the left side's failure is told first
        } catch (const std::exception& e) {
            return report_exception(e, EXIT_USAGE);
        }
        bool identical = false;
        ComparisonJsonWriter writer;
        ComparisonStream stream = writer.stream();
        stream.counts = [&identical, counts = stream.counts](bool same, int changes_count) {
            identical = same;
            counts(same, changes_count);
        };
        engine.compare_utf8(bytes[0], bytes[1], stream);
        return identical ? EXIT_OK : EXIT_FAILED;
    }

    QString texts[2];
    for (int side = 0; side < 2; ++side) {
        try {
            texts[side] = read_message_file(paths[side]);
        } catch (const std::exception& e) {
            return report_exception(e, EXIT_USAGE);
        }
    }

    // The exit status is the messages' verdict in every form of output: identical when their segment lines
    // are, position by position (the record's verdict, without the record).
    const bool identical = segment_lines(texts[0]) == segment_lines(texts[1]);
    if (parser.isSet(columns)) {
        const auto [left_column, right_column] = engine.get_visual_diff(texts[0], texts[1]);
        print_json(nlohmann::ordered_json::array({utf8(left_column), utf8(right_column)}));
    } else if (parser.isSet(html)) {
        // Printed as it is made: a table of many changed lines is many times the size of its files.
        engine.write_side_by_side_html(texts[0], texts[1], [](QStringView piece) { print_result(piece.toString()); });
        print_result(u"\n"_s);
    }
    return identical ? EXIT_OK : EXIT_FAILED;
}
