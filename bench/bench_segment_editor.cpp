// The segment editor on a large message: loading a file (read, parse, table, preview) and rebuilding the
// table and the preview, each timed on the GUI thread while a heartbeat timer measures the longest time the
// event loop went without running (the worst freeze a user would see). The window is shown offscreen and
// the loop keeps running after each step, so lazy layout and painting count too.
//
// Inputs in TOLVANE_BENCH_DATA (default /tmp/tolvane-bench/data): oru_10m.hl7 (10 MB, 84,196 segments) for
// the load, oru_100m.hl7 (100 MB, 837,020 segments) for the large load and the edits on it, and the first
// 100,000 segments of oru_100m.hl7 for the rebuilds. The model with a million rows needs no input.

#include "core/message/hl7_parser.h"
#include "core/message/text_file.h"
#include "ui/segment_editor_tab.h"
#include "ui/segment_table_model.h"
#include "ui/user_dialogs.h"

#include "peak_memory.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QScrollBar>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

QString data_file(const QString& name)
{
    const QString folder = qEnvironmentVariableIsSet("TOLVANE_BENCH_DATA")
        ? qEnvironmentVariable("TOLVANE_BENCH_DATA")
        : u"/tmp/tolvane-bench/data"_s;
    return folder + u'/' + name;
}

// Answers the open dialog with one path and swallows every box.
class BenchDialogs : public UserDialogs
{
public:
    QString path;
    QString last_text;

    void information(QWidget*, const QString&, const QString& text) override { last_text = text; }
    void warning(QWidget*, const QString&, const QString& text) override { last_text = text; }
    void critical(QWidget*, const QString&, const QString& text) override { last_text = text; }
    bool question(QWidget*, const QString&, const QString&) override { return true; }
    QString open_file_name(QWidget*, const QString&, const QString&, const QString&) override { return path; }
    QStringList open_file_names(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString save_file_name(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString existing_directory(QWidget*, const QString&, const QString&) override { return {}; }
};

struct Measure
{
    double step_seconds = 0;  // the step itself, synchronous on the GUI thread
    double worst_stall = 0;   // longest gap between heartbeats, the step and what follows it included
};

// Runs step inside the event loop with a 5 ms heartbeat, then keeps the loop running for settle_ms more.
Measure run_in_loop(const std::function<void()>& step, int settle_ms = 1500)
{
    Measure measure;
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 last_beat = 0;
    QTimer heartbeat;
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        measure.worst_stall = std::max(measure.worst_stall, double(now - last_beat) / 1e9);
        last_beat = now;
    });
    QTimer::singleShot(50, &loop, [&] {
        QElapsedTimer step_clock;
        step_clock.start();
        step();
        measure.step_seconds = double(step_clock.nsecsElapsed()) / 1e9;
        QTimer::singleShot(settle_ms, &loop, &QEventLoop::quit);
    });
    clock.start();
    heartbeat.start();
    loop.exec();
    return measure;
}

// Manual time is the step; the counter is the worst freeze over all iterations.
struct Worst
{
    double stall = 0;
    void add(benchmark::State& state, const Measure& m)
    {
        state.SetIterationTime(m.step_seconds);
        stall = std::max(stall, m.worst_stall);
    }
    void report(benchmark::State& state) const { state.counters["worst_stall_s"] = stall; }
};

// A message of exactly 100,000 segments: the first ones of the 100 MB benchmark message, CR-separated.
QString message_of_100k_segments(const QTemporaryDir& folder)
{
    const QString text = read_text_file(data_file(u"oru_100m.hl7"_s));
    qsizetype end = 0;
    for (int n = 0; n < 100000 && end >= 0; ++n)
        end = text.indexOf(u'\n', end + 1);
    QString message = end < 0 ? text : text.first(end);
    message.replace(u'\n', u'\r');
    const QString path = folder.filePath(u"segments_100k.hl7"_s);
    write_text_file(path, message);
    return path;
}

