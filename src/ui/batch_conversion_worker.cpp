#include "ui/batch_conversion_worker.h"

#include "core/conversion/conversion_error.h"
#include "core/conversion/conversion_types.h"
#include "core/conversion/pdf_writer.h"
#include "core/message/text_file.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// At most this many helper threads convert: past that the files' folder, which the system changes one
// entry at a time, is what a run waits for.
constexpr int MAX_LANES = 4;
// How far the helpers may run ahead of the reports: the number of finished files waiting to be put in place.
constexpr int LOOKAHEAD = 8;
// Helpers held back by LOOKAHEAD are woken every few reports rather than at each one; being less than LOOKAHEAD,
// a wake-up still comes before the file such a helper holds is the next to report.
constexpr int WAKE_EVERY = LOOKAHEAD / 2;
// What `reported` becomes when the run stops early, so that every helper waiting on it wakes and leaves.
constexpr int STOPPED = INT_MAX;
// How long the reporting thread watches for the next file before it sleeps until a helper wakes it, when each
// thread of the run has a processor of its own: a helper finishes a file every few tens of microseconds, and
// waking a thread whose processor has gone idle costs about as much (on a virtual machine, more).
constexpr std::chrono::microseconds WATCH_BEFORE_SLEEP{100};

// Tells the processor that this thread is waiting in a loop.
inline void pause_processor()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Waits until flag is no longer 0: watching it for at most `watch`, then asleep.
void wait_until_set(const std::atomic<int>& flag, std::chrono::microseconds watch)
{
    if (watch.count() > 0 && flag.load(std::memory_order_acquire) == 0) {
        const auto until = std::chrono::steady_clock::now() + watch;
        for (int round = 1; flag.load(std::memory_order_acquire) == 0; ++round) {
            pause_processor();
            if (round % 64 == 0 && std::chrono::steady_clock::now() >= until)
                break;
        }
    }
    flag.wait(0, std::memory_order_acquire);
}

// The file's name without its last extension. Leading dots do not start an extension, so ".hl7" stays whole.
QString base_name(const QString& file_name)
{
    const qsizetype dot = file_name.lastIndexOf(u'.');
    qsizetype first_other = 0;
    while (first_other < file_name.size() && file_name.at(first_other) == u'.')
        ++first_other;
    return dot > first_other ? file_name.left(dot) : file_name;
}

// One spelling per file for comparing paths, on the file systems that ignore case too.
QString path_key(const QString& path)
{
    const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
#if defined(Q_OS_WIN) || defined(Q_OS_DARWIN)
    return key.toCaseFolded();
#else
    return key;
#endif
}

} // namespace

// One input of the run: filled by the helper that converts it, then read by the reporting thread once `ready`.
struct BatchConversionWorker::Task
{
    QString input_path;
    QString output_path;
    int after = -1;         // an earlier file that writes this one's output or input: its report comes first
    bool awaited = false;   // a later file's `after`
    std::atomic<int> ready{0}; // 1 once converted (an int, which the system can wait on directly)
    bool converted = false;
    QString failure;   // the description when not converted
    StagedFile staged; // the complete output, waiting for its turn
};

BatchConversionWorker::BatchConversionWorker(const QStringList& files, const QString& folder,
                                             const QString& identifier, const BatchOptions& batch_options,
                                             QObject* parent)
    : QThread(parent)
    , input_files(files)
    , output_dir(folder)
    , conversion_type(identifier)
    , options(batch_options)
    , total_files(int(files.size()))
{
}

QString BatchConversionWorker::output_path_for(const QString& input_path, const QString& output_dir,
                                               const QString& conversion_type)
{
    const QString name = base_name(QFileInfo(input_path).fileName()) + u"_converted"_s
        + extension_for_identifier(conversion_type);
    return QDir::toNativeSeparators(QDir(output_dir).filePath(name));
}

int BatchConversionWorker::_percentage(int done) const
{
    return int(double(done) / double(total_files) * 100.0);
}

