// The workbook and PDF exports of the 10 MB benchmark message (about 84,000 segments), written to a
// temporary folder as a save would write them. Each benchmark reports its peak memory as a multiple of the
// input's size (the process's high-water mark, reset before each run).
#include "core/conversion/file_converter.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

using namespace Qt::StringLiterals;

namespace {

const QString INPUT = u"/tmp/tolvane-bench/data/oru_10m.hl7"_s;

void reset_peak_memory()
{
    std::ofstream(std::string("/proc/self/clear_refs")) << "5";
}

// VmHWM, the resident high-water mark, in bytes.
double peak_memory()
{
    std::ifstream status(std::string("/proc/self/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) * 1024;
    }
    return 0;
}

template <typename Export>
void run_export(benchmark::State& state, const QString& file_name, Export export_file)
{
    if (!QFileInfo::exists(INPUT)) {
        state.SkipWithError("missing /tmp/tolvane-bench/data/oru_10m.hl7");
        return;
    }
    QTemporaryDir folder;
    const QString output = folder.filePath(file_name);
    const FileConverter converter;
    double peak = 0;
    for (auto _ : state) {
        reset_peak_memory();
        export_file(converter, INPUT, output);
        peak = std::max(peak, peak_memory());
    }
    const double input_size = double(QFileInfo(INPUT).size());
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["peak_x_input"] = peak / input_size;
    state.counters["output_MB"] = double(QFileInfo(output).size()) / 1e6;
}

void BM_hl7_to_excel(benchmark::State& state)
{
    run_export(state, u"out.xlsx"_s, [](const FileConverter& converter, const QString& in, const QString& out) {
        converter.hl7_to_excel(in, out);
    });
}

void BM_hl7_to_excel_string(benchmark::State& state)
{
    run_export(state, u"unused"_s, [](const FileConverter& converter, const QString& in, const QString&) {
        benchmark::DoNotOptimize(converter.hl7_to_excel_string(in));
    });
}

void BM_hl7_to_pdf(benchmark::State& state)
{
    run_export(state, u"out.pdf"_s, [](const FileConverter& converter, const QString& in, const QString& out) {
        converter.hl7_to_pdf(in, out);
    });
}

} // namespace

BENCHMARK(BM_hl7_to_excel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_hl7_to_excel_string)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_hl7_to_pdf)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

int main(int argc, char** argv)
{
    // The PDF layout needs a QGuiApplication; no window is shown, so no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
