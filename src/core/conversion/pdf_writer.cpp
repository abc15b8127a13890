#include "core/conversion/pdf_writer.h"

#include "core/conversion/conversion_error.h"
#include "core/conversion/helper_programs.h"
#include "core/conversion/pdf_writer_protocol.h"

#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <cstring>
#include <memory>
#include <new>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

const QString FAILURE = u"Cannot write the PDF report"_s;

// Ends a writer that waits for a report it will not get.
void end_writer(std::unique_ptr<QProcess>& writer)
{
    if (writer && writer->state() != QProcess::NotRunning) {
        writer->kill();
        writer->waitForFinished(-1);
    }
    writer.reset();
}

// The thread's writer started ahead, waiting for its report, while the thread keeps one ready.
struct ReadyWriter
{
    bool kept = false;
    std::unique_ptr<QProcess> writer;

    ~ReadyWriter() { end_writer(writer); }
};

thread_local ReadyWriter ready;

// A writer of the program `program`, not yet started: given its report's paths as arguments, or on its
// standard input once started ahead (pdf_writer_protocol.h).
std::unique_ptr<QProcess> new_writer(const QString& program, const QStringList& arguments)
{
    auto writer = std::make_unique<QProcess>();
    writer->setProgram(program);
    writer->setArguments(arguments.isEmpty() ? QStringList{QString::fromLatin1(pdf_writer_protocol::WAIT)} : arguments);
    if (!arguments.isEmpty())
        writer->setStandardInputFile(QProcess::nullDevice());
    writer->setStandardErrorFile(QProcess::nullDevice()); // the libraries' or a sanitizer's words are not ours
    without_leak_checks(*writer);
#ifdef Q_OS_LINUX
    const pid_t parent = ::getpid();
    writer->setChildProcessModifier([parent] {
        // Runs in the child between fork and exec: only async-signal-safe calls. The writer ends with the
        // thread that waits for it, an interrupted program included.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
    });
#endif
    writer->start(arguments.isEmpty() ? QIODevice::ReadWrite : QIODevice::ReadOnly);
    return writer;
}

// The writer started ahead, given the report's paths; none when there is none or it has ended.
std::unique_ptr<QProcess> take_ready_writer(const QString& input_path, const QString& path, const QString& target)
{
    std::unique_ptr<QProcess> writer = std::move(ready.writer);
    const auto given = [&] {
        // A writer that has ended meanwhile (killed) is seen once its end is looked for.
        if (!writer || !writer->waitForStarted(-1) || writer->waitForFinished(0)
            || writer->state() != QProcess::Running)
            return false;
        QByteArray paths;
        for (const QString& each : {input_path, path, target})
            paths += QFile::encodeName(each) + '\0';
        if (writer->write(paths) != paths.size())
            return false;
        writer->closeWriteChannel();
        return (writer->bytesToWrite() == 0 || writer->waitForBytesWritten(-1)) && writer->state() == QProcess::Running;
    };
    if (given())
        return writer;
    end_writer(writer);
    return nullptr;
}

} // namespace

void PdfWriter::keep_one_ready(bool kept)
{
    ready.kept = kept;
    if (!kept)
        end_writer(ready.writer);
}

void PdfWriter::write_report(const QString& input_path, const QString& path, const QString& target)
{
    const QString shown_target = QDir::toNativeSeparators(target);
    const QString program = helper_program_path(PdfWriter::WRITER_PROGRAM);
    if (!QFileInfo(program).isExecutable())
        throw ConversionError(u"%1: its writer %2 is not installed beside the program"_s.arg(
            FAILURE, QDir::toNativeSeparators(program)));
    std::unique_ptr<QProcess> taken = take_ready_writer(input_path, path, target);
    if (!taken)
        taken = new_writer(program, {input_path, path, target});
    QProcess& writer = *taken;
    if (!writer.waitForStarted(-1))
        throw ConversionError(u"%1: its writer %2 does not start: %3"_s.arg(FAILURE, QDir::toNativeSeparators(program),
                                                                          writer.errorString()));
    // The next report's writer starts while this one draws.
    if (ready.kept)
        ready.writer = new_writer(program, {});
    writer.waitForFinished(-1);
    const QByteArray said = writer.readAllStandardOutput().trimmed();
    if (writer.exitStatus() == QProcess::CrashExit) {
        throw ConversionError(u"%1 %2: its writer stopped unexpectedly (%3)"_s.arg(FAILURE, shown_target,
                                                                                 signal_name(writer.exitCode())));
    }
    switch (writer.exitCode()) {
    case pdf_writer_protocol::WRITTEN:
        return;
    case pdf_writer_protocol::OUT_OF_MEMORY:
        throw std::bad_alloc();
    case pdf_writer_protocol::FAILED:
        if (said.size() > 1) {
            const QString text = QString::fromUtf8(said.sliced(1));
            if (said.front() == pdf_writer_protocol::OUT_OF_MEMORY_ERROR)
                throw OutOfMemoryError(text);
            throw ConversionError(text);
        }
        break;
    default:
        break;
    }
    throw ConversionError(u"%1 %2: its writer stopped unexpectedly (exit code %3)"_s.arg(FAILURE, shown_target)
                              .arg(writer.exitCode()));
}
