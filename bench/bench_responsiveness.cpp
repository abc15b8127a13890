// How long the GUI thread goes without running its event loop while a 50 MB message is opened and converted
// on the converter tab and, at the same time, a batch of 1,000 files runs on the batch tab. A 50 ms
// heartbeat timer records the longest gap between two of its beats; the stall reported is that gap less the
// 50 ms period. The figures are reported, not judged: this is a measurement, not a test.
//
// Inputs: /tmp/tolvane-bench/data/oru_10m.hl7 (five copies make the 50 MB message) and
// /tmp/tolvane-bench/data/batch/ (the 1,000 files), or TOLVANE_BENCH_DATA naming another folder.
#include "heartbeat.h"
#include "../tests/support/scripted_dialogs.h"

#include "ui/batch_converter_tab.h"
#include "ui/converter_tab.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

QString data_folder()
{
    const QString folder = qEnvironmentVariable("TOLVANE_BENCH_DATA");
    return folder.isEmpty() ? u"/tmp/tolvane-bench/data"_s : folder;
}

// The shared counters and when the worst gap fell, in which phase.
void report_with_phase(benchmark::State& state, const char* prefix, const Heartbeat& heartbeat)
{
    report(state, prefix, heartbeat);
    const std::string p(prefix);
    state.counters[p + "worst_at_s"] = heartbeat.worst_at_s;
    state.counters[p + "worst_phase"] = heartbeat.worst_phase;
    state.counters[p + "beats"] = double(heartbeat.beats);
}

void BM_GuiStallDuringConversionAndBatch(benchmark::State& state)
{
    const QDir data(data_folder());
    const QString source = data.filePath(u"oru_10m.hl7"_s);
    QDir batch_folder(data.filePath(u"batch"_s));
    const QStringList names = batch_folder.entryList({u"*.hl7"_s}, QDir::Files, QDir::Name);
    if (!QFileInfo::exists(source) || names.size() < 1000) {
        state.SkipWithError("benchmark inputs are missing (oru_10m.hl7, batch/ with 1,000 files)");
        return;
    }
    QTemporaryDir work;
    const QString large = work.filePath(u"oru_50m.hl7"_s);
    {
        QFile in(source);
        QFile out(large);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot make the 50 MB message");
            return;
        }
        const QByteArray bytes = in.readAll();
        for (int i = 0; i < 5; ++i)
            out.write(bytes);
    }
    QStringList files;
    for (qsizetype i = 0; i < 1000; ++i)
        files.append(batch_folder.filePath(names[i]));
    const QString output_folder = work.filePath(u"batch_out"_s);
    QDir().mkpath(output_folder);

    for (auto _ : state) {
        ScriptedDialogs converter_dialogs;
        ScriptedDialogs batch_dialogs;
        ConverterTab converter(nullptr, &converter_dialogs);
        BatchConverterTab batch(nullptr, &batch_dialogs);
        converter.resize(1200, 800);
        converter.show();
        batch.show();
        converter.conversion_combo->setCurrentText(u"HL7 → JSON"_s);
        auto* batch_combo = batch.findChild<QComboBox*>(u"conversion_combo"_s);
        auto* batch_start = batch.findChild<QPushButton*>(u"start_btn"_s);
        if (!batch_combo || !batch_start) {
            state.SkipWithError("the batch tab's widgets are not found by name");
            return;
        }
        batch_combo->setCurrentText(u"HL7 → JSON"_s);

        // Opening the 50 MB file: read, then put into the editor slice by slice.
        const Heartbeat open = run_with_heartbeat(
            [&] {
                converter_dialogs.paths.enqueue(large);
                converter.select_input_file();
            },
            [&] { return !converter.input_pending(); });

        // The conversion and the batch at the same time.
        const Heartbeat both = run_with_heartbeat(
            [&] {
                converter.start_conversion();
                batch_dialogs.path_lists.enqueue(files);
                batch.add_files();
                batch_dialogs.paths.enqueue(output_folder);
                batch_dialogs.answers.enqueue(true); // should the tab ask before it starts
                batch.select_output_dir();
                batch.start_batch_conversion();
            },
            [&] {
                return converter.worker.isNull() && !converter.output_pending() && batch_start->isEnabled();
            },
            // 1: the conversion still on its worker, 2: its result still going into the pane, 4: the batch.
            [&] {
                return (converter.worker.isNull() ? 0 : 1) | (converter.output_pending() ? 2 : 0)
                    | (batch_start->isEnabled() ? 0 : 4);
            });
        report_with_phase(state, "open_", open);
        report_with_phase(state, "convert_and_batch_", both);
        state.counters["batch_outputs"] = double(QDir(output_folder).entryList(QDir::Files).size());
        state.counters["converted_chars"] = double(converter.converted_content.size());
        for (const ScriptedDialogs::Shown& shown : converter_dialogs.shown + batch_dialogs.shown) {
            if (shown.kind != u"information")
                std::fprintf(stderr, "%s: %s\n", qPrintable(shown.title), qPrintable(shown.text));
        }
    }
}
BENCHMARK(BM_GuiStallDuringConversionAndBatch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
