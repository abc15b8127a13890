// Comparison speed on the generated benchmark messages (/tmp/tolvane-bench/data) and on the worst case of
// the line differ: two long texts that share no line.
#include "core/diff/aligned_diff.h"
#include "core/diff/diff_engine.h"
#include "core/message/text_file.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

// The trailing slash is part of the value because file names are appended straight to it: DATA +
// "oru_10m.hl7" gives /tmp/tolvane-bench/data/oru_10m.hl7.
const QString DATA = u"/tmp/tolvane-bench/data/"_s;

// Times DiffEngine::compare alone: both texts are read and decoded before the loop, so disk and
// decoding stay out of the figure. compare_utf8_files differs in that it reads inside its loop.
void compare_files(benchmark::State& state, const QString& left_name, const QString& right_name)
{
    // SkipWithError only marks the run as failed, so the return is needed to keep the rest of the
    // function from running on missing files.
    if (!QFile::exists(DATA + left_name) || !QFile::exists(DATA + right_name)) {
        state.SkipWithError("benchmark data missing: run bench/gen_hl7.py (or make bench) first");
        return;
    }
    const QString left = read_text_file(DATA + left_name);
    const QString right = read_text_file(DATA + right_name);
    const DiffEngine engine;
    for (auto _ : state) {
        ComparisonResult result = engine.compare(left, right);
        benchmark::DoNotOptimize(result);
        // Counters are assigned, not added up, so after several iterations they hold the values of
        // the last one.
        state.counters["changes"] = result.changes_count;
        state.counters["diff_lines"] = double(result.line_diff.size());
    }
}

void BM_compare_oru_10m(benchmark::State& state)
{
    compare_files(state, u"oru_10m.hl7"_s, u"oru_10m_mod.hl7"_s);
}

void BM_compare_oru_100m(benchmark::State& state)
{
    compare_files(state, u"oru_100m.hl7"_s, u"oru_100m_mod.hl7"_s);
}

// Two texts of state.range(0) lines with no line in common; the lines look like OBX segments.
QString distinct_lines(qsizetype count, QStringView tag)
{
    QString text;
    for (qsizetype i = 0; i < count; ++i) {
        // The separator goes between lines, not after them: a count of 3 gives two newlines and no
        // empty fourth line.
        if (i > 0)
            text += u'\n';
        // The tag lands in the value field, so even lines with the same number differ between the
        // sides: "OBX|0|NM|2345-7^Glucose^LN||left|..." against "...||right|...". The number keeps
        // the lines within one text distinct as well.
        text += u"OBX|%1|NM|2345-7^Glucose^LN||%2|mg/dL|70-110|N|||F"_s.arg(QString::number(i), tag);
    }
    return text;
}

// Both texts are built before the loop. The argument is the line count of each side, so
// Arg(100'000) compares 100,000 lines with 100,000 others.
void BM_compare_nothing_in_common(benchmark::State& state)
{
    const QString left = distinct_lines(state.range(0), u"left");
    const QString right = distinct_lines(state.range(0), u"right");
    const DiffEngine engine;
    for (auto _ : state) {
        ComparisonResult result = engine.compare(left, right);
        benchmark::DoNotOptimize(result);
    }
}

// The same lines on both sides, each twice, in shuffled orders: no line is unique, so nothing anchors the
// matching and the whole text goes to the edit script.
QString repeated_lines(qsizetype count, quint32 seed)
{
    // Integer division puts each number in twice: a count of 6 gives 0, 0, 1, 1, 2, 2. The count
    // has to be even, or the last number appears once and its line becomes unique.
    std::vector<qsizetype> order;
    for (qsizetype i = 0; i < count; ++i)
        order.push_back(i / 2);
    // A generator with a fixed seed gives the same order on each run, so timings of different runs
    // compare the same texts. The unsigned 32-bit arithmetic wraps around by definition.
    quint32 state = seed;
    // A Fisher-Yates shuffle from the end: i is the length of the part not yet settled, and its
    // last entry swaps with one at 0 to i - 1, possibly itself. With seed 1 and 100,000 entries
    // the first state is 1015568748, and the remainder 68748 swaps order[99999] with order[68748].
    for (size_t i = order.size(); i > 1; --i) {
        state = state * 1664525u + 1013904223u;
        std::swap(order[i - 1], order[state % i]);
    }
    QString text;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0)
            text += u'\n';
        text += u"NTE|%1|L|Reference range applies to adults."_s.arg(QString::number(order[i]));
    }
    return text;
}

