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

// A JSON string as nlohmann's dump writes it, appended to out without a value tree per string.
void append_quoted(std::string& out, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    out += '"';
    append_json_escaped(out, std::string_view(bytes.constData(), size_t(bytes.size())));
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
// never held all at once. Every line break is followed by `indent`, for a record inside an array.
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
        if (indent.empty()) {
            buffer += text;
        } else {
            for (const char c : text) {
                buffer += c;
                if (c == '\n')
                    buffer += indent; // a line break is never inside a string: it is written escaped
            }
        }
        if (buffer.size() >= 1 << 16)
            flush();
    }

    void issue(const ValidationIssue& issue, bool first)
    {
        std::string text = first ? "\n" : ",\n";
        text += "    {\n      \"message\": ";
        append_quoted(text, issue.message);
        text += ",\n      \"description\": ";
        append_quoted(text, issue.description);
        text += "\n    }";
        add(text);
    }

    void flush()
    {
        if (!buffer.empty())
            print_result(QString::fromStdString(buffer));
        buffer.clear();
    }

    std::string indent;

private:
    std::string buffer;
};

// The same keys, in the same order, after `leading` (members of its own, each line ending in a comma),
// without a line break after the closing brace. The validator runs twice: once for the verdict and the
// errors that come first in the report, once more for the warnings.
void write_report(ReportWriter& writer, const HL7Validator& validator, QStringView text,
                  const std::optional<QString>& version, bool strict, std::string_view leading,
                  ValidationResult& result)
{
    result = validator.validate_message(text, version, strict, [](const ValidationIssue&) {});
    writer.add("{");
    writer.add(leading);
    writer.add("\n  \"valid\": ");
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
    writer.add("\n}");
}

void print_report(const HL7Validator& validator, QStringView text, const std::optional<QString>& version,
                  bool strict, ValidationResult& result)
{
    ReportWriter writer;
    write_report(writer, validator, text, version, strict, {}, result);
    writer.add("\n");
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
        // The array is written as dump(2) would write it, as it goes: a message's warnings are printed as the
        // validator finds them, and no tree of records, of one message or of them all, is ever held.
        ReportWriter writer;
        bool all_valid = !layout.messages.empty();
        for (const MessageSpan& span : layout.messages) {
            const QStringView message = QStringView(text).sliced(span.start, span.end - span.start);
            writer.indent.clear();
            writer.add(&span == layout.messages.data() ? "[\n  " : ",\n  ");
            writer.indent = "  ";
            const std::string leading = "\n  \"message\": " + std::to_string(span.index) + ",\n  \"line\": "
                                        + std::to_string(span.first_line) + ",";
            if (syntax) {
                Json json = Json::object();
                json["message"] = span.index;
                json["line"] = span.first_line;
                const SyntaxResult result = validator.validate_syntax(message);
                json.update(result_json(result));
                all_valid = all_valid && result.valid;
                writer.add(json.dump(2));
            } else {
                ValidationResult result;
                write_report(writer, validator, message, version, parser.isSet(strict_option), leading, result);
                all_valid = all_valid && result.valid;
            }
        }
        writer.indent.clear();
        writer.add(layout.messages.empty() ? "[]\n" : "\n]\n");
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
