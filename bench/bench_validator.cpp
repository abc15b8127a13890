// validate_message against parse_message alone on a large message file: each run reports its throughput
// (bytes_per_second), and the end of the output gives each validation's time as a multiple of the parse.
#include "core/message/hl7_parser.h"
#include "core/message/text_file.h"
#include "core/validation/validator.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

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

BENCHMARK(BM_parse_message)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_validate_message)->ArgName("strict")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_validate_message_lone_cr)->Unit(benchmark::kMillisecond)->MinTime(3.0);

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
