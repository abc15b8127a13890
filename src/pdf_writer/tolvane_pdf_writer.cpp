// tolvane-pdf-writer <message file> <PDF file> <name of the target>, or tolvane-pdf-writer --wait and the three
// on standard input: the PDF report of the message, read and parsed as the program reads it, written into
// the PDF file (core/conversion/pdf_writer_protocol.h).
// The drawing libraries end the process when an allocation fails, so the program never draws in its own
// process: it starts this writer and takes its end as the report's failure.
#include "core/conversion/conversion_error.h"
#include "core/conversion/pdf_report.h"
#include "core/conversion/pdf_writer_protocol.h"
#include "core/message/hl7_parser.h"
#include "core/message/message_file.h"
#include "core/message/parallel_work.h"

#include <QFile>

#include <glib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

volatile std::sig_atomic_t allocation_failed = 0;

} // namespace

#if defined(__SANITIZE_ADDRESS__)
#define TOLVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define TOLVANE_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TOLVANE_SANITIZED 1
#endif

#if defined(__GLIBC__) && !defined(TOLVANE_SANITIZED)
// The C library's allocator, seen through these so that an allocation refused anywhere in the process
// (GLib's, which then ends it, among them) is known when it ends: memory that ran out, not a fault.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size)
{
    void* block = __libc_malloc(size);
    if (!block)
        allocation_failed = 1;
    return block;
}

void* calloc(std::size_t count, std::size_t size)
{
    void* block = __libc_calloc(count, size);
    if (!block && count != 0 && size != 0)
        allocation_failed = 1;
    return block;
}

void* realloc(void* block, std::size_t size)
{
    void* moved = __libc_realloc(block, size);
    if (!moved && size != 0)
        allocation_failed = 1;
    return moved;
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    void* block = __libc_memalign(alignment, size);
    if (!block)
        allocation_failed = 1;
    return block;
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* block = __libc_memalign(alignment, size);
    if (!block) {
        allocation_failed = 1;
        return ENOMEM;
    }
    *result = block;
    return 0;
}
}
#endif

