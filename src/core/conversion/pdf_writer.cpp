#include "core/conversion/pdf_writer.h"

#include "core/conversion/conversion_error.h"
#include "core/conversion/helper_programs.h"
#include "core/conversion/pdf_writer_protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <cstring>
#include <new>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

const QString FAILURE = u"Cannot write the PDF report"_s;

} // namespace

void PdfWriter::write_report(const QString& input_path, const QString& path, const QString& target)
{
    const QString shown_target = QDir::toNativeSeparators(target);
    const QString program = helper_program_path(PdfWriter::WRITER_PROGRAM);
    if (!QFileInfo(program).isExecutable())
        throw ConversionError(u"%1: its writer %2 is not installed beside the program"_s.arg(
            FAILURE, QDir::toNativeSeparators(program)));
    QProcess writer;
    writer.setProgram(program);
    writer.setArguments({input_path, path, target});
    writer.setStandardInputFile(QProcess::nullDevice());
    writer.setStandardErrorFile(QProcess::nullDevice()); // the libraries' or a sanitizer's words are not ours
    without_leak_checks(writer);
#ifdef Q_OS_LINUX
    const pid_t parent = ::getpid();
    writer.setChildProcessModifier([parent] {
        // Runs in the child between fork and exec: only async-signal-safe calls. The writer ends with the
        // thread that waits for it, an interrupted program included.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
    });
#endif
    writer.start(QIODevice::ReadOnly);
    if (!writer.waitForStarted(-1))
        throw ConversionError(u"%1: its writer %2 does not start: %3"_s.arg(FAILURE, QDir::toNativeSeparators(program),
                                                                          writer.errorString()));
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
