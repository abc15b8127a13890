// tolvane-cli diff [--columns | --html] <left> <right>
#include "cli/commands.h"

#include "core/conversion/conversion_error.h"
#include "core/diff/diff_engine.h"
#include "core/message/text_file.h"

#include <QCommandLineParser>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace {

std::string utf8(const QString& text)
{
    return text.toStdString();
}

nlohmann::ordered_json result_json(const ComparisonResult& result)
{
    nlohmann::ordered_json differences = nlohmann::ordered_json::array();
    for (const SegmentDifference& difference : result.differences) {
        differences.push_back(
            {{"line", difference.line}, {"type", utf8(difference.type)}, {"message", utf8(difference.message)}});
    }
    nlohmann::ordered_json line_diff = nlohmann::ordered_json::array();
    for (const QString& line : result.line_diff)
        line_diff.push_back(utf8(line));
    nlohmann::ordered_json json;
    json["identical"] = result.identical;
    json["changes_count"] = result.changes_count;
    json["differences"] = std::move(differences);
    json["line_diff"] = std::move(line_diff);
    json["summary"] = utf8(result.summary);
    return json;
}

void print_json(const nlohmann::ordered_json& json)
{
    print_result(QString::fromStdString(json.dump(2)) + u'\n');
}

} // namespace

int run_diff(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption columns(u"columns"_s, u"Print the two columns of the line comparison."_s);
    const QCommandLineOption html(u"html"_s, u"Print the line comparison as an HTML table."_s);
    parser.addOption(columns);
    parser.addOption(html);
    parser.addPositionalArgument(u"left"_s, u"The first message file."_s);
    parser.addPositionalArgument(u"right"_s, u"The second message file."_s);
    if (!parser.parse(arguments))
        return report_failure(u"diff: %1"_s.arg(parser.errorText()), EXIT_USAGE);
    const QStringList paths = parser.positionalArguments();
    if (paths.size() != 2)
        return report_failure(u"diff takes two files: diff [--columns | --html] <left> <right>"_s, EXIT_USAGE);
    if (parser.isSet(columns) && parser.isSet(html))
        return report_failure(u"diff: --columns and --html exclude each other"_s, EXIT_USAGE);

    QString texts[2];
    for (int side = 0; side < 2; ++side) {
        try {
            texts[side] = read_text_file(paths[side]);
        } catch (const std::exception& e) {
            return report_failure(QString::fromUtf8(e.what()), EXIT_USAGE);
        }
    }

    const DiffEngine engine;
    // The exit status is the messages' verdict in every form of output.
    const ComparisonResult result = engine.compare(texts[0], texts[1]);
    if (parser.isSet(columns)) {
        const auto [left_column, right_column] = engine.get_visual_diff(texts[0], texts[1]);
        print_json(nlohmann::ordered_json::array({utf8(left_column), utf8(right_column)}));
    } else if (parser.isSet(html)) {
        print_result(engine.get_side_by_side_html(texts[0], texts[1]) + u'\n');
    } else {
        print_json(result_json(result));
    }
    return result.identical ? EXIT_OK : EXIT_FAILED;
}
