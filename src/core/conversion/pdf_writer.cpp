#include "core/conversion/pdf_writer.h"

#include "core/conversion/conversion_error.h"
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

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

const QString FAILURE = u"Cannot write the PDF report"_s;

QString writer_path()
{
    // Without an application object (a fuzz target), the executable's own folder all the same.
    const QString folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                        : QFileInfo(u"/proc/self/exe"_s).canonicalFilePath().section(
                                                              u'/', 0, -2);
#ifdef Q_OS_WIN
    return folder + u'/' + QLatin1StringView(PdfWriter::WRITER_PROGRAM) + u".exe"_s;
#else
    return folder + u'/' + QLatin1StringView(PdfWriter::WRITER_PROGRAM);
#endif
}

QString signal_name(int signal)
{
    const char* name = ::strsignal(signal);
    return name ? u"signal %1, %2"_s.arg(signal).arg(QString::fromLocal8Bit(name).toLower()) : u"signal %1"_s.arg(signal);
}

} // namespace

void PdfWriter::write_report(const QString& input_path, const QString& path, const QString& target)
{
    const QString shown_target = QDir::toNativeSeparators(target);
    const QString program = writer_path();
    if (!QFileInfo(program).isExecutable())
        throw ConversionError(u"%1: its writer %2 is not installed beside the program"_s.arg(
            FAILURE, QDir::toNativeSeparators(program)));
    QProcess writer;
    writer.setProgram(program);
    writer.setArguments({input_path, path, target});
    writer.setStandardInputFile(QProcess::nullDevice());
    writer.setStandardErrorFile(QProcess::nullDevice()); // the libraries' or a sanitizer's words are not ours
    if constexpr (SANITIZED) {
        // The writer is built with the same sanitizers; the libraries it draws with keep their caches to the
        // end, and a report ends it like a crash, which is how it is taken.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString options = environment.value(u"ASAN_OPTIONS"_s);
        environment.insert(u"ASAN_OPTIONS"_s, options + (options.isEmpty() ? u""_s : u":"_s) + u"detect_leaks=0"_s);
        writer.setProcessEnvironment(environment);
    }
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