// Accepts the segment dialog about to open with the given inputs, from inside its own event loop.
void answer_dialog(const QString& name, const QString& content)
{
    QTimer::singleShot(0, qApp, [name, content] {
        auto* dialog = qobject_cast<SegmentDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->findChild<QLineEdit*>(u"name_input"_s)->setText(name);
        dialog->findChild<QTextEdit*>(u"content_input"_s)->setPlainText(content);
        dialog->accept();
    });
}

void BM_read_and_parse_10m(benchmark::State& state)
{
    const QString path = data_file(u"oru_10m.hl7"_s);
    HL7Parser parser;
    for (auto _ : state) {
        auto segments = parser.parse_message(read_text_file(path));
        benchmark::DoNotOptimize(segments);
        state.counters["segments"] = double(segments.size());
    }
}

// The button's whole handler: file dialog (scripted), read, parse, table, preview, success box.
void load(benchmark::State& state, const QString& path)
{
    BenchDialogs dialogs;
    dialogs.path = path;
    Worst worst;
    for (auto _ : state) {
        SegmentEditorTab tab(nullptr, &dialogs);
        tab.resize(1200, 700);
        tab.show();
        worst.add(state, run_in_loop([&] { tab.findChild<QPushButton*>(u"load_btn"_s)->click(); }));
        state.counters["rows"] = tab.findChild<QTableView*>(u"segment_table"_s)->model()->rowCount();
    }
    worst.report(state);
}

void BM_load_message_10m(benchmark::State& state)
{
    load(state, data_file(u"oru_10m.hl7"_s));
}

void BM_load_message_100k(benchmark::State& state)
{
    QTemporaryDir folder;
    load(state, message_of_100k_segments(folder));
}

// The 100 MB message: time, worst freeze, and peak memory of the load against the file's size.
void BM_load_message_100m(benchmark::State& state)
{
    const QString path = data_file(u"oru_100m.hl7"_s);
    if (!QFileInfo::exists(path)) {
        state.SkipWithError("oru_100m.hl7 is missing");
        return;
    }
    BenchDialogs dialogs;
    dialogs.path = path;
    Worst worst;
    double peak = 0;
    for (auto _ : state) {
        auto tab = std::make_unique<SegmentEditorTab>(nullptr, &dialogs);
        tab->resize(1200, 700);
        tab->show();
        run_in_loop([] {}, 200);
        reset_peak_memory();
        const double before = peak_memory() / (1024 * 1024); // the peak now starts from what is resident
        worst.add(state, run_in_loop([&] { tab->findChild<QPushButton*>(u"load_btn"_s)->click(); }));
        peak = std::max(peak, peak_memory() / (1024 * 1024) - before);
        state.counters["rows"] = tab->findChild<QTableView*>(u"segment_table"_s)->model()->rowCount();
    }
    worst.report(state);
    state.counters["peak_memory_mb"] = peak;
    state.counters["file_mb"] = double(QFileInfo(path).size()) / (1024 * 1024);
}

// An add, an edit of a row in the middle and a delete on the loaded 100 MB message, each through its button
// and the dialog: the step is the whole handler, the stall what the user feels.
void BM_edit_100m(benchmark::State& state)
{
    const QString path = data_file(u"oru_100m.hl7"_s);
    if (!QFileInfo::exists(path)) {
        state.SkipWithError("oru_100m.hl7 is missing");
        return;
    }
    BenchDialogs dialogs;
    dialogs.path = path;
    SegmentEditorTab tab(nullptr, &dialogs);
    tab.resize(1200, 700);
    tab.show();
    run_in_loop([&] { tab.load_message(); });
    auto* table = tab.findChild<QTableView*>(u"segment_table"_s);
    const int middle = table->model()->rowCount() / 2;
    Worst add;
    Worst edit;
    Worst remove;
    for (auto _ : state) {
        const Measure added = run_in_loop([&] {
            answer_dialog(u"NTE"_s, u"NTE|1|added"_s);
            tab.add_segment();
        }, 300);
        table->selectRow(middle);
        const Measure edited = run_in_loop([&] {
            answer_dialog(u"NTE"_s, u"NTE|1|edited"_s);
            tab.edit_segment();
        }, 300);
        table->selectRow(table->model()->rowCount() - 1);
        const Measure removed = run_in_loop([&] { tab.delete_segment(); }, 300);
        state.SetIterationTime(added.step_seconds + edited.step_seconds + removed.step_seconds);
        add.stall = std::max(add.stall, added.worst_stall);
        edit.stall = std::max(edit.stall, edited.worst_stall);
        remove.stall = std::max(remove.stall, removed.worst_stall);
        state.counters["add_s"] = added.step_seconds;
        state.counters["edit_s"] = edited.step_seconds;
        state.counters["delete_s"] = removed.step_seconds;
    }
    state.counters["add_worst_stall_s"] = add.stall;
    state.counters["edit_worst_stall_s"] = edit.stall;
    state.counters["delete_worst_stall_s"] = remove.stall;
    state.counters["rows"] = table->model()->rowCount();
}

