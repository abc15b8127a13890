// The 1,000 small message files of the batch data set converted to JSON into a fresh folder, every file
// written atomically (temporary file and rename, no sync per file, one sync at the end of the run).
//   BM_BatchWorkerToJson: the worker alone, from start() to the end of its thread, with the share of the one
//   sync at the end (which waits for whatever else is pending on the same file system).
//   BM_PlainCLoop: the floor, measured in the same run: a plain C loop that reads each file, creates a
//   temporary file, writes the same bytes unconverted and renames it into place, one syncfs at the end. It
//   writes about 2 KB a file where the worker writes about 8.7 KB of JSON.
//   BM_BatchInterleaved: the worker and the C loop taking turns, one run of each per iteration, so that both
//   meet the same machine; the medians of each side, their ratio and each side's fastest and slowest run.
//   BM_PythonLoop: the same conversion as a Python loop (json.dumps of the segments and fields, temporary
//   file and os.replace, one sync at the end), timed inside the interpreter, start-up excluded.
//   BM_BatchTabToJson: the whole tab, hidden (shown:0) or on screen and painted (shown:1), from the Start button
//   to the run's summary on the GUI thread, with the longest gap the GUI thread's event loop saw during the run.
#include "core/conversion/file_converter.h"
#include "core/message/text_file.h"
#include "ui/batch_conversion_worker.h"
#include "ui/batch_converter_tab.h"

#include "../tests/support/scripted_dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString BATCH_DIR = u"/tmp/tolvane-bench/data/batch"_s;