namespace {

// A fatal signal after an allocation was refused is memory that ran out (GLib ends the process by a trap or
// an abort, a library that does not check dereferences the null pointer); any other keeps its signal. The
// handler stays for every thread: the threads drawing side by side may each end so at the same time.
extern "C" void on_fatal_signal(int signal)
{
    if (allocation_failed)
        ::_exit(pdf_writer_protocol::OUT_OF_MEMORY);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// GLib ends the process when it cannot start a thread (Pango sorts fonts on one), which under a limit on the
// address space is memory that ran out, for the thread's stack.
void on_glib_error(const gchar*, GLogLevelFlags, const gchar* message, gpointer)
{
    if (message && std::strncmp(message, "creating thread", 15) == 0)
        allocation_failed = 1;
    // Returning, GLib ends the process: on_fatal_signal says how.
}

void watch_fatal_signals()
{
    g_log_set_handler("GLib", GLogLevelFlags(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                      on_glib_error, nullptr);
    for (const int signal : {SIGABRT, SIGTRAP, SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
        struct sigaction action = {};
        action.sa_handler = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_ONSTACK;
        ::sigaction(signal, &action, nullptr);
    }
}

int fail(char kind, const QString& text)
{
    const std::string line = kind + text.toStdString() + '\n';
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
        return pdf_writer_protocol::FAILED + 1; // unsaid: the program names the exit code
    return pdf_writer_protocol::FAILED;
}

const QString WITHOUT_ARGUMENTS = u"Cannot write the PDF report: its writer was started without its three arguments"_s;

// Whether the writer was started in one of its two forms.
bool started_as_told(int argc, char* argv[])
{
    return argc == 4 || (argc == 2 && std::strcmp(argv[1], pdf_writer_protocol::WAIT) == 0);
}

// The three arguments, from the command line or, started ahead, from standard input once they come.
std::optional<std::array<QString, 3>> report_arguments(int argc, char* argv[])
{
    std::array<QString, 3> arguments;
    if (argc == 4) {
        for (int i = 0; i < 3; ++i)
            arguments[size_t(i)] = QFile::decodeName(argv[i + 1]);
        return arguments;
    }
    std::string given;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        given.append(buffer, size_t(got));
    }
    size_t at = 0;
    for (QString& argument : arguments) {
        const size_t end = given.find('\0', at);
        if (end == std::string::npos)
            return std::nullopt;
        argument = QFile::decodeName(QByteArray(given.data() + at, qsizetype(end - at)));
        at = end + 1;
    }
    if (at != given.size())
        return std::nullopt;
    return arguments;
}

int write_report(int argc, char* argv[])
{
    if (!started_as_told(argc, argv))
        return fail(pdf_writer_protocol::CONVERSION_ERROR, WITHOUT_ARGUMENTS);
    QString target; // the name the report's failures give
    try {
        // The report's faces are made while the message is read.
        std::unique_ptr<PdfReportFaces> faces;
        std::exception_ptr faces_failure;
        std::jthread making;
        try {
            making = std::jthread([&faces, &faces_failure] {
                try {
                    faces = std::make_unique<PdfReportFaces>();
                } catch (...) {
                    faces_failure = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // Without a thread, the report makes them.
        }
        const std::optional<std::array<QString, 3>> arguments = report_arguments(argc, argv);
        if (!arguments)
            return fail(pdf_writer_protocol::CONVERSION_ERROR, WITHOUT_ARGUMENTS);
        const QString& input = (*arguments)[0];
        const QString& output = (*arguments)[1];
        target = (*arguments)[2];
        const HL7Parser parser;
        // The program that started the writer has read the message already and said what is wrong with its
        // file: memory that runs out here, beside the faces being made, is the report's.
        ReportLines lines = [&input] {
            try {
                return ReportLines(read_message_file(input));
            } catch (const OutOfMemoryError&) {
                throw std::bad_alloc();
            }
        }();
        // The type and version are the first MSH segment's, as the parser finds them.
        std::vector<SegmentRecord> msh;
        for (size_t i = 0; i < lines.size() && msh.empty(); ++i) {
            const QStringView line = lines.at(i);
            if (line.startsWith(u"MSH") && parser.segment_name(line) == u"MSH")
                msh.push_back(parser.parse_segment(line));
        }
        const std::optional<QString> type = parser.get_message_type(msh);
        const std::optional<QString> version = parser.get_version(msh);
        if (making.joinable())
            making.join();
        if (faces_failure)
            std::rethrow_exception(faces_failure);
        // Once the report is written the process ends: what the libraries hold goes with it.
        write_pdf_report(std::move(lines), type, version, output, target, std::move(faces), [] {
            std::fflush(stdout);
            ::_exit(pdf_writer_protocol::WRITTEN);
        });
        return pdf_writer_protocol::WRITTEN;
    } catch (const OutOfMemoryError& error) {
        return fail(pdf_writer_protocol::OUT_OF_MEMORY_ERROR, error.text());
    } catch (const std::bad_alloc&) {
        return pdf_writer_protocol::OUT_OF_MEMORY;
    } catch (const std::system_error& error) {
        // A thread that could not be had for want of memory or of threads.
        if (allocation_failed || error.code() == std::errc::resource_unavailable_try_again
            || error.code() == std::errc::not_enough_memory)
            return pdf_writer_protocol::OUT_OF_MEMORY;
        return fail(pdf_writer_protocol::CONVERSION_ERROR,
                    u"Cannot write the PDF report %1: %2"_s.arg(target, QString::fromLocal8Bit(error.what())));
    } catch (const ConversionError& error) {
        // The surface's "out of memory" among them, when an allocation was refused.
        if (allocation_failed)
            return pdf_writer_protocol::OUT_OF_MEMORY;
        return fail(pdf_writer_protocol::CONVERSION_ERROR, error.text());
    } catch (const std::exception& error) {
        if (allocation_failed)
            return pdf_writer_protocol::OUT_OF_MEMORY;
        return fail(pdf_writer_protocol::CONVERSION_ERROR,
                    u"Cannot write the PDF report %1: %2"_s.arg(target, QString::fromUtf8(error.what())));
    }
}

} // namespace

int main(int argc, char* argv[])
{
    watch_fatal_signals();
    share_heap_under_address_limit();
    const int code = write_report(argc, argv);
    // The libraries' caches are not given back one by one: the process ends here.
    std::fflush(stdout);
    return code;
}
