// validate_message against parse_message alone on a large message file: each run reports its throughput
// (bytes_per_second), and the end of the output gives each validation's time as a multiple of the parse.
//   BM_cli_validate_one_letter_lines: tolvane-cli validate (strict:1 with --strict) on 2 MB of one-letter
//   lines, three warnings a line in strict mode; counters give the child's peak memory above that of a run on
//   a one-line message, as a multiple of the input (rss_over_input), and the report's size.
#include "core/message/hl7_parser.h"
#include "core/message/text_file.h"
#include "core/validation/validator.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace Qt::StringLiterals;

namespace {

const QString INPUT = u"/tmp/tolvane-bench/data/oru_100m.hl7"_s;

// Read once, outside every timed loop, as the tab and the command line read it.
const QString& message_text()
{
    static const QString text = [] {
        try {
            return read_text_file(INPUT);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            std::exit(1);
        }
    }();
    return text;
}

qint64 utf8_size()
{
    static const qint64 size = message_text().toUtf8().size();
    return size;
}

void BM_parse_message(benchmark::State& state)
{
    const QString& text = message_text();
    const HL7Parser parser;
    for (auto _ : state) {
        std::vector<SegmentRecord> segments = parser.parse_message(text);
        benchmark::DoNotOptimize(segments.data());
    }
    state.SetBytesProcessed(state.iterations() * utf8_size());
}

void BM_validate_message(benchmark::State& state)
{
    const QString& text = message_text();
    const bool strict = state.range(0) != 0;
    const HL7Validator validator;
    qsizetype segments = 0;
    for (auto _ : state) {
        ValidationResult result = validator.validate_message(text, std::nullopt, strict);
        segments = result.total_messages;
        benchmark::DoNotOptimize(result.valid);
    }
    state.SetBytesProcessed(state.iterations() * utf8_size());
    state.counters["segments"] = double(segments);
}

// The same file with its segments separated by lone CRs, as pasted text often is: the line ends are
// normalised before parsing.
void BM_validate_message_lone_cr(benchmark::State& state)
{
    static const QString text = QString(message_text()).replace(u'\n', u'\r');
    const HL7Validator validator;
    for (auto _ : state) {
        ValidationResult result = validator.validate_message(text, std::nullopt, true);
        benchmark::DoNotOptimize(result.valid);
    }
    state.SetBytesProcessed(state.iterations() * utf8_size());
}

} // namespace

namespace {

// One run of tolvane-cli with stdout into a file: its peak resident memory in KiB, -1 on failure.
long run_cli_rss(const std::vector<std::string>& arguments, const char* out_path)
{
    std::vector<char*> argv{const_cast<char*>(TOLVANE_CLI)};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    const int spawned = posix_spawn(&pid, TOLVANE_CLI, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
        return -1;
    return usage.ru_maxrss;
}

void BM_cli_validate_one_letter_lines(benchmark::State& state)
{
    const std::string input = "/tmp/tolvane-bench/one_letter_lines.hl7";
    const std::string tiny = "/tmp/tolvane-bench/one_line.hl7";
    const char* report = "/tmp/tolvane-bench/one_letter_lines.json";
    std::string letters;
    for (int i = 0; i < 1000000; ++i) {
        letters += char('a' + i % 26);
        letters += '\n';
    }
    ::mkdir("/tmp/tolvane-bench", 0755);
    for (const auto& [path, content] : {std::pair{input, letters}, std::pair{tiny, std::string("MSH|^~\\&|A\n")}}) {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file || std::fwrite(content.data(), 1, content.size(), file) != content.size()) {
            state.SkipWithError("cannot write the input");
            return;
        }
        std::fclose(file);
    }
    std::vector<std::string> arguments{"validate"};
    if (state.range(0))
        arguments.push_back("--strict");
    std::vector<std::string> tiny_arguments = arguments;
    arguments.push_back(input);
    tiny_arguments.push_back(tiny);
    const long baseline = run_cli_rss(tiny_arguments, "/dev/null");
    long peak = 0;
    for (auto _ : state)
        peak = std::max(peak, run_cli_rss(arguments, report));
    struct stat info;
    ::stat(report, &info);
    state.SetBytesProcessed(state.iterations() * qint64(letters.size()));
    state.counters["peak_rss_MiB"] = double(peak) / 1024;
    state.counters["rss_over_input"] = double(peak - baseline) * 1024 / double(letters.size());
    state.counters["report_MiB"] = double(info.st_size) / (1024 * 1024);
}

} // namespace

BENCHMARK(BM_parse_message)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_validate_message)->ArgName("strict")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_validate_message_lone_cr)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_cli_validate_one_letter_lines)->ArgName("strict")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(2);

namespace {

// The console output as usual, and the real time of each run kept to compare with the parse.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    RatioReporter()
        : ConsoleReporter(OO_None)
    {
    }

    std::map<std::string, double> times;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                times[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto parse = reporter.times.find("BM_parse_message");
    if (parse == reporter.times.end())
        return 0;
    for (const auto& [name, time] : reporter.times) {
        if (name != parse->first)
            std::printf("%s: %.2f x parse_message\n", name.c_str(), time / parse->second);
    }
    return 0;
}
