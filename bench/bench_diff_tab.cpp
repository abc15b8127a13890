// How long the GUI thread goes without running its event loop on the diff tab with the 10 MB pair
// (oru_10m.hl7 left, oru_10m_mod.hl7 right): loading each, comparing, scrolling to the end, comparing again,
// loading a file over a compared one, clearing, loading and comparing after the clear, and the aligned
// comparison. The stall reported
// per action is the longest heartbeat gap less the 50 ms period; compare_summary_s is how long Compare took
// to show its summary. A measurement, not a test.
//
// Inputs: /tmp/tolvane-bench/data/oru_10m.hl7 and oru_10m_mod.hl7, or TOLVANE_BENCH_DATA naming another folder.
#include "../tests/support/scripted_dialogs.h"
#include "heartbeat.h"

#include "ui/diff_viewer_tab.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>

using namespace Qt::StringLiterals;

namespace {

QString data_folder()
{
    const QString folder = qEnvironmentVariable("TOLVANE_BENCH_DATA");
    return folder.isEmpty() ? u"/tmp/tolvane-bench/data"_s : folder;
}

void BM_DiffTabStalls(benchmark::State& state)
{
    const QDir data(data_folder());
    const QString left = data.filePath(u"oru_10m.hl7"_s);
    const QString right = data.filePath(u"oru_10m_mod.hl7"_s);
    if (!QFileInfo::exists(left) || !QFileInfo::exists(right)) {
        state.SkipWithError("benchmark inputs are missing (oru_10m.hl7, oru_10m_mod.hl7)");
        return;
    }
    for (auto _ : state) {
        ScriptedDialogs dialogs;
        DiffViewerTab tab(nullptr, &dialogs);
        tab.resize(1400, 800);
        tab.show();
        const auto idle = [&] { return !tab.load_pending() && !tab.comparison_pending() && !tab.marking_pending(); };
        const auto load = [&](const QString& path, const QString& side) {
            return run_with_heartbeat(
                [&, path, side] {
                    dialogs.paths.enqueue(path);
                    tab.load_message(side);
                },
                idle);
        };
        const auto compare = [&](double* summary_s) {
            QElapsedTimer clock;
            return run_with_heartbeat(
                [&] {
                    tab.summary_label->setText(QString());
                    clock.start();
                    tab.compare_messages();
                },
                [&] {
                    if (*summary_s < 0 && tab.summary_label->text().contains(u"change(s) detected"_s))
                        *summary_s = double(clock.elapsed()) / 1000;
                    return *summary_s >= 0 && idle();
                });
        };
        // Scrolling: the end of the left editor, held for a second so that the marks in view are painted.
        QElapsedTimer scrolled;
        const auto scroll = [&] {
            return run_with_heartbeat(
                [&] {
                    scrolled.start();
                    tab.left_text->verticalScrollBar()->setValue(tab.left_text->verticalScrollBar()->maximum());
                },
                [&] { return scrolled.elapsed() > 1000 && idle(); });
        };

        double first_summary = -1;
        double second_summary = -1;
        double third_summary = -1;
        const Heartbeat load_left = load(left, u"left"_s);
        const Heartbeat load_right = load(right, u"right"_s);
        const Heartbeat first = compare(&first_summary);
        const Heartbeat to_end = scroll();
        const Heartbeat again = compare(&second_summary);
        const Heartbeat reload = load(left, u"right"_s);
        const Heartbeat clear = run_with_heartbeat([&] { tab.clear_all(); }, idle);
        const Heartbeat load_after = load(left, u"left"_s);
        const Heartbeat load_after_right = load(right, u"right"_s);
        const Heartbeat after = compare(&third_summary);
        report(state, "load_left_", load_left);
        report(state, "load_right_", load_right);
        report(state, "compare_", first);
        report(state, "scroll_end_", to_end);
        report(state, "compare_again_", again);
        report(state, "load_over_compared_", reload);
        report(state, "clear_", clear);
        report(state, "load_after_clear_", load_after);
        report(state, "load_after_clear_right_", load_after_right);
        report(state, "compare_after_clear_", after);
        // The aligned comparison of the same pair.
        double aligned_summary = -1;
        tab.align_check->setChecked(true);
        const Heartbeat aligned = compare(&aligned_summary);
        report(state, "compare_aligned_", aligned);
        state.counters["compare_aligned_summary_s"] = aligned_summary;
        state.counters["compare_summary_s"] = first_summary;
        state.counters["compare_again_summary_s"] = second_summary;
        state.counters["right_scroll_matches"] =
            tab.right_text->verticalScrollBar()->value() == tab.left_text->verticalScrollBar()->value();
        for (const ScriptedDialogs::Shown& shown : dialogs.shown)
            std::fprintf(stderr, "%s: %s\n", qPrintable(shown.title), qPrintable(shown.text));
    }
}
BENCHMARK(BM_DiffTabStalls)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
