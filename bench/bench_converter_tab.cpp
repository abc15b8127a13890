// Responsiveness of the converter tab, measured with a heartbeat timer on the GUI thread: the longest gap
// between two beats is the worst stall the user would feel. A plain program (no benchmark loop): each
// scenario runs once, as a user would meet it.
//   bench_converter_tab [data folder]   (default /tmp/tolvane-bench/data)
#include "core/conversion/conversion_types.h"
#include "core/conversion/file_converter.h"
#include "ui/conversion_worker.h"
#include "ui/converter_tab.h"
#include "ui/user_dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

class BenchDialogs : public UserDialogs
{
public:
    QString next_path;
    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString& title, const QString& text) override { report(title, text); }
    void critical(QWidget*, const QString& title, const QString& text) override { report(title, text); }
    bool question(QWidget*, const QString&, const QString&) override { return false; }
    QString open_file_name(QWidget*, const QString&, const QString&, const QString&) override
    {
        return std::exchange(next_path, QString());
    }
    QStringList open_file_names(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString save_file_name(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString existing_directory(QWidget*, const QString&, const QString&) override { return {}; }

private:
    static void report(const QString& title, const QString& text)
    {
        std::printf("  box %s: %s\n", qPrintable(title), qPrintable(text.left(200)));
    }
};

// Beats every 5 ms; the longest interval between beats is the worst stall of the GUI thread.
class Heartbeat
{
public:
    Heartbeat()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            const qint64 now = clock.nsecsElapsed();
            worst = std::max(worst, now - last);
            last = now;
        });
    }
    void start()
    {
        worst = 0;
        clock.start();
        last = 0;
        timer.start();
    }
    double worst_ms()
    {
        worst = std::max(worst, clock.nsecsElapsed() - last);
        return double(worst) / 1e6;
    }
    double elapsed_ms() const { return double(clock.nsecsElapsed()) / 1e6; }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
};

