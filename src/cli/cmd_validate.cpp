#include "cli/commands.h"

#include "core/fields/field_engine.h"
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
        text = read_text_file(positional[0]);
    } catch (const std::exception& e) {
        return report_failure(QString::fromUtf8(e.what()), EXIT_USAGE);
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
        Json results = Json::array();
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
            results.push_back(std::move(json));
        }
        print_json(results);
        return all_valid ? EXIT_OK : EXIT_FAILED;
    }
    if (syntax) {
        const SyntaxResult result = validator.validate_syntax(text);
        print_json(result_json(result));
        return result.valid ? EXIT_OK : EXIT_FAILED;
    }
    const ValidationResult result = validator.validate_message(text, version, parser.isSet(strict_option));
    print_json(result_json(result));
    return result.valid ? EXIT_OK : EXIT_FAILED;
}
