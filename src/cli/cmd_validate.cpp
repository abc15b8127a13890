#include "cli/commands.h"

#include "core/fields/field_engine.h"
#include "core/message/message_file.h"
#include "core/message/text_file.h"
#include "core/validation/validator.h"

#include <QCommandLineParser>

#include <nlohmann/json.hpp>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& text)
{
    return text.toStdString();
}

Json issues_json(const std::vector<ValidationIssue>& issues)
{
    Json list = Json::array();
    for (const ValidationIssue& issue : issues)
        list.push_back({{"message", utf8(issue.message)}, {"description", utf8(issue.description)}});
    return list;
}

// A JSON string as nlohmann's dump writes it (UTF-8 kept, the two-character escapes, other control
// characters as \u00xx), appended to out without a value tree per string.
void append_quoted(std::string& out, const QString& text)
{
    static constexpr char HEX[] = "0123456789abcdef";
    const QByteArray bytes = text.toUtf8();
    out += '"';
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype run = 0; // start of the bytes not yet appended
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char u = static_cast<unsigned char>(data[i]);
        if (u >= 0x20 && u != '"' && u != '\\')
            continue;
        out.append(data + run, size_t(i - run));
        run = i + 1;
        switch (u) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += HEX[u >> 4];
            out += HEX[u & 0xF];
        }
    }
    out.append(data + run, size_t(size - run));
    out += '"';
}

std::string quoted(const QString& text)
{
    std::string out;
    append_quoted(out, text);
    return out;
}

// The report of validate_message, laid out exactly as nlohmann's dump(2) lays out the record, but written
// as it goes: the warnings of a large file (millions of them) are printed as the validator finds them and
// never held all at once.
class ReportWriter
{
public:
    // A report cut short by a failure (memory that ran out) is not finished: what is held is dropped.
    ~ReportWriter()
    {
        if (std::uncaught_exceptions() == 0)
            flush();
    }

    void add(std::string_view text)
    {
        buffer += text;
        if (buffer.size() >= 1 << 16)
            flush();
    }

    void issue(const ValidationIssue& issue, bool first)
    {
        buffer += first ? "\n" : ",\n";
        buffer += "    {\n      \"message\": ";
        append_quoted(buffer, issue.message);
        buffer += ",\n      \"description\": ";
        append_quoted(buffer, issue.description);
        add("\n    }");
    }

    void flush()
    {
        if (!buffer.empty())
            print_result(QString::fromStdString(buffer));
        buffer.clear();
    }

private:
    std::string buffer;
};

// The same keys, in the same order. The validator runs twice: once
// for the verdict and the errors that come first in the report, once more for the warnings.
void print_report(const HL7Validator& validator, QStringView text, const std::optional<QString>& version,
                  bool strict, ValidationResult& result)
{
    result = validator.validate_message(text, version, strict, [](const ValidationIssue&) {});
    ReportWriter writer;
    writer.add("{\n  \"valid\": ");
    writer.add(result.valid ? "true" : "false");
    writer.add(",\n  \"errors\": [");
    for (size_t i = 0; i < result.errors.size(); ++i)
        writer.issue(result.errors[i], i == 0);
    writer.add(result.errors.empty() ? "]" : "\n  ]");
    writer.add(",\n  \"warnings\": [");
    if (result.warning_count > 0) {
        bool first = true;
        validator.validate_message(text, version, strict, [&](const ValidationIssue& warning) {
            writer.issue(warning, first);
            first = false;
        });
        writer.add("\n  ]");
    } else {
        writer.add("]");
    }
    writer.add(",\n  \"total_messages\": " + std::to_string(result.total_messages));
    writer.add(",\n  \"error_count\": " + std::to_string(result.error_count));
    writer.add(",\n  \"warning_count\": " + std::to_string(result.warning_count));
    writer.add(",\n  \"message_type\": " + quoted(result.message_type));
    writer.add(",\n  \"message_type_description\": " + quoted(result.message_type_description));
    if (result.version)
        writer.add(",\n  \"version\": " + quoted(*result.version));
    writer.add("\n}\n");
}

