// Typing in the converter tab's input editor once a 100 MB message has been opened into it: how long one
// keystroke takes until the editor has repainted, at the start, in the middle and at the end of the
// message, and the worst stall of the GUI thread (a 5 ms heartbeat) while the file is opened and when the
// editor jumps to its end. The figures are reported, not judged.
//
// Input: oru_100m.hl7 in TOLVANE_BENCH_DATA (default /tmp/tolvane-bench/data).
#include "../tests/support/scripted_dialogs.h"

#include "ui/converter_tab.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScrollBar>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

QString data_file(const QString& name)
{
    const QString folder = qEnvironmentVariable("TOLVANE_BENCH_DATA");
    return (folder.isEmpty() ? u"/tmp/tolvane-bench/data"_s : folder) + u'/' + name;
}

// Runs the event loop with a 5 ms heartbeat until done() holds; returns the longest gap in seconds.
double worst_gap_while(const std::function<void()>& start, const std::function<bool()>& done)
{
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    QTimer beat;
    beat.setInterval(5);
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
        if (done())
            loop.quit();
    });
    clock.start();
    beat.start();
    QTimer::singleShot(0, &loop, start);
    loop.exec();
    return double(worst) / 1e9;
}

// One key pressed in the editor and the editor repainted: what the user waits for.
double keystroke(QTextEdit* editor, Qt::Key key, const QString& text)
{
    QElapsedTimer clock;
    clock.start();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(editor, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(editor, &release);
    QCoreApplication::processEvents();
    editor->viewport()->repaint();
    return double(clock.nsecsElapsed()) / 1e9;
}

void BM_typing_after_100m_load(benchmark::State& state)
{
    const QString path = data_file(u"oru_100m.hl7"_s);
    if (!QFileInfo::exists(path)) {
        state.SkipWithError("oru_100m.hl7 is missing");
        return;
    }
    for (auto _ : state) {
        ScriptedDialogs dialogs;
        ConverterTab tab(nullptr, &dialogs);
        tab.resize(1200, 800);
        tab.show();
        tab.conversion_combo->setCurrentText(u"HL7 → JSON"_s);
        QElapsedTimer load_clock;
        load_clock.start();
        const double load_stall = worst_gap_while(
            [&] {
                dialogs.paths.enqueue(path);
                tab.select_input_file();
            },
            [&] { return !tab.input_pending(); });
        state.counters["load_s"] = double(load_clock.nsecsElapsed()) / 1e9;
        state.counters["load_worst_stall_s"] = load_stall;

        QTextEdit* editor = tab.input_text;
        editor->setFocus();
        double worst_key = 0;
        double total = 0;
        int keys = 0;
        for (const int block : {0, editor->document()->blockCount() / 2, editor->document()->blockCount() - 1}) {
            QTextCursor cursor(editor->document()->findBlockByNumber(block));
            cursor.movePosition(QTextCursor::EndOfBlock);
            editor->setTextCursor(cursor);
            editor->ensureCursorVisible();
            QCoreApplication::processEvents();
            const std::pair<Qt::Key, QString> typed[] = {{Qt::Key_A, u"a"_s}, {Qt::Key_Bar, u"|"_s},
                                                         {Qt::Key_1, u"1"_s}, {Qt::Key_Backspace, QString()},
                                                         {Qt::Key_Return, u"\r"_s}, {Qt::Key_Backspace, QString()}};
            for (const auto& [key, text] : typed) {
                const double seconds = keystroke(editor, key, text);
                worst_key = std::max(worst_key, seconds);
                total += seconds;
                ++keys;
            }
        }
        state.SetIterationTime(total / keys);
        state.counters["worst_keystroke_s"] = worst_key;
        state.counters["keys"] = keys;

        const double end_stall = worst_gap_while(
            [&] { editor->verticalScrollBar()->setValue(editor->verticalScrollBar()->maximum()); },
            [&, beats = 0]() mutable { return ++beats > 40; });
        state.counters["jump_to_end_worst_stall_s"] = end_stall;
    }
}
BENCHMARK(BM_typing_after_100m_load)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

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
