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

#include <cstdio>
#include <exception>
#include <string>

using namespace Qt::StringLiterals;

namespace {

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
                    out += ",\n  \"changes_count\": " + std::to_string(changes_count) + ",\n  \"differences\": [";
                    first = true;
                },
                [this](const SegmentDifference& difference) {
                    item();
                    out += "    {\n      \"line\": " + std::to_string(difference.line) + ",\n      \"type\": ";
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

    // Pieces of 64 KiB: the buffer is used again while it is in the cache.
    void flush_if_full()
    {
        if (out.size() >= (1 << 16))
            flush();
    }

    void flush()
    {
        if (!out.empty())
            std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
    }

    std::string out; // appends faster than QByteArray
    bool first = true;
    bool in_line_diff = false;
};

// Writes the aligned comparison as it comes, in the layout of the JSON writer's dump(2), so that neither the
// comparison nor its record is ever held whole. Output goes to standard output in large pieces; a failed
// write is found at the end by the caller's check of the stream.
class AlignedJsonWriter
{
public:
    ~AlignedJsonWriter()
    {
        if (std::uncaught_exceptions() == 0) // a record cut short by a failure is not finished
            flush();
    }

    AlignedStream stream()
    {
        return {[this](const AlignedComparison& totals) { begin(totals); },
                [this](const AlignedMessageComparison& message) { begin_message(message); },
                [this](const AlignedPair& pair) { add_pair(pair); },
                [this](const FieldChange& change) { add_change(change); }};
    }

    // Ends the record, once the comparison has given everything.
    void finish()
    {
        if (in_message)
            end_message();
        if (many) {
            out += messages_first ? "]" : "\n  ]";
            unmatched("unmatched_left", unmatched_left);
            unmatched("unmatched_right", unmatched_right);
        }
        out += ",\n  \"summary\": ";
        string(summary);
        out += "\n}\n";
    }

private:
    void begin(const AlignedComparison& totals)
    {
        many = totals.many_messages;
        unmatched_left = totals.unmatched_left;
        unmatched_right = totals.unmatched_right;
        summary = totals.summary;
        out += "{\n  \"identical\": ";
        out += totals.identical ? "true" : "false";
        out += ",\n  \"changes_count\": " + std::to_string(totals.changes_count);
        out += ",\n  \"ignored_count\": " + std::to_string(totals.ignored_count);
        if (many) {
            out += ",\n  \"key\": ";
            string(key);
            out += ",\n  \"messages\": [";
        }
    }

    void begin_message(const AlignedMessageComparison& message)
    {
        if (in_message)
            end_message();
        in_message = true;
        in_changes = false;
        first = true;
        if (many) {
            out += messages_first ? "\n    {\n" : ",\n    {\n";
            messages_first = false;
            out += "      \"key\": ";
            string(message.key);
            out += ",\n      \"left\": " + std::to_string(message.left);
            out += ",\n      \"right\": " + std::to_string(message.right);
            out += ",\n      \"changes_count\": " + std::to_string(message.changes_count);
            out += ",\n      \"ignored_count\": " + std::to_string(message.ignored_count);
            out += ",\n      \"alignment\": [";
        } else {
            out += ",\n  \"alignment\": [";
        }
    }

    void add_pair(const AlignedPair& pair)
    {
        item();
        out += "{\n";
        indent(4);
        out += "\"left\": ";
        side(pair.left);
        out += ",\n";
        indent(4);
        out += "\"right\": ";
        side(pair.right);
        out += ",\n";
        indent(4);
        out += "\"segment\": ";
        string(pair.name);
        out += ",\n";
        indent(4);
        out += "\"kind\": ";
        string(pair.kind);
        out += '\n';
        indent(2);
        out += '}';
        flush_if_full();
    }

    void add_change(const FieldChange& change)
    {
        if (!in_changes)
            begin_changes();
        item();
        out += "{\n";
        indent(4);
        out += "\"path\": ";
        string(change.path);
        out += ",\n";
        indent(4);
        out += "\"name\": ";
        string(change.name);
        out += ",\n";
        indent(4);
        out += "\"kind\": ";
        string(change.kind);
        out += ",\n";
        indent(4);
        out += "\"left\": ";
        if (change.left_start >= 0)
            string(change.left);
        else
            out += "null";
        out += ",\n";
        indent(4);
        out += "\"right\": ";
        if (change.right_start >= 0)
            string(change.right);
        else
            out += "null";
        out += '\n';
        indent(2);
        out += '}';
        flush_if_full();
    }

    void begin_changes()
    {
        end_array();
        out += ",\n";
        indent(0);
        out += "\"changes\": [";
        in_changes = true;
        first = true;
    }

    void end_message()
    {
        if (!in_changes)
            begin_changes();
        end_array();
        if (many)
            out += "\n    }";
        in_message = false;
    }

    void unmatched(const char* name, const std::vector<UnmatchedMessage>& messages)
    {
        out += ",\n  \"";
        out += name;
        out += "\": [";
        for (size_t k = 0; k < messages.size(); ++k) {
            out += k == 0 ? "\n    {\n      \"message\": " : ",\n    {\n      \"message\": ";
            out += std::to_string(messages[k].message);
            out += ",\n      \"key\": ";
            string(messages[k].key);
            out += "\n    }";
        }
        out += messages.empty() ? "]" : "\n  ]";
    }