// The model and its view with 1,000,000 rows (a made-up message held in memory): filling, scrolling to the
// end, and one replace, append and remove, each with the event loop running after it.
void BM_model_1m_rows(benchmark::State& state)
{
    QString message;
    message.reserve(1'000'000 * 40);
    message += u"MSH|^~\\&|LAB|H|EHR|H|20240101||ORU^R01|1|P|2.5"_s;
    for (int i = 1; i < 1'000'000; ++i)
        message += u"\nOBX|%1|NM|GLU^Glucose||%2|mg/dL"_s.arg(i).arg(i % 200);
    const HL7Parser parser;
    for (auto _ : state) {
        SegmentTableModel model;
        QTableView view;
        view.setModel(&model);
        view.horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        view.resize(1200, 500);
        view.show();
        MessagePreview preview;
        preview.resize(1200, 300);
        preview.show();
        const Measure filled = run_in_loop([&] {
            model.load(message, parser);
            preview.show_segments(&model.segments());
        }, 300);
        const Measure scrolled = run_in_loop([&] {
            view.scrollToBottom();
            preview.scroll_to_segment(model.rowCount() - 1);
        }, 300);
        const Measure changed = run_in_loop([&] {
            model.replace(500'000, SegmentRecord{u"NTE"_s, u"NTE|1|x"_s, {}, {}});
            model.append(SegmentRecord{u"NTE"_s, u"NTE|2|y"_s, {}, {}});
            model.remove(1);
            preview.show_segments(&model.segments());
            view.scrollTo(model.index(500'000, 0));
        }, 300);
        state.SetIterationTime(filled.step_seconds);
        state.counters["rows"] = model.rowCount();
        state.counters["fill_worst_stall_s"] = filled.worst_stall;
        state.counters["scroll_worst_stall_s"] = scrolled.worst_stall;
        state.counters["change_s"] = changed.step_seconds;
        state.counters["change_worst_stall_s"] = changed.worst_stall;
    }
}

// What every add, edit and delete repeats on a loaded 100,000-segment message.
void rebuild(benchmark::State& state, const std::function<void(SegmentEditorTab&)>& step)
{
    QTemporaryDir folder;
    BenchDialogs dialogs;
    dialogs.path = message_of_100k_segments(folder);
    SegmentEditorTab tab(nullptr, &dialogs);
    tab.resize(1200, 700);
    tab.show();
    run_in_loop([&] { tab.load_message(); });
    state.counters["rows"] = tab.findChild<QTableView*>(u"segment_table"_s)->model()->rowCount();
    Worst worst;
    for (auto _ : state)
        worst.add(state, run_in_loop([&] { step(tab); }));
    worst.report(state);
}

void BM_update_table_100k(benchmark::State& state)
{
    rebuild(state, [](SegmentEditorTab& tab) { tab.update_table(); });
}

void BM_update_preview_100k(benchmark::State& state)
{
    rebuild(state, [](SegmentEditorTab& tab) { tab.update_preview(); });
}

// One add, edit or delete: both rebuilt.
void BM_update_both_100k(benchmark::State& state)
{
    rebuild(state, [](SegmentEditorTab& tab) {
        tab.update_table();
        tab.update_preview();
    });
}

} // namespace

BENCHMARK(BM_load_message_100m)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_edit_100m)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_model_1m_rows)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_read_and_parse_10m)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_load_message_10m)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_load_message_100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_update_table_100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_update_preview_100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_update_both_100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
