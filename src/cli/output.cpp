// Where tolvane-cli's output goes: results to standard output, failures as one line on standard error, and
// what libraries print while a command runs held back unless the command succeeds.
#include "cli/output.h"

#include "core/conversion/conversion_error.h"

#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// A result that could not be written to standard output (a full disk, a closed pipe) is a failure, not a
// success with nothing printed.
int stdout_error = 0; // errno of the first failed write to standard output

// Libraries print lines of their own on stderr (the workbook writer on a full device, say). While a command
// runs, stderr goes to a memory file; our own lines go to the real stderr. A failure is then our one line
// alone; after a success, whatever the libraries said is passed on.
class StderrCapture
{
public:
    StderrCapture()
    {
#ifdef Q_OS_LINUX
        std::fflush(stderr);
        sink = ::memfd_create("tolvane-cli-stderr", MFD_CLOEXEC);
        if (sink < 0)
            return;
        real = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (real < 0 || ::dup2(sink, 2) < 0) {
            if (real >= 0)
                ::close(real);
            ::close(sink);
            sink = real = -1;
        }
#endif
    }
    ~StderrCapture() { finish(false); }

    // The descriptor our own lines go to.
    int descriptor() const { return real >= 0 ? real : 2; }

    void finish(bool pass_on)
    {
#ifdef Q_OS_LINUX
        if (sink < 0)
            return;
        std::fflush(stderr);
        ::dup2(real, 2);
        ::close(real);
        real = -1;
        if (pass_on) {
            char buffer[4096];
            ssize_t got;
            ::lseek(sink, 0, SEEK_SET);
            while ((got = ::read(sink, buffer, sizeof buffer)) > 0)
                write_all(2, buffer, size_t(got));
        }
        ::close(sink);
        sink = -1;
#else
        Q_UNUSED(pass_on);
#endif
    }

    static void write_all(int fd, const char* data, size_t size)
    {
#ifdef Q_OS_UNIX
        while (size > 0) {
            const ssize_t written = ::write(fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;
            data += written;
            size -= size_t(written);
        }
#else
        std::fwrite(data, 1, size, stderr);
#endif
    }

private:
    int sink = -1;
    int real = -1;
};

StderrCapture* capture = nullptr;

// Memory held back while a command runs, for taking down what it built when memory runs out: a JSON tree
// needs memory of its own to be taken down (the library moves its elements onto a list first), and a
// destructor refused it would end the program. The first allocation refused gives the block back: while a
// failure unwinds, the allocation is then tried again; otherwise the failure goes on, with room to unwind.
constexpr std::size_t FAILURE_RESERVE_BYTES = std::size_t(16) << 20;
std::atomic<void*> failure_reserve{nullptr};

void give_back_failure_reserve()
{
    void* block = failure_reserve.exchange(nullptr);
    std::free(block);
    if (!block || std::uncaught_exceptions() == 0)
        throw std::bad_alloc();
}
QString memory_action = u"finish the command"_s; // what the running command could not do without memory

// A failure is one line however odd the names in it: control characters (a line break in a file name)
// are shown as escapes.
QString escape_controls(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n')
            shown += u"\\n"_s;
        else if (u == u'\r')
            shown += u"\\r"_s;
        else if (u == u'\t')
            shown += u"\\t"_s;
        else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029)
            shown += (u < 0x100 ? u"\\x"_s : u"\\u"_s)
                + QString::number(uint(u), 16).toUpper().rightJustified(u < 0x100 ? 2 : 4, u'0');
        else
            shown += c;
    }
    return shown;
}

} // namespace

int checked_output(int status)
{
    errno = 0;
    if (std::fflush(stdout) != 0 && stdout_error == 0)
        stdout_error = errno;
    if (stdout_error == 0 && !std::ferror(stdout))
        return status;
    return report_failure(u"cannot write the result to standard output: %1"_s.arg(
                              QString::fromLocal8Bit(std::strerror(stdout_error != 0 ? stdout_error : EIO))),
                          EXIT_FAILED);
}

int report_exception(const std::exception& failure, int status)
{
    return report_failure(failure_text(failure, memory_action), out_of_memory(failure) ? EXIT_FAILED : status);
}

int run_captured(int (*command)(const QStringList&), const QStringList& arguments, const QString& action)
{
    StderrCapture scope;
    capture = &scope;
    memory_action = action;
    failure_reserve = std::malloc(FAILURE_RESERVE_BYTES); // address space only: never written
    const std::new_handler previous_handler = std::set_new_handler(give_back_failure_reserve);
    int status = EXIT_FAILED;
    try {
        status = command(arguments);
    } catch (const std::exception& e) {
        // What the command held is given back by now, so the line has memory to be written in.
        status = report_exception(e, EXIT_FAILED);
    }
    std::set_new_handler(previous_handler);
    std::free(failure_reserve.exchange(nullptr));
    capture = nullptr;
    scope.finish(status == EXIT_OK);
    return checked_output(status);
}

void write_stderr(const QByteArray& bytes)
{
#ifdef Q_OS_UNIX
    std::fflush(stderr);
    StderrCapture::write_all(capture ? capture->descriptor() : 2, bytes.constData(), size_t(bytes.size()));
#else
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
#endif
}

void print_result(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    errno = 0;
    if ((std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size())
         || std::fflush(stdout) != 0)
        && stdout_error == 0)
        stdout_error = errno != 0 ? errno : EIO;
}

int report_failure(const QString& text, int status)
{
    write_stderr((u"tolvane-cli: "_s + escape_controls(text) + u'\n').toUtf8());
    return status;
}

bool same_file(const QString& a, const QString& b)
{
    const QFileInfo left(a);
    const QFileInfo right(b);
    if (left.exists() && right.exists())
        return left.canonicalFilePath() == right.canonicalFilePath();
    return left.absoluteFilePath() == right.absoluteFilePath();
}
