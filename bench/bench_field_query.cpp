// The field engine on the generated files: `tolvane-cli query PID-3.1` as a whole process (wall time as MB/s
// of input, the child's peak resident memory as a multiple of the file), the same scan in-process, the
// structure of one 10 MB message, and a hover on the last line of a 10 MB message in an editor.
// Usage: bench_field_query [data folder, default /tmp/tolvane-bench/data] [benchmark flags]
#include "core/fields/field_engine.h"
#include "core/message/text_file.h"
#include "ui/field_inspection.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// POSIX leaves this declaration to the program. run_cli passes it on so that the child gets this
// process's environment.
extern char** environ;

namespace {

// main may replace this before the benchmarks run. The registrations below capture bare file
// names, and data_file joins them to the folder at run time, so the replacement reaches every
// benchmark.
QString data_folder = QStringLiteral("/tmp/tolvane-bench/data");

QString data_file(const char* name)
{
    return data_folder + u'/' + QLatin1StringView(name);
}

// Runs tolvane-cli with its output to /dev/null; returns the exit status and the child's peak RSS in bytes.
std::pair<int, double> run_cli(const std::vector<std::string>& arguments)
{
    std::vector<std::string> all{TOLVANE_CLI};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings held by `all`, so that vector must not change from here
    // until the spawn. The closing null marks the end of the argument list.
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is redirected; error messages of the child still reach this program's
    // standard error.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno, so anything but 0 is a
    // failure. It does not search PATH, so TOLVANE_CLI has to be a path to the program.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return {-1, 0};
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage = {};
    // wait4 reports the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
    // largest peak among all children waited for so far, mixing the runs.
    wait4(pid, &status, 0, &usage);
    // A child ended by a signal has no exit status and becomes -1, so a caller's test for non-zero
    // covers it too. Linux counts ru_maxrss in KiB, hence the factor 1024.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, double(usage.ru_maxrss) * 1024.0};
}

// Measures the command as a user runs it, process start and file reading included. The peak is the
// highest of all iterations, given as a multiple of the file: 250 MB for a 100 MB file reads as
// 2.5.
void query_process(benchmark::State& state, const char* name, const char* path)
{
    const QString file = data_file(name);
    // QFileInfo gives size 0 for a missing file, so one test catches missing and empty files and
    // also keeps the division by size at the end valid.
    const qint64 size = QFileInfo(file).size();
    if (size <= 0) {
        state.SkipWithError("benchmark file missing: run bench/gen_hl7.py");
        return;
    }
    double peak = 0;
    for (auto _ : state) {
        const auto [status, rss] = run_cli({"query", path, file.toStdString()});
        if (status != 0) {
            state.SkipWithError("tolvane-cli query failed");
            return;
        }
        peak = std::max(peak, rss);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    state.counters["peak_rss_x_file"] = peak / double(size);
}

// What the command does, without the process: scan the bytes, parse the matching segments.
void query_in_process(benchmark::State& state, const char* name)
{
    const QString file = data_file(name);
    if (!QFileInfo::exists(file)) {
        state.SkipWithError("benchmark file missing: run bench/gen_hl7.py");
        return;
    }
    const QByteArray bytes = read_utf8_file(file);
    const FieldPath path = *parse_field_path(u"PID-3.1").path;
    size_t matches = 0;
    for (auto _ : state) {
        // Reset on each pass so that the counter shows the matches of one scan, whatever the
        // number of iterations.
        matches = 0;
        for (const MessageSpan& span : split_stream(bytes).messages) {
            // Line offsets count from the start of the whole buffer, not of the message, which is
            // why the slices below are taken from bytes.
            const std::vector<LineSpan> lines = segment_lines(bytes, span.start, span.end, span.first_line);
            // Delimiters are read anew for each message from its first line, as messages in one
            // stream may declare different ones; the defaults step in when the header yields none.
            const Delimiters d = delimiters_from_header(QByteArrayView(bytes).sliced(lines[0].start, lines[0].end - lines[0].start))
                                     .value_or(Delimiters{});
            for (const LineSpan& line : lines) {
                const QByteArrayView text = QByteArrayView(bytes).sliced(line.start, line.end - line.start);
                // The name is checked before the costly step, so only PID lines are parsed into
                // fields. The literal has to agree with the segment in the path parsed above, or
                // nothing would match.
                if (segment_name_of(text, d.field) != "PID")
                    continue;
                // One segment can match more than once, so the number of results is added rather
                // than 1.
                matches += match_path(parse_segment_structure(text, d), path).size();
            }
        }
        benchmark::DoNotOptimize(matches);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    state.counters["matches"] = double(matches);
}

void structure_of_message(benchmark::State& state, const char* name)
{
    const QString file = data_file(name);
    if (!QFileInfo::exists(file)) {
        state.SkipWithError("benchmark file missing: run bench/gen_hl7.py");
        return;
    }
    const QString text = read_text_file(file);
    size_t segments = 0;
    for (auto _ : state) {
        MessageStructure message = parse_message_structure(text);
        segments = message.segments.size();
        benchmark::DoNotOptimize(message.segments.data());
        state.PauseTiming(); // freeing is not building
        message = {};
        state.ResumeTiming();
    }
    // QString holds UTF-16, two bytes per unit, so the rate is for the text in memory: 10,000,000
    // units count as 20,000,000 bytes. It is not directly comparable with the rates per file byte
    // above.
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
    state.counters["segments"] = double(segments);
}

// A hover looks at its line and the lines above it back to the MSH: the worst place is the last line.
void hover_on_last_line(benchmark::State& state, const char* name)
{
    const QString file = data_file(name);
    if (!QFileInfo::exists(file)) {
        state.SkipWithError("benchmark file missing: run bench/gen_hl7.py");
        return;
    }
    QPlainTextEdit editor;
    editor.setPlainText(read_text_file(file));
    const QTextDocument* document = editor.document();
    QTextBlock last = document->lastBlock();
    // A text that ends in a newline leaves an empty last block, so this walks back to the last
    // line with content. If there is none, previous() returns an invalid block and the loop ends.
    while (last.isValid() && last.text().isEmpty())
        last = last.previous();
    // Positions count from the start of the document, so this is five characters into the chosen
    // line.
    const int position = last.position() + 5;
    double worst_ms = 0;
    QString tip;
    for (auto _ : state) {
        // The library reports a mean, which can hide a single slow hover; this separate timer
        // keeps the longest one, in milliseconds.
        QElapsedTimer timer;
        timer.start();
        const std::optional<FieldContext> context = field_context_at(document, position);
        tip = context ? field_tooltip_text(*context) : QString();
        worst_ms = std::max(worst_ms, timer.nsecsElapsed() / 1e6);
        benchmark::DoNotOptimize(tip.size());
    }
    state.counters["worst_ms"] = worst_ms;
    // The first line of the last tooltip becomes the label, so the report shows what the hover
    // found; an empty label means no context or no text.
    state.SetLabel(tip.section(u'\n', 0, 0).toStdString());
}

} // namespace

// UseRealTime is needed because the child does the work, and this process's CPU time would hardly
// show it.
BENCHMARK_CAPTURE(query_process, oru_100m, "oru_100m.hl7", "PID-3.1")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(query_process, multi_100m, "multi_100m.hl7", "PID-3.1")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(query_process, multi_100m_obx5, "multi_100m.hl7", "OBX-5")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(query_in_process, oru_100m, "oru_100m.hl7")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(query_in_process, multi_100m, "multi_100m.hl7")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(structure_of_message, oru_10m, "oru_10m.hl7")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hover_on_last_line, oru_10m, "oru_10m.hl7")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Must precede the QApplication, which picks its platform when constructed. A value already
    // set by the user is kept, and otherwise the editor works without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1 && argv[1][0] != '-') {
        data_folder = QString::fromLocal8Bit(argv[1]);
        // Drops the folder so that the library sees only flags after argv[0]: "bench_field_query
        // /data --benchmark_filter=hover" leaves "/data" in the program's place and the filter as
        // argv[1].
        --argc;
        ++argv;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
