// De-identification of a file of many messages, in-process: throughput in MB/s of input and the peak
// resident memory as a multiple of the file. The input defaults to the generated multi_100m.hl7 (ADT and
// ORU messages back to back); TOLVANE_BENCH_INPUT names another. The whole process is measured with
// `/usr/bin/time -v tolvane-cli deidentify <input> <output>`.
#include "core/deid/deidentifier.h"
#include "core/message/text_file.h"

#include "peak_memory.h"

#include <QFileInfo>
#include <QString>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

using namespace Qt::StringLiterals;

namespace {

QString input_path()
{
    const QByteArray chosen = qgetenv("TOLVANE_BENCH_INPUT");
    return chosen.isEmpty() ? u"/tmp/tolvane-bench/data/multi_100m.hl7"_s : QString::fromLocal8Bit(chosen);
}

void BM_deidentify_file(benchmark::State& state)
{
    const QString input = input_path();
    const qint64 size = QFileInfo(input).size();
    if (size <= 0) {
        state.SkipWithError("input file missing; generate /tmp/tolvane-bench/data first");
        return;
    }
    double peak = 0;
    for (auto _ : state) {
        reset_peak_memory();
        const double before = peak_memory();
        Deidentifier deidentifier(SurrogateGenerator::random_key());
        const QByteArray out = deidentifier.deidentify_utf8(read_binary_file(input), input);
        benchmark::DoNotOptimize(out.size());
        peak = std::max(peak, peak_memory() - before);
        state.counters["values"] = double(deidentifier.report().values);
        state.counters["residues"] = double(deidentifier.report().residues);
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["peak_x_file"] = peak / double(size);
}

} // namespace

BENCHMARK(BM_deidentify_file)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