void BM_compare_shuffled_repeats(benchmark::State& state)
{
    // Only the seed differs, so both sides hold the same lines the same number of times and differ
    // in order alone.
    const QString left = repeated_lines(state.range(0), 1);
    const QString right = repeated_lines(state.range(0), 2);
    const DiffEngine engine;
    for (auto _ : state) {
        ComparisonResult result = engine.compare(left, right);
        benchmark::DoNotOptimize(result);
        state.counters["diff_lines"] = double(result.line_diff.size());
    }
}

// The streamed UTF-8 comparison that tolvane-cli diff makes, reading the files included.
void compare_utf8_files(benchmark::State& state, const QString& left_name, const QString& right_name)
{
    if (!QFile::exists(DATA + left_name) || !QFile::exists(DATA + right_name)) {
        state.SkipWithError("benchmark data missing: generate /tmp/tolvane-bench/data first");
        return;
    }
    const DiffEngine engine;
    for (auto _ : state) {
        // Reading inside the loop makes file access and UTF-8 handling part of the measured time.
        const QByteArray left = read_utf8_text_file(DATA + left_name);
        const QByteArray right = read_utf8_text_file(DATA + right_name);
        // Declared inside the loop so that each iteration counts from zero and the counter shows
        // the lines of one comparison, not a running total.
        qsizetype lines = 0;
        // The callbacks are matched by position. Only the third does any work, counting its calls;
        // the others are empty, so no time goes into formatting or storing output here.
        engine.compare_utf8(left, right,
                            {[](bool, int) {}, [](const SegmentDifference&) {},
                             [&lines](QByteArrayView, QByteArrayView) { ++lines; }, [](const QString&) {}});
        state.counters["diff_lines"] = double(lines);
    }
}

void BM_compare_utf8_oru_10m(benchmark::State& state)
{
    compare_utf8_files(state, u"oru_10m.hl7"_s, u"oru_10m_mod.hl7"_s);
}

void BM_compare_utf8_oru_100m(benchmark::State& state)
{
    compare_utf8_files(state, u"oru_100m.hl7"_s, u"oru_100m_mod.hl7"_s);
}

// tolvane-cli diff and GNU diff -u on the same pair, each run as its own process, output thrown away; the
// counters are the wall times of each, per run, and their ratio (GNU's time over ours: 1 or more is as fast).
void cli_against_gnu(benchmark::State& state, const QString& left_name, const QString& right_name)
{
    const QString cli = QCoreApplication::applicationDirPath() + u"/tolvane-cli"_s;
    if (!QFile::exists(DATA + left_name) || !QFile::exists(DATA + right_name) || !QFile::exists(cli)
        || !QFile::exists(u"/usr/bin/diff"_s)) {
        state.SkipWithError("needs the benchmark data, tolvane-cli beside this program and /usr/bin/diff");
        return;
    }
    // The clock starts before the process does, so the result in seconds includes process creation
    // and exit. Output goes to the null device, which leaves no pipe for this process to drain,
    // and -1 turns off the default time limit of waitForFinished.
    const auto run = [&](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        process.start(program, arguments);
        process.waitForFinished(-1);
        return double(clock.nsecsElapsed()) / 1e9;
    };
    double ours = 0;
    double gnu = 0;
    // The two programs take turns within each iteration, so a change in the machine's load tends
    // to touch both sums rather than one.
    for (auto _ : state) {
        ours += run(cli, {u"diff"_s, DATA + left_name, DATA + right_name});
        gnu += run(u"/usr/bin/diff"_s, {u"-u"_s, DATA + left_name, DATA + right_name});
    }
    const double runs = double(state.iterations());
    // The sums become means per run. Over 10 runs, 2 s for ours and 3 s for GNU give 0.2, 0.3 and
    // a ratio of 1.5; the ratio can use the sums because both cover the same number of runs.
    state.counters["tolvane_cli_s"] = ours / runs;
    state.counters["gnu_diff_s"] = gnu / runs;
    state.counters["gnu_over_ours"] = gnu / ours;
}

