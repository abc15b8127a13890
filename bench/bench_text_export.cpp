// The JSON, XML and CSV exports of a large ORU file, in-process: throughput in MB/s of input and the peak
// resident memory of each export as a multiple of the input size. The input defaults to the generated
// 100 MB file; TOLVANE_BENCH_INPUT names another. The file operations write into a temporary folder under
// TOLVANE_BENCH_OUTPUT (default: the system's temporary folder), so the disk's own speed can be told apart
// (/dev/shm keeps it out).
#include "core/conversion/file_converter.h"

#include "peak_memory.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

using namespace Qt::StringLiterals;

namespace {

QString input_path()
{
    const QByteArray chosen = qgetenv("TOLVANE_BENCH_INPUT");
    return chosen.isEmpty() ? u"/tmp/tolvane-bench/data/oru_100m.hl7"_s : QString::fromLocal8Bit(chosen);
}

enum class Format { Json, Xml, Csv };

void run_export(benchmark::State& state, Format format, bool to_file)
{
    const QString input = input_path();
    const qint64 size = QFileInfo(input).size();
    if (size <= 0) {
        state.SkipWithError("input file missing; run bench/gen_hl7.py (or make bench) first");
        return;
    }
    const QByteArray output_root = qgetenv("TOLVANE_BENCH_OUTPUT");
    QTemporaryDir folder = output_root.isEmpty()
        ? QTemporaryDir()
        : QTemporaryDir(QString::fromLocal8Bit(output_root) + u"/bench_text_export-XXXXXX"_s);
    const QString output = folder.filePath(u"out"_s);
    const FileConverter converter;
    double peak = 0;
    for (auto _ : state) {
        reset_peak_memory();
        if (to_file) {
            switch (format) {
            case Format::Json: converter.hl7_to_json(input, output, {.sync = false}); break;
            case Format::Xml: converter.hl7_to_xml(input, output, {.sync = false}); break;
            case Format::Csv: converter.hl7_to_csv(input, output, {.sync = false}); break;
            }
        } else {
            QString text;
            switch (format) {
            case Format::Json: text = converter.hl7_to_json_string(input); break;
            case Format::Xml: text = converter.hl7_to_xml_string(input); break;
            case Format::Csv: text = converter.hl7_to_csv_string(input); break;
            }
            benchmark::DoNotOptimize(text.constData());
        }
        peak = std::max(peak, peak_memory()); // the whole process, conservatively
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["input_MB"] = double(size) / 1e6;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["peak_x_input"] = peak / double(size);
}

// What every export starts with: the file read and parsed.
void read_only(benchmark::State& state)
{
    const QString input = input_path();
    const qint64 size = QFileInfo(input).size();
    const FileConverter converter;
    double peak = 0;
    for (auto _ : state) {
        reset_peak_memory();
        benchmark::DoNotOptimize(converter.read_segments(input).size());
        peak = std::max(peak, peak_memory());
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["peak_x_input"] = peak / double(std::max<qint64>(size, 1));
}

} // namespace

BENCHMARK(read_only)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(run_export, json_string, Format::Json, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(run_export, xml_string, Format::Xml, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(run_export, csv_string, Format::Csv, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(run_export, json_file, Format::Json, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(run_export, xml_file, Format::Xml, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(run_export, csv_file, Format::Csv, true)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
