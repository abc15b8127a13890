// Parsing speed on the generated benchmark messages: read + decode + parse, and parse alone.
// Usage: bench_hl7_parser [data folder, default /tmp/tolvane-bench/data] [benchmark flags]
#include "core/message/hl7_parser.h"
#include "core/message/text_file.h"

#include "peak_memory.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

// Read when a benchmark runs, not when it is registered, so the folder that main takes from the
// command line applies to all of them.
QString data_folder = QStringLiteral("/tmp/tolvane-bench/data");

void read_and_parse(benchmark::State& state, const char* name)
{
    const QString path = data_folder + u'/' + QLatin1StringView(name);
    if (!QFileInfo::exists(path)) {
        state.SkipWithError("benchmark file missing: run bench/gen_hl7.py (or make bench)");
        return;
    }
    const HL7Parser parser;
    size_t segments = 0;
    for (auto _ : state) {
        // The file is read again in each iteration, so reading and decoding count towards the
        // time; parse_only takes the same steps with the text ready beforehand.
        std::vector<SegmentRecord> records = parser.parse_message(read_text_file(path));
        segments = records.size();
        benchmark::DoNotOptimize(records.data());
        state.PauseTiming(); // freeing the records is not part of reading
        records = {};
        state.ResumeTiming();
    }
    // Both benchmarks base their rate on the file's size on disk, not on the decoded text, so
    // their figures can be set against each other.
    state.SetBytesProcessed(int64_t(state.iterations()) * QFileInfo(path).size());
    state.counters["segments"] = double(segments);
    state.counters["peak_rss_x_file"] = peak_memory() / double(QFileInfo(path).size());
}

// The difference between this time and that of read_and_parse on the same file is roughly the cost
// of reading and decoding.
void parse_only(benchmark::State& state, const char* name)
{
    const QString path = data_folder + u'/' + QLatin1StringView(name);
    if (!QFileInfo::exists(path)) {
        state.SkipWithError("benchmark file missing: run bench/gen_hl7.py (or make bench)");
        return;
    }
    const QString text = read_text_file(path);
    const HL7Parser parser;
    for (auto _ : state) {
        std::vector<SegmentRecord> records = parser.parse_message(text);
        benchmark::DoNotOptimize(records.data());
        // As in read_and_parse, the records are destroyed with the clock stopped, so the time
        // covers building them only.
        state.PauseTiming();
        records = {};
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * QFileInfo(path).size());
}

} // namespace

// The small file runs before the large one. The peak is not reset in between, so in the opposite
// order the 10 MB figure would carry the memory of the 100 MB runs.
BENCHMARK_CAPTURE(read_and_parse, oru_10m, "oru_10m.hl7")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_only, oru_10m, "oru_10m.hl7")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_and_parse, oru_100m, "oru_100m.hl7")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(parse_only, oru_100m, "oru_100m.hl7")->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    // The folder is accepted only as the first argument, and a leading '-' marks a flag instead.
    // It is removed before Initialize, which then finds the flags from argv[1] on.
    if (argc > 1 && argv[1][0] != '-') {
        data_folder = QString::fromLocal8Bit(argv[1]);
        --argc;
        ++argv;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