// Keys in the order the record declares them; an absent version is left out.
Json result_json(const ValidationResult& result)
{
    Json json = Json::object();
    json["valid"] = result.valid;
    json["errors"] = issues_json(result.errors);
    json["warnings"] = issues_json(result.warnings);
    json["total_messages"] = result.total_messages;
    json["error_count"] = result.error_count;
    json["warning_count"] = result.warning_count;
    json["message_type"] = utf8(result.message_type);
    json["message_type_description"] = utf8(result.message_type_description);
    if (result.version)
        json["version"] = utf8(*result.version);
    return json;
}

Json result_json(const SyntaxResult& result)
{
    Json json = Json::object();
    json["valid"] = result.valid;
    json["errors"] = issues_json(result.errors);
    json["warnings"] = issues_json(result.warnings);
    json["error_count"] = result.error_count;
    json["warning_count"] = result.warning_count;
    return json;
}

void print_json(const Json& json)
{
    print_result(QString::fromStdString(json.dump(2)) + u'\n');
}

} // namespace

int run_validate(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption version_option(u"version"_s, u"The version to validate against."_s, u"V"_s);
    const QCommandLineOption strict_option(u"strict"_s, u"Check every segment's name and field count."_s);
    const QCommandLineOption syntax_option(u"syntax"_s, u"Check only the characters and layout of the text."_s);
    const QCommandLineOption each_option(u"each"_s, u"Validate each message of a file of many on its own."_s);
    parser.addOptions({version_option, strict_option, syntax_option, each_option});
    parser.addPositionalArgument(u"input"_s, u"The message file to validate."_s);
    if (!parser.parse(arguments))
        return report_failure(parser.errorText(), EXIT_USAGE);
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return report_failure(u"usage: tolvane-cli validate [--version V] [--strict] [--syntax] [--each] <input>"_s,
                              EXIT_USAGE);
    const bool syntax = parser.isSet(syntax_option);
    if (syntax && (parser.isSet(version_option) || parser.isSet(strict_option)))
        return report_failure(u"--syntax checks the text alone and takes neither --version nor --strict"_s,
                              EXIT_USAGE);

    QString text;
    try {
        text = read_message_file(positional[0]);
    } catch (const std::exception& e) {
        return report_exception(e, EXIT_USAGE);
    }

    const HL7Validator validator;
    std::optional<QString> version;
    if (parser.isSet(version_option))
        version = parser.value(version_option);
    if (parser.isSet(each_option)) {
        // Each message of the file on its own; text outside the messages is told on standard error.
        const StreamLayout layout = split_stream(text);
        for (const StreamWarning& warning : layout.warnings)
            report_failure(u"warning: line %1: %2"_s.arg(warning.line).arg(warning.text));
        // The array is written as dump(2) would write it, one message's record at a time: a tree of them all
        // would be larger, and a large tree needs memory to be taken down (ending the program when memory
        // has run out), which no record of one message does.
        std::string results;
        bool all_valid = !layout.messages.empty();
        for (const MessageSpan& span : layout.messages) {
            const QString message = text.sliced(span.start, span.end - span.start);
            Json json = Json::object();
            json["message"] = span.index;
            json["line"] = span.first_line;
            if (syntax) {
                const SyntaxResult result = validator.validate_syntax(message);
                json.update(result_json(result));
                all_valid = all_valid && result.valid;
            } else {
                const ValidationResult result = validator.validate_message(message, version,
                                                                           parser.isSet(strict_option));
                json.update(result_json(result));
                all_valid = all_valid && result.valid;
            }
            results += results.empty() ? "[\n  " : ",\n  ";
            for (const char c : json.dump(2)) {
                results += c;
                if (c == '\n')
                    results += "  "; // a line break is never inside a string: dump escapes it
            }
        }
        results += results.empty() ? "[]\n" : "\n]\n";
        print_result(QString::fromStdString(results));
        return all_valid ? EXIT_OK : EXIT_FAILED;
    }
    if (syntax) {
        const SyntaxResult result = validator.validate_syntax(text);
        print_json(result_json(result));
        return result.valid ? EXIT_OK : EXIT_FAILED;
    }
    ValidationResult result;
    print_report(validator, text, version, parser.isSet(strict_option), result);
    return result.valid ? EXIT_OK : EXIT_FAILED;
}