// Runs the event loop until done() holds or the limit passes; returns whether done() held.
bool run_until(const std::function<bool()>& done, int limit_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A pretty-printed JSON text of about the given size, when the JSON export is not there to make one.
QString synthetic_json(qsizetype size)
{
    QString text = u"{\n  \"message_type\": \"ORU^R01\",\n  \"segments\": [\n"_s;
    const QString record = u"    {\n      \"segment\": \"OBX\",\n      \"fields\": {\n"
                           "        \"OBX.1\": \"1\",\n        \"OBX.2\": \"NM\",\n"
                           "        \"OBX.3\": \"2345-7^Glucose^LN\",\n        \"OBX.5\": \"95\",\n"
                           "        \"OBX.6\": \"mg/dL^mg/dL^UCUM\",\n        \"OBX.7\": \"70-99\",\n"
                           "        \"OBX.11\": \"F\",\n        \"OBX.14\": \"20241017113405\"\n      }\n    },\n"_s;
    text.reserve(size + record.size());
    while (text.size() < size)
        text += record;
    text += u"  ]\n}"_s;
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const QString data = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"/tmp/tolvane-bench/data"_s;
    const QString oru_10m = data + u"/oru_10m.hl7"_s;
    const QString oru_100m = data + u"/oru_100m.hl7"_s;

    BenchDialogs dialogs;
    ConverterTab tab(nullptr, &dialogs);
    tab.resize(1200, 700);
    tab.show();
    settle(200);
    Heartbeat heartbeat;

    // 1. Open oru_10m.hl7 into the input editor, highlighter on.
    {
        tab.conversion_combo->setCurrentText(u"HL7 → JSON"_s);
        dialogs.next_path = oru_10m;
        heartbeat.start();
        QElapsedTimer call;
        call.start();
        tab.select_input_file();
        const double call_ms = double(call.nsecsElapsed()) / 1e6;
        const bool loaded = run_until([&] { return !tab.input_pending(); }, 30000);
        const double loaded_ms = heartbeat.elapsed_ms();
        settle(4000);
        std::printf("open %s into the editor: call %.0f ms, text %s after %.0f ms, worst stall %.0f ms over %.0f ms "
                    "(%d blocks)\n",
                    qPrintable(QFileInfo(oru_10m).fileName()), call_ms, loaded ? "shown" : "NOT shown", loaded_ms,
                    heartbeat.worst_ms(), heartbeat.elapsed_ms(), tab.input_text->document()->blockCount());
        // Scrolling to the end lays out what is shown there.
        heartbeat.start();
        tab.input_text->moveCursor(QTextCursor::End);
        settle(500);
        std::printf("  jump to the end of the editor: worst stall %.0f ms\n", heartbeat.worst_ms());
    }

    // 2. The JSON result of oru_10m.hl7 in the output pane.
    {
        QString json;
        QElapsedTimer convert;
        convert.start();
        try {
            json = FileConverter().hl7_to_json_string(oru_10m);
            std::printf("JSON of oru_10m.hl7 by the export: %.1f MB in %.0f ms (worker thread in the tab)\n",
                        double(json.size()) / 1e6, double(convert.elapsed()));
        } catch (const std::exception& e) {
            json = synthetic_json(46'000'000);
            std::printf("JSON export not available (%s): a synthetic JSON text of %.1f MB instead\n", e.what(),
                        double(json.size()) / 1e6);
        }
        heartbeat.start();
        tab.on_conversion_finished(json);
        const bool done = run_until([&] { return !tab.output_pending(); }, 60000);
        const double fill_ms = heartbeat.elapsed_ms();
        settle(1000);
        const bool whole = tab.output_text->document()->characterCount() - 1 == json.size() - json.count(u'\r');
        std::printf("  shown in the output pane: %s in %.0f ms, worst stall %.0f ms, whole text %s\n",
                    done ? "filled" : "NOT filled", fill_ms, heartbeat.worst_ms(), whole ? "yes" : "NO");
        heartbeat.start();
        tab.output_text->moveCursor(QTextCursor::End);
        settle(500);
        std::printf("  jump to the end of the output: worst stall %.0f ms\n", heartbeat.worst_ms());

        // For comparison: the same text given to a QPlainTextEdit in one call.
        QPlainTextEdit one_call;
        one_call.resize(600, 600);
        one_call.show();
        settle(100);
        heartbeat.start();
        one_call.setPlainText(json);
        settle(1000);
        std::printf("  for comparison, setPlainText in one call: worst stall %.0f ms\n", heartbeat.worst_ms());

        // The compact form (Pretty print off) is one line: the worst case for a slice-by-slice fill.
        QString compact;
        try {
            ConverterOptions options;
            options.pretty_print = false;
            compact = FileConverter(options).hl7_to_json_string(oru_10m);
        } catch (const std::exception&) {
            compact = json;
            compact.replace(u'\n', u' ');
        }
        heartbeat.start();
        tab.on_conversion_finished(compact);
        run_until([&] { return !tab.output_pending(); }, 60000);
        settle(1000);
        std::printf("  the compact JSON (Pretty print off), %.1f MB on one line: worst stall %.0f ms\n",
                    double(compact.size()) / 1e6, heartbeat.worst_ms());
        tab.on_conversion_type_changed(tab.conversion_combo->currentText());
        settle(200);
    }

    // 3. A conversion of oru_100m.hl7 on the worker: the GUI thread stays free until the result arrives.
    {
        tab.conversion_combo->setCurrentText(u"HL7 → Excel"_s);
        tab.input_file = oru_100m;
        heartbeat.start();
        tab.start_conversion();
        const bool done = run_until([&] { return !tab.worker || tab.worker->isFinished(); }, 300000);
        const double run_ms = heartbeat.elapsed_ms();
        settle(500);
        std::printf("convert oru_100m.hl7 (HL7 → Excel) on the worker: %s after %.0f ms, worst GUI stall %.0f ms; "
                    "status \"%s\"\n",
                    done ? "ended" : "NOT ended", run_ms, heartbeat.worst_ms(),
                    qPrintable(tab.status_label->text()));
    }
    return 0;
}
