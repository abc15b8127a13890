// Import speed and memory on our own exports of oru_10m.hl7: JSON, CSV and XML in bytes of input per second,
// the workbook in bytes of its uncompressed sheet XML per second. peak_rss_x_input is the process's peak
// resident memory during an import over the size of the file imported, the most of any import: before each,
// the result of the one before is freed and the allocator gives back what it holds free, and the peak is reset.
// json_vs_python runs the JSON import side by side with its peer, Python's json.loads taking the same
// contents (python3, timed inside Python, file read included on both sides), interleaved: one of ours, one of
// the peer's, and so on. ours_ms and python_ms are the medians, python_over_ours the peer's median over ours,
// which should stay at 2 or more.
// Usage: bench_imports [data folder, default /tmp/tolvane-bench/data] [benchmark flags]
#include "core/conversion/conversion_error.h"
#include "core/conversion/file_converter.h"

#include "peak_memory.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

QString data_folder = QStringLiteral("/tmp/tolvane-bench/data");

// The uncompressed size of a workbook's first sheet part, as our export names it.
qint64 sheet_xml_size(const QString& path)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return 0;
    zip_stat_t stat;
    qint64 size = 0;
    if (zip_stat(archive, "xl/worksheets/sheet1.xml", 0, &stat) == 0)
        size = qint64(stat.size);
    zip_discard(archive);
    return size;
}

// The exports of oru_10m.hl7, made once; an export that is missing holds the reason.
struct Exports
{
    QTemporaryDir dir;
    std::map<std::string, QString> paths;
    std::map<std::string, std::string> missing;

    Exports()
    {
        const QString message = data_folder + u"/oru_10m.hl7"_s;
        const FileConverter converter;
        for (const char* format : {"json", "csv", "xml", "xlsx"}) {
            const QString id = std::string(format) == "xlsx" ? u"hl7_to_excel"_s
                                                              : u"hl7_to_"_s + QLatin1StringView(format);
            const QString path = dir.filePath(u"oru_10m."_s + QLatin1StringView(format));
            try {
                if (!QFileInfo::exists(message))
                    throw ConversionError(u"benchmark file missing: run bench/gen_hl7.py (or make bench)"_s);
                converter.convert_file(id, message, path);
                paths[format] = path;
            } catch (const std::exception& e) {
                missing[format] = e.what();
            }
        }
        malloc_trim(0); // the exports' memory is not the imports'
    }
};

Exports& exports()
{
    static Exports made;
    return made;
}

void run_import(benchmark::State& state, const char* format)
{
    Exports& made = exports();
    if (!made.missing[format].empty()) {
        state.SkipWithError(made.missing[format].c_str());
        return;
    }
    const QString path = made.paths[format];
    const FileConverter converter;
    const qint64 input_size = QFileInfo(path).size();
    qsizetype message_size = 0;
    long peak_kib = 0;
    for (auto _ : state) {
        state.PauseTiming(); // the memory of the import before is not this one's
        malloc_trim(0);
        reset_peak_memory();
        state.ResumeTiming();
        ImportResult result = std::string(format) == "json" ? converter.json_to_hl7_string(path)
                              : std::string(format) == "csv" ? converter.csv_to_hl7_string(path)
                              : std::string(format) == "xml" ? converter.xml_to_hl7_string(path)
                                                             : converter.excel_to_hl7_string(path);
        if (!result.has_message) {
            state.SkipWithError(result.text.toStdString().c_str());
            return;
        }
        message_size = result.text.size();
        benchmark::DoNotOptimize(result.text.constData());
        state.PauseTiming(); // freeing the message is not importing it
        peak_kib = std::max(peak_kib, long(peak_memory() / 1024));
        result = {};
        state.ResumeTiming();
    }
    const qint64 measured = std::string(format) == "xlsx" ? sheet_xml_size(path) : input_size;
    state.SetBytesProcessed(int64_t(state.iterations()) * measured);
    state.counters["input_MB"] = double(input_size) / 1e6;
    state.counters["measured_MB"] = double(measured) / 1e6;
    state.counters["message_chars"] = double(message_size);
    state.counters["peak_rss_x_input"] = double(peak_kib) * 1024.0 / double(input_size);
}

// The peer's time for one import in milliseconds: json.loads and the "content" strings joined by CR, as the
// import does, the file read included. -1 when python3 cannot be run.
double python_json_ms(const QString& path)
{
    const QString script = uR"(
import json, sys, time
start = time.perf_counter()
with open(sys.argv[1], 'rb') as f:
    document = json.loads(f.read())
message = '\r'.join(s['content'] for s in document['segments'] if s.get('content'))
print((time.perf_counter() - start) * 1000)
)"_s;
    QProcess python;
    python.start(u"python3"_s, {u"-c"_s, script, path});
    if (!python.waitForFinished(600000) || python.exitCode() != 0)
        return -1;
    return python.readAllStandardOutput().trimmed().toDouble();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void json_vs_python(benchmark::State& state)
{
    Exports& made = exports();
    if (!made.missing["json"].empty()) {
        state.SkipWithError(made.missing["json"].c_str());
        return;
    }
    const QString path = made.paths["json"];
    const FileConverter converter;
    std::vector<double> ours;
    std::vector<double> peer;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        ImportResult result = converter.json_to_hl7_string(path);
        ours.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!result.has_message) {
            state.SkipWithError(result.text.toStdString().c_str());
            return;
        }
        benchmark::DoNotOptimize(result.text.constData());
        state.PauseTiming();
        result = {};
        peer.push_back(python_json_ms(path));
        state.ResumeTiming();
    }
    const double ours_ms = median(ours);
    const double python_ms = *std::min_element(peer.begin(), peer.end()) < 0 ? -1 : median(peer);
    state.counters["ours_ms"] = ours_ms;
    state.counters["python_ms"] = python_ms;
    state.counters["python_over_ours"] = python_ms > 0 ? python_ms / ours_ms : 0;
}

} // namespace

BENCHMARK(json_vs_python)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(run_import, json, "json")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(run_import, csv, "csv")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(run_import, xml, "xml")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(run_import, workbook, "xlsx")->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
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
