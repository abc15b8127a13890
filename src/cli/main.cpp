// tolvane-cli: the engines of the workbench for scripts, without a window.
#include "cli/commands.h"

#include "core/conversion/conversion_types.h"
#include "core/message/text_file.h"
#include "version.h"

#include <QGuiApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype USAGE_WIDTH = 80; // the most columns of a line of the usage text

// "Conversions: " and the catalogue's identifiers in its order, filled into lines of USAGE_WIDTH columns.
QString conversions_text()
{
    const QString lead = u"Conversions: "_s;
    QString text = lead;
    qsizetype line_start = 0;
    const std::span<const ConversionType> conversions = conversion_types();
    for (size_t i = 0; i < conversions.size(); ++i) {
        const QString item = conversions[i].identifier + (i + 1 < conversions.size() ? u","_s : QString());
        if (i > 0 && text.size() - line_start + 1 + item.size() > USAGE_WIDTH) {
            text += u'\n';
            line_start = text.size();
            text += QString(lead.size(), u' ');
        } else if (i > 0) {
            text += u' ';
        }
        text += item;
    }
    return text + u'\n';
}

QString usage()
{
    return uR"(Usage:
  tolvane-cli convert <conversion> <input> [<output>]
  tolvane-cli validate [--version V] [--strict] [--syntax] <input>
  tolvane-cli validate --each [--version V] [--strict] [--syntax] <input>
  tolvane-cli diff [--columns | --html] <left> <right>
  tolvane-cli diff --aligned [--ignore PATH,...] [--exact] [--key PATH] <left> <right>
  tolvane-cli query <path> <input>...
  tolvane-cli messages <input>
  tolvane-cli deidentify [--key-file F] <input> <output>
  tolvane-cli deidentify [--key-file F] --output-dir D <input>...
  tolvane-cli --help | --version

)"_s + conversions_text()
        + uR"(Without <output>, convert prints the result to standard output.
validate --each validates each message of a file of many on its own.
query prints every element at <path> (such as PID-3.1, OBX[2]-5, PID-3[2].1) in
every message as JSON Lines; messages prints one JSON line per message.

Exit status: 0 success (valid, identical, found); 1 the operation failed or the
result reports problems (or query found nothing); 2 bad usage or an input that
cannot be read as text.
)"_s;
}

// The same private folder that Qt itself would fall back to, made quietly.
void provide_runtime_dir()
{
#ifdef Q_OS_UNIX
    const QByteArray path = "/tmp/runtime-" + QByteArray::number(::getuid());
    struct stat info;
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return;
    if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()
        && (info.st_mode & 0077) == 0)
        qputenv("XDG_RUNTIME_DIR", path);
#endif
}

// A result that could not be written to standard output (a full disk, a closed pipe) is a failure, not a
// success with nothing printed.
int stdout_error = 0; // errno of the first failed write to standard output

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

int run_captured(int (*command)(const QStringList&), const QStringList& arguments)
{
    StderrCapture scope;
    capture = &scope;
    const int status = command(arguments);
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

// Usage goes below the one line of the failure, as it is.
int report_usage_failure(const QString& text)
{
    report_failure(text, EXIT_USAGE);
    write_stderr(usage().toUtf8());
    return EXIT_USAGE;
}

// Whether the command line asks for the PDF export, the one thing that lays out text.
bool needs_gui(int argc, char* argv[])
{
    if (argc < 2 || std::strcmp(argv[1], "convert") != 0)
        return false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "hl7_to_pdf") == 0)
            return true;
    }
    return false;
}

} // namespace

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

int main(int argc, char* argv[])
{
    // The PDF layout needs a QGuiApplication; no window is ever shown, so no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt warns on stderr when it has no runtime folder; scripts expect stderr to hold our lines only.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        provide_runtime_dir();
    // SIGTERM, SIGINT and SIGHUP during a save remove its temporary file before the process ends.
    remove_pending_files_on_termination();
    // Only the PDF export needs a QGuiApplication, whose start (fonts included) costs every other command
    // more than its own work on a small file.
    const std::unique_ptr<QCoreApplication> app(needs_gui(argc, argv) ? new QGuiApplication(argc, argv)
                                                                      : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(u"tolvane-cli"_s);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(TOLVANE_VERSION));

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty())
        return report_usage_failure(u"no command given"_s);
    const QString command = arguments.first();
    if (command == u"--help" || command == u"-h") {
        print_result(usage());
        return checked_output(EXIT_OK);
    }
    if (command == u"--version") {
        print_result(u"tolvane-cli %1\n"_s.arg(QLatin1StringView(TOLVANE_VERSION)));
        return checked_output(EXIT_OK);
    }
    if (command == u"convert")
        return run_captured(run_convert, arguments);
    if (command == u"validate")
        return run_captured(run_validate, arguments);
    if (command == u"diff")
        return run_captured(run_diff, arguments);
    if (command == u"query")
        return run_captured(run_query, arguments);
    if (command == u"messages")
        return run_captured(run_messages, arguments);
    if (command == u"deidentify")
        return run_captured(run_deidentify, arguments);
    return report_usage_failure(u"unknown command '%1'"_s.arg(command));
}
