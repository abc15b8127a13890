// validate_message against parse_message alone on a large message file. Run with
// --benchmark_counters_tabular=true; each run reports its throughput as bytes_per_second.
#include "core/hl7_parser.h"
#include "core/text_file.h"
#include "core/validator.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <cstdio>
#include <cstdlib>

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

BENCHMARK_MAIN();