void BM_cli_against_gnu_10m(benchmark::State& state)
{
    cli_against_gnu(state, u"oru_10m.hl7"_s, u"oru_10m_mod.hl7"_s);
}

void BM_cli_against_gnu_100m(benchmark::State& state)
{
    cli_against_gnu(state, u"oru_100m.hl7"_s, u"oru_100m_mod.hl7"_s);
}

// The aligned comparison of a pair, texts read beforehand; peak_rss_mib is the process's peak resident
// memory after the run, files included, and files_mib the two files' size.
void aligned_files(benchmark::State& state, const QString& left_name, const QString& right_name)
{
    if (!QFile::exists(DATA + left_name) || !QFile::exists(DATA + right_name)) {
        state.SkipWithError("benchmark data missing: generate /tmp/tolvane-bench/data first");
        return;
    }
    const QString left = read_text_file(DATA + left_name);
    const QString right = read_text_file(DATA + right_name);
    for (auto _ : state) {
        AlignedComparison result = compare_aligned(left, right);
        benchmark::DoNotOptimize(result);
        state.counters["changes"] = result.changes_count;
        // Counts the alignment of the first message only. The empty check comes first because
        // front() on an empty container is undefined.
        state.counters["pairs"] = double(result.messages.empty() ? 0 : result.messages.front().alignment.size());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so dividing by 1024 yields MiB, the same unit that 1 << 20
    // gives for files_mib below. RUSAGE_SELF leaves out child processes.
    state.counters["peak_rss_mib"] = double(usage.ru_maxrss) / 1024;
    state.counters["files_mib"] = double(QFileInfo(DATA + left_name).size() + QFileInfo(DATA + right_name).size())
        / (1 << 20);
}

void BM_aligned_oru_10m(benchmark::State& state)
{
    aligned_files(state, u"oru_10m.hl7"_s, u"oru_10m_mod.hl7"_s);
}

void BM_aligned_oru_100m(benchmark::State& state)
{
    aligned_files(state, u"oru_100m.hl7"_s, u"oru_100m_mod.hl7"_s);
}

} // namespace

// Benchmarks run in the order they are registered. The aligned ones come first, the smaller pair
// before the larger, because the process's peak memory never falls: anything heavier run earlier
// would show up in their peak_rss_mib.
BENCHMARK(BM_aligned_oru_10m)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_aligned_oru_100m)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_compare_utf8_oru_10m)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_compare_utf8_oru_100m)->Unit(benchmark::kMillisecond)->Iterations(3);
// The work happens in child processes, whose CPU time is not this thread's, so wall time is the
// measure that means something here.
BENCHMARK(BM_cli_against_gnu_10m)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_cli_against_gnu_100m)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_compare_oru_10m)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_compare_oru_100m)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_compare_nothing_in_common)->Arg(100'000)->Unit(benchmark::kMillisecond);
// Both arguments are even, as repeated_lines needs for every line to have its twin.
BENCHMARK(BM_compare_shuffled_repeats)->Arg(100'000)->Arg(150'000)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    // Has to exist before the benchmarks run: cli_against_gnu asks it for the program's folder to
    // find tolvane-cli.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