QStringList batch_files()
{
    QStringList paths;
    const QDir dir(BATCH_DIR);
    for (const QString& name : dir.entryList({u"*.hl7"_s}, QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    return paths;
}

bool check_inputs(benchmark::State& state, const QStringList& inputs)
{
    if (inputs.isEmpty()) {
        state.SkipWithError("no input files in /tmp/tolvane-bench/data/batch");
        return false;
    }
    try {
        FileConverter().hl7_to_json_string(inputs.first());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return false;
    }
    return true;
}

// What one timed run took: the whole run and its final sync.
struct RunTime
{
    qint64 total_ns = 0;
    qint64 sync_ns = 0;
};

// An output folder for one run, on the same file system as the data. Once the run is timed, its folder is
// removed and the removal flushed to disk: otherwise the next run's final sync would also write the removal
// of the run before it, which is larger behind a run whose files are larger (the worker's JSON against the
// C loop's copies).
class RunFolder
{
public:
    RunFolder()
        : dir(u"/tmp/tolvane-bench/batch-out-XXXXXX"_s)
    {
        if (!dir.isValid())
            qFatal("cannot create an output folder");
        sync_file_system(dir.path());
    }
    ~RunFolder()
    {
        dir.remove();
        try {
            sync_file_system(u"/tmp/tolvane-bench"_s);
        } catch (const std::exception&) {
        }
    }
    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
};

// One worker run into folder; false when a file failed.
bool time_worker(const QStringList& inputs, const QString& folder, RunTime& time,
                 const QString& conversion = u"hl7_to_json"_s)
{
    int completed = 0;
    qint64 last_file = 0;
    qint64 end = 0;
    QElapsedTimer timer;
    BatchConversionWorker worker(inputs, folder, conversion);
    // On the worker thread: the time between the last file and the end of the run is the final sync.
    QObject::connect(&worker, &BatchConversionWorker::file_complete, &worker,
                     [&] { last_file = timer.nsecsElapsed(); }, Qt::DirectConnection);
    QObject::connect(&worker, &BatchConversionWorker::finished, &worker,
                     [&](int done, int) {
                         completed = done;
                         end = timer.nsecsElapsed();
                     },
                     Qt::DirectConnection);
    timer.start();
    worker.start();
    worker.wait();
    time.total_ns = timer.nsecsElapsed();
    time.sync_ns = end - last_file;
    return completed == inputs.size();
}

// The plain C loop into folder: each input read, written unconverted to a temporary file, renamed into place.
bool time_c_loop(const std::vector<std::string>& paths, const QString& folder_name, std::vector<char>& buffer,
                 RunTime& time)
{
    const std::string folder = QFile::encodeName(folder_name).toStdString();
    QElapsedTimer timer;
    timer.start();
    int n = 0;
    for (const std::string& path : paths) {
        const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t size = in < 0 ? -1 : ::read(in, buffer.data(), buffer.size());
        if (in >= 0)
            ::close(in);
        const std::string temp = folder + "/.tmp" + std::to_string(n);
        const std::string target = folder + "/msg_" + std::to_string(n++) + "_converted.json";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (size < 0 || fd < 0 || ::write(fd, buffer.data(), size_t(size)) != size || ::close(fd) != 0
            || ::rename(temp.c_str(), target.c_str()) != 0)
            return false;
    }
    const qint64 before_sync = timer.nsecsElapsed();
    sync_file_system(folder_name);
    time.total_ns = timer.nsecsElapsed();
    time.sync_ns = time.total_ns - before_sync;
    return true;
}

std::vector<std::string> encoded(const QStringList& inputs)
{
    std::vector<std::string> paths;
    for (const QString& input : inputs)
        paths.push_back(QFile::encodeName(input).toStdString());
    return paths;
}

void BM_BatchWorkerToJson(benchmark::State& state)
{
    const QStringList inputs = batch_files();
    if (!check_inputs(state, inputs))
        return;
    double sync_seconds = 0;
    for (auto _ : state) {
        RunFolder out;
        RunTime time;
        if (!time_worker(inputs, out.path(), time)) {
            state.SkipWithError("not every file converted");
            return;
        }
        state.SetIterationTime(double(time.total_ns) / 1e9);
        sync_seconds += double(time.sync_ns) / 1e9;
    }
    state.counters["files_per_second"] =
        benchmark::Counter(double(inputs.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["final_sync_ms"] = sync_seconds * 1e3 / double(state.iterations());
}
BENCHMARK(BM_BatchWorkerToJson)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The first 200 batch files as PDF reports: a writer program started for each.
void BM_BatchWorkerToPdf(benchmark::State& state)
{
    const QStringList inputs = batch_files().mid(0, 200);
    if (!check_inputs(state, inputs))
        return;
    for (auto _ : state) {
        RunFolder out;
        RunTime time;
        if (!time_worker(inputs, out.path(), time, u"hl7_to_pdf"_s)) {
            state.SkipWithError("not every file converted");
            return;
        }
        state.SetIterationTime(double(time.total_ns) / 1e9);
    }
    state.counters["files_per_second"] =
        benchmark::Counter(double(inputs.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BatchWorkerToPdf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainCLoop(benchmark::State& state)
{
    const QStringList inputs = batch_files();
    if (!check_inputs(state, inputs))
        return;
    const std::vector<std::string> paths = encoded(inputs);
    std::vector<char> buffer(1 << 20);
    double sync_seconds = 0;
    for (auto _ : state) {
        RunFolder out;
        RunTime time;
        if (!time_c_loop(paths, out.path(), buffer, time)) {
            state.SkipWithError("the plain loop failed");
            return;
        }
        state.SetIterationTime(double(time.total_ns) / 1e9);
        sync_seconds += double(time.sync_ns) / 1e9;
    }
    state.counters["files_per_second"] =
        benchmark::Counter(double(inputs.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["final_sync_ms"] = sync_seconds * 1e3 / double(state.iterations());
}
BENCHMARK(BM_PlainCLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

double median_ms(std::vector<qint64> ns)
{
    std::sort(ns.begin(), ns.end());
    const size_t n = ns.size();
    return (n % 2 ? double(ns[n / 2]) : (double(ns[n / 2 - 1]) + double(ns[n / 2])) / 2) / 1e6;
}

// The worker and the C loop alternately, the first of each pair taking turns, so that both meet the same
// machine: each iteration is one run of each. The counters are the medians of each side, their ratio, and
// the fastest and slowest run of each side.
void BM_BatchInterleaved(benchmark::State& state)
{
    const QStringList inputs = batch_files();
    if (!check_inputs(state, inputs))
        return;
    const std::vector<std::string> paths = encoded(inputs);
    std::vector<char> buffer(1 << 20);
    std::vector<qint64> ours, plain, ours_sync, plain_sync;
    bool worker_first = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            RunFolder out;
            RunTime time;
            if ((turn == 0) == worker_first) {
                if (!time_worker(inputs, out.path(), time)) {
                    state.SkipWithError("not every file converted");
                    return;
                }
                ours.push_back(time.total_ns);
                ours_sync.push_back(time.sync_ns);
            } else {
                if (!time_c_loop(paths, out.path(), buffer, time)) {
                    state.SkipWithError("the plain loop failed");
                    return;
                }
                plain.push_back(time.total_ns);
                plain_sync.push_back(time.sync_ns);
            }
        }
        worker_first = !worker_first;
        state.SetIterationTime(double(ours.back() + plain.back()) / 1e9);
    }
    if (ours.empty())
        return;
    state.counters["ours_ms"] = median_ms(ours);
    state.counters["c_ms"] = median_ms(plain);
    state.counters["ratio"] = median_ms(ours) / median_ms(plain);
    state.counters["ours_min_ms"] = double(*std::min_element(ours.begin(), ours.end())) / 1e6;
    state.counters["ours_max_ms"] = double(*std::max_element(ours.begin(), ours.end())) / 1e6;
    state.counters["c_min_ms"] = double(*std::min_element(plain.begin(), plain.end())) / 1e6;
    state.counters["c_max_ms"] = double(*std::max_element(plain.begin(), plain.end())) / 1e6;
    state.counters["ours_sync_ms"] = median_ms(ours_sync);
    state.counters["c_sync_ms"] = median_ms(plain_sync);
}
BENCHMARK(BM_BatchInterleaved)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

const char* const PYTHON_LOOP = R"(
import json, os, sys, tempfile, time
inputs, folder = sys.argv[2:], sys.argv[1]
start = time.perf_counter()
for path in inputs:
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read().replace("\r\n", "\n").replace("\r", "\n")
    segments = []
    for line in text.strip().split("\n"):
        if line.strip():
            fields = line.split("|")
            segments.append({"name": fields[0], "content": line, "fields": fields})
    msh = next((s for s in segments if s["name"] == "MSH"), None)
    doc = {"message_type": msh["fields"][8] if msh and len(msh["fields"]) > 8 else None,
           "version": msh["fields"][11] if msh and len(msh["fields"]) > 11 else None,
           "segments": segments}
    base = os.path.splitext(os.path.basename(path))[0]
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".tlv", suffix=".tmp")
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        out.write(json.dumps(doc, indent=2, ensure_ascii=False))
    os.replace(temp, os.path.join(folder, base + "_converted.json"))
synced = time.perf_counter()
os.sync()
end = time.perf_counter()
print(end - start, end - synced)
)";

void BM_PythonLoop(benchmark::State& state)
{
    const QStringList inputs = batch_files();
    if (!check_inputs(state, inputs))
        return;
    double sync_seconds = 0;
    for (auto _ : state) {
        RunFolder out;
        std::string command = "python3 -c '" + std::string(PYTHON_LOOP) + "' " + QFile::encodeName(out.path()).toStdString()
            + " " + QFile::encodeName(BATCH_DIR).toStdString() + "/*.hl7";
        FILE* pipe = ::popen(command.c_str(), "r");
        double seconds = -1;
        double sync = 0;
        if (!pipe || std::fscanf(pipe, "%lf %lf", &seconds, &sync) != 2 || ::pclose(pipe) != 0 || seconds <= 0) {
            state.SkipWithError("the Python loop failed");
            return;
        }
        state.SetIterationTime(seconds);
        sync_seconds += sync;
    }
    state.counters["files_per_second"] =
        benchmark::Counter(double(inputs.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["final_sync_ms"] = sync_seconds * 1e3 / double(state.iterations());
}
BENCHMARK(BM_PythonLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_BatchTabToJson(benchmark::State& state)
{
    const QStringList inputs = batch_files();
    if (!check_inputs(state, inputs))
        return;
    qint64 longest_gap = 0;
    for (auto _ : state) {
        RunFolder out;
        const QString folder = out.path();
        ScriptedDialogs dialogs;
        BatchConverterTab tab(nullptr, &dialogs);
        if (state.range(0) == 1) { // on screen, painted as it goes
            tab.resize(1200, 700);
            tab.show();
        }
        dialogs.path_lists.enqueue(inputs);
        tab.findChild<QPushButton*>(u"add_files_btn"_s)->click();
        dialogs.paths.enqueue(folder);
        tab.findChild<QPushButton*>(u"output_dir_btn"_s)->click();
        tab.findChild<QComboBox*>(u"conversion_combo"_s)->setCurrentText(u"HL7 → JSON"_s);
        dialogs.answers.enqueue(true);

        // A 1 ms timer: the longest gap between two ticks, less that millisecond, is the longest time the
        // GUI thread was kept busy.
        QEventLoop loop;
        QElapsedTimer tick;
        qint64 gap = 0;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, &loop, [&] {
            gap = std::max(gap, tick.nsecsElapsed());
            tick.restart();
        });

        QElapsedTimer timer;
        timer.start();
        tab.findChild<QPushButton*>(u"start_btn"_s)->click();
        // Queued after the tab's own handler of the same signal, so the summary has been shown.
        QObject::connect(tab.current_worker(), &BatchConversionWorker::finished, &loop, &QEventLoop::quit,
                         Qt::QueuedConnection);
        tick.start();
        probe.start();
        loop.exec();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        probe.stop();
        longest_gap = std::max(longest_gap, gap);
        const QString status = tab.findChild<QLabel*>(u"status_label"_s)->text();
        if (status != u"Conversion complete: %1 succeeded, 0 failed"_s.arg(inputs.size())) {
            state.SkipWithError(qPrintable(status));
            return;
        }
    }
    state.counters["files_per_second"] =
        benchmark::Counter(double(inputs.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["longest_gui_gap_ms"] = double(longest_gap) / 1e6;
}
BENCHMARK(BM_BatchTabToJson)->ArgName("shown")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QDir().mkpath(u"/tmp/tolvane-bench"_s);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
