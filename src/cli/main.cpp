// tolvane-cli: the engines of the workbench for scripts, without a window.
#include "cli/commands.h"

#include <QGuiApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

const QString USAGE = uR"(Usage:
  tolvane-cli convert <conversion> <input> [<output>]
  tolvane-cli validate [--version V] [--strict] [--syntax] <input>
  tolvane-cli diff [--columns | --html] <left> <right>
  tolvane-cli --help | --version

Conversions: hl7_to_excel, hl7_to_csv, hl7_to_json, hl7_to_xml, hl7_to_pdf,
             excel_to_hl7, csv_to_hl7, json_to_hl7, xml_to_hl7
Without <output>, convert prints the result to standard output.

Exit status: 0 success (valid, identical); 1 the operation failed or the result
reports problems; 2 bad usage or an input that cannot be read as text.
)"_s;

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
    const QByteArray bytes = (u"tolvane-cli: "_s + text + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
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
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(u"tolvane-cli"_s);
    QGuiApplication::setApplicationVersion(u"1.0.0"_s);

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty())
        return report_failure(u"no command given\n"_s + USAGE, EXIT_USAGE);
    const QString command = arguments.first();
    if (command == u"--help" || command == u"-h") {
        print_result(USAGE);
        return checked_output(EXIT_OK);
    }
    if (command == u"--version") {
        print_result(u"tolvane-cli 1.0.0\n"_s);
        return checked_output(EXIT_OK);
    }
    if (command == u"convert")
        return checked_output(run_convert(arguments));
    if (command == u"validate")
        return checked_output(run_validate(arguments));
    if (command == u"diff")
        return checked_output(run_diff(arguments));
    return report_failure(u"unknown command '%1'\n"_s.arg(command) + USAGE, EXIT_USAGE);
}