    // An item of the message's alignment or changes, after its separator and indentation.
    void item()
    {
        out += first ? "\n" : ",\n";
        first = false;
        indent(2);
    }

    void end_array()
    {
        if (first) {
            out += ']';
        } else {
            out += '\n';
            indent(0);
            out += ']';
        }
    }

    // Spaces for a line levels deeper than the message's keys ("alignment", "changes").
    void indent(int extra)
    {
        static constexpr char SPACES[] = "          ";
        out.append(SPACES, size_t((many ? 6 : 2) + extra));
    }

    void side(const std::optional<AlignedLine>& line)
    {
        if (line)
            out += std::to_string(line->position);
        else
            out += "null";
    }

    void string(const QString& text)
    {
        out += '"';
        // Short ASCII text (names, kinds, paths) goes in without a conversion of its own.
        bool ascii = text.size() <= 64;
        for (qsizetype k = 0; ascii && k < text.size(); ++k)
            ascii = text[k].unicode() < 0x80;
        if (ascii) {
            char bytes[64];
            for (qsizetype k = 0; k < text.size(); ++k)
                bytes[k] = char(text[k].unicode());
            append_json_escaped(out, std::string_view(bytes, size_t(text.size())));
        } else {
            const QByteArray bytes = text.toUtf8();
            append_json_escaped(out, std::string_view(bytes.constData(), size_t(bytes.size())));
        }
        out += '"';
    }

    void flush_if_full()
    {
        if (out.size() >= (size_t(1) << 20))
            flush();
    }

    void flush()
    {
        if (!out.empty())
            std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
    }

public:
    QString key; // the key's path as given, in a comparison of many messages

private:
    std::string out;
    bool many = false;
    bool messages_first = true;
    bool in_message = false;
    bool in_changes = false;
    bool first = true;
    std::vector<UnmatchedMessage> unmatched_left;
    std::vector<UnmatchedMessage> unmatched_right;
    QString summary;
};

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
        bool identical = false;
        AlignedJsonWriter writer;
        writer.key = key_text;
        AlignedStream stream = writer.stream();
        stream.totals = [&identical, totals = stream.totals](const AlignedComparison& comparison) {
            identical = comparison.identical;
            totals(comparison);
        };
        compare_aligned(texts[0], texts[1], options, stream);
        writer.finish();
        return identical ? EXIT_OK : EXIT_FAILED;
    }

    const DiffEngine engine;
    if (!parser.isSet(columns) && !parser.isSet(html)) {
        // The record needs no UTF-16: the texts stay UTF-8 and the JSON is written as the comparison goes.
        // The two files are read at the same time; the comparison reads their line ends as stored.
        FileBytes bytes[2];
        QByteArrayView texts[2];
        const auto read = [&](int side) {
            bytes[side] = read_utf8_file_bytes(paths[side]);
            texts[side] = bytes[side].view();
            if (texts[side].startsWith("\xef\xbb\xbf"))
                texts[side] = texts[side].sliced(3); // a byte-order mark is not message text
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
        engine.compare_utf8(texts[0], texts[1], stream, DiffEngine::LineEnds::as_stored);
        return identical ? EXIT_OK : EXIT_FAILED;
    }

    // Both forms work on UTF-8 and are printed as they are made: the table of many changed lines is many
    // times the size of its files, and neither column is ever held whole.
    QByteArray texts[2];
    for (int side = 0; side < 2; ++side) {
        try {
            texts[side] = read_utf8_text_file(paths[side]);
        } catch (const std::exception& e) {
            return report_exception(e, EXIT_USAGE);
        }
        if (texts[side].startsWith("\xef\xbb\xbf"))
            texts[side].remove(0, 3); // a byte-order mark is not message text
    }

    // The exit status is the messages' verdict in every form of output: identical when their segment lines
    // are, position by position (the record's verdict, without the record).
    bool identical = false;
    QByteArray out;
    const auto flush = [&out] {
        if (!out.isEmpty())
            std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        out.resize(0);
    };
    if (parser.isSet(columns)) {
        // The JSON writer's dump(2) of the array of the two columns.
        out = "[\n  \"";
        int current = 0;
        identical = engine.write_visual_diff_utf8(texts[0], texts[1], [&](int column, QByteArrayView piece) {
            if (column != current) {
                out += "\",\n  \"";
                current = column;
            }
            append_json_escaped(out, std::string_view(piece.data(), size_t(piece.size())));
            if (out.size() >= (1 << 20))
                flush();
        });
        out += "\"\n]\n";
    } else {
        identical = engine.write_side_by_side_html_utf8(texts[0], texts[1], [&](QByteArrayView piece) {
            out += piece;
            if (out.size() >= (1 << 20))
                flush();
        });
        out += '\n';
    }
    flush();
    return identical ? EXIT_OK : EXIT_FAILED;
}
