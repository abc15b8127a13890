// The workbook and PDF exports of the 10 MB benchmark message (about 84,000 segments), written to a
// temporary folder as a save would write them. Each benchmark reports its peak memory as a multiple of the
// input's size (the process's high-water mark, reset before each run).
//
// BM_pdf_vs_reportlab/1m and /10m: the PDF report side by side with bench/pdf_peer.py, the same report
// written by ReportLab (Debian: python3-reportlab), run in turns, ours then the peer, each iteration.
// ours_s and reportlab_s are the medians (the peer's as it times itself: the file read and both layout
// passes, not the interpreter's start), reportlab_over_ours their ratio, load_1min the load average at the
// end. The _writer_ready forms keep a writer started ahead, as a batch's lanes do: each report but a first,
// untimed one finds its writer's faces made.
#include "core/conversion/file_converter.h"
#include "core/conversion/pdf_writer.h"

#include "peak_memory.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString INPUT = u"/tmp/tolvane-bench/data/oru_10m.hl7"_s;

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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_pdf_vs_reportlab(benchmark::State& state, const char* name, bool writer_ready)
{
    const QString input = u"/tmp/tolvane-bench/data/%1.hl7"_s.arg(QString::fromLatin1(name));
    if (!QFileInfo::exists(input)) {
        state.SkipWithError(("missing " + input.toStdString()).c_str());
        return;
    }
    QTemporaryDir folder;
    const QString ours_path = folder.filePath(u"ours.pdf"_s);
    const QString peer_path = folder.filePath(u"peer.pdf"_s);
    const FileConverter converter;
    std::vector<double> ours;
    std::vector<double> peer;
    static const QRegularExpression SECONDS(uR"(pages in ([0-9.]+) s)"_s);
    PdfWriter::keep_one_ready(writer_ready);
    if (writer_ready)
        converter.hl7_to_pdf(input, ours_path);
    for (auto _ : state) {
        QFile::remove(ours_path);
        QElapsedTimer timer;
        timer.start();
        converter.hl7_to_pdf(input, ours_path);
        ours.push_back(double(timer.nsecsElapsed()) / 1e9);
        state.SetIterationTime(ours.back());

        QProcess python;
        python.start(QString::fromUtf8(TOLVANE_BENCH_SOURCES "/pdf_peer.py"), {input, peer_path});
        const bool finished = python.waitForFinished(900000);
        const QRegularExpressionMatch match = SECONDS.match(QString::fromUtf8(python.readAllStandardOutput()));
        if (!finished || python.exitCode() != 0 || !match.hasMatch()) {
            state.SkipWithError(("bench/pdf_peer.py failed (needs python3-reportlab): "
                                 + python.readAllStandardError().toStdString())
                                    .c_str());
            return;
        }
        peer.push_back(match.captured(1).toDouble());
    }
    PdfWriter::keep_one_ready(false);
    double load[1] = {0};
    getloadavg(load, 1);
    state.counters["ours_s"] = median(ours);
    state.counters["reportlab_s"] = median(peer);
    state.counters["reportlab_over_ours"] = median(peer) / median(ours);
    state.counters["load_1min"] = load[0];
    state.counters["ours_MB"] = double(QFileInfo(ours_path).size()) / 1e6;
    state.counters["reportlab_MB"] = double(QFileInfo(peer_path).size()) / 1e6;
}

} // namespace

BENCHMARK_CAPTURE(BM_pdf_vs_reportlab, 1m, "oru_1m", false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_pdf_vs_reportlab, 10m, "oru_10m", false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_pdf_vs_reportlab, 1m_writer_ready, "oru_1m", true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_pdf_vs_reportlab, 10m_writer_ready, "oru_10m", true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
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