void BatchConversionWorker::run()
{
    const int count = total_files;
    auto tasks = std::make_unique<Task[]>(size_t(count));
    {
        // A file whose output or input is the output of an earlier file waits for that file's report, so two
        // inputs of the same base name, or an output listed again as an input, meet the folder as they would
        // one after another.
        QHash<QString, int> writer_of;
        for (int i = 0; i < count; ++i) {
            Task& task = tasks[size_t(i)];
            task.input_path = input_files[i];
            task.output_path = output_path_for(task.input_path, output_dir, conversion_type);
            const QString output_key = path_key(task.output_path);
            task.after = std::max(writer_of.value(path_key(task.input_path), -1), writer_of.value(output_key, -1));
            if (task.after >= 0)
                tasks[size_t(task.after)].awaited = true;
            writer_of.insert(output_key, i);
        }
    }

#ifdef Q_OS_LINUX
    // Each output name looked up once before the helpers start. A name the system has not looked up yet is
    // searched for in the folder under the folder's lock, which this thread holds while it links each file
    // into place, so the helpers' checks of their targets would wait on those links; looked up once, a
    // name's absence is remembered and a check needs no lock.
    for (int i = 0; i < count; ++i)
        QFileInfo::exists(tasks[size_t(i)].output_path);
#endif

    // The helpers take the files in list order; `reported` counts the files reported so far.
    std::atomic<int> next{0};
    std::atomic<int> reported{0};
    const auto wait_for_reports = [&reported](int wanted) {
        for (int seen = reported.load(std::memory_order_acquire); seen < wanted;
             seen = reported.load(std::memory_order_acquire))
            reported.wait(seen, std::memory_order_acquire);
    };
    const bool reports = conversion_type == u"hl7_to_pdf"_s;
    const auto lane = [&, this](FileConverter lane_converter) {
        // A lane writing PDF reports has the writer of its next one started while it draws the current one.
        struct ReadyWriters
        {
            explicit ReadyWriters(bool kept) { PdfWriter::keep_one_ready(kept); }
            ~ReadyWriters() { PdfWriter::keep_one_ready(false); }
        } ready_writers(reports);
        for (;;) {
            const int i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count)
                return;
            Task& task = tasks[size_t(i)];
            wait_for_reports(std::max(i - LOOKAHEAD + 1, task.after + 1));
            if (reported.load(std::memory_order_acquire) == STOPPED)
                return;
            _prepare(lane_converter, task);
            task.ready.store(1, std::memory_order_release);
            task.ready.notify_one();
        }
    };
    std::vector<std::thread> lanes;
    const int processors = QThread::idealThreadCount();
    const int wanted_lanes = count > 1 ? std::min({MAX_LANES, std::max(1, processors - 1), count}) : 0;
    for (int k = 0; k < wanted_lanes; ++k) {
        try {
            lanes.emplace_back(lane, converter);
        } catch (const std::system_error&) {
            break; // fewer helpers, or none: this thread then converts each file itself
        }
    }
    // Watching for the next file takes a processor that a helper would otherwise have.
    const auto watch = int(lanes.size()) + 1 <= processors ? WATCH_BEFORE_SLEEP : std::chrono::microseconds{0};

    for (int i = 0; i < count; ++i) {
        if (isInterruptionRequested())
            break;
        Task& task = tasks[size_t(i)];
        if (lanes.empty())
            _prepare(converter, task);
        else
            wait_until_set(task.ready, watch);
        _report(task);
        reported.store(i + 1, std::memory_order_release);
        if (task.awaited || (i + 1) % WAKE_EVERY == 0)
            reported.notify_all();
    }
    reported.store(STOPPED, std::memory_order_release);
    reported.notify_all();
    for (std::thread& helper : lanes)
        helper.join();
    tasks.reset(); // removes what was written ahead of an interruption
    // Each file was renamed into place without a sync of its own: one sync for the whole run.
    try {
        sync_file_system(output_dir);
    } catch (const std::exception& e) {
        emit error(failure_text(e));
    }
    emit finished(completed, failed);
}

void BatchConversionWorker::_prepare(const FileConverter& lane_converter, Task& task) const
{
    // The rename refuses an existing target unless the user asked to overwrite, so neither a file of an
    // earlier run nor one written moments ago for another input of the same base name is lost.
    const WriteOptions write{.sync = false, .replace_existing = options.overwrite_existing, .stage = &task.staged};
    try {
        lane_converter.convert_file(conversion_type, task.input_path, task.output_path, write);
        task.converted = true;
    } catch (const std::exception& e) {
        task.failure = failure_text(e);
    }
}

void BatchConversionWorker::_report(Task& task)
{
    if (task.converted && task.staged.holds_file()) {
        try {
            task.staged.place();
        } catch (const std::exception& e) {
            task.converted = false;
            task.failure = failure_text(e);
        }
    }
    const QString status = u"Processed: %1"_s.arg(QFileInfo(task.input_path).fileName());
    if (task.converted) {
        ++completed;
        emit progress(_percentage(completed), status);
        emit file_complete(task.input_path, true, task.output_path);
    } else {
        ++failed;
        emit file_complete(task.input_path, false, task.failure);
        emit error(u"Failed to convert %1: %2"_s.arg(task.input_path, task.failure));
    }
    emit progress(_percentage(completed + failed), status);
}
