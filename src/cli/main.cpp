// tolvane-cli: the engines of the workbench for scripts, without a window.
#include "cli/commands.h"

#include "core/conversion/conversion_types.h"
#include "core/conversion/conversion_error.h"
#include "core/message/parallel_work.h"
#include "core/message/text_file.h"
#include "version.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <optional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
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

// Usage goes below the one line of the failure, as it is.
int report_usage_failure(const QString& text)
{
    report_failure(text, EXIT_USAGE);
    write_stderr(usage().toUtf8());
    return EXIT_USAGE;
}

// The first argument whose bytes do not come back from their text unchanged (bytes that are not UTF-8):
// Qt reads such a name as another one, so a file would be read or written under a name it was not given.
// Its number and bytes (those outside ASCII as \xHH), or nothing.
std::optional<QString> unreadable_argument(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        if (QFile::encodeName(QFile::decodeName(bytes)) == bytes)
            continue;
        QString shown;
        for (const char c : bytes)
            shown += quint8(c) < 0x80 ? QString(QLatin1Char(c))
                                      : u"\\x"_s + QString::number(quint8(c), 16).toUpper().rightJustified(2, u'0');
        return u"argument %1, %2, is not valid UTF-8: no file can be named by it"_s.arg(i).arg(shown);
    }
    return std::nullopt;
}

int run_program(int argc, char* argv[])
{
    // No window is ever shown, so whatever asks Qt for a platform needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt warns on stderr when it has no runtime folder; scripts expect stderr to hold our lines only.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        provide_runtime_dir();
    // SIGTERM, SIGINT and SIGHUP during a save remove its temporary file before the process ends.
    remove_pending_files_on_termination();
    share_heap_under_address_limit();
    // No command needs a QGuiApplication: the PDF report is drawn by a program of its own (pdf_writer.h).
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"tolvane-cli"_s);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(TOLVANE_VERSION));

    if (const std::optional<QString> unreadable = unreadable_argument(argc, argv))
        return report_failure(*unreadable, EXIT_USAGE);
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
        return run_captured(run_convert, arguments, u"finish the conversion"_s);
    if (command == u"validate")
        return run_captured(run_validate, arguments, u"finish the validation"_s);
    if (command == u"diff")
        return run_captured(run_diff, arguments, u"compare the messages"_s);
    if (command == u"query")
        return run_captured(run_query, arguments, u"finish the query"_s);
    if (command == u"messages")
        return run_captured(run_messages, arguments, u"list the messages"_s);
    if (command == u"deidentify")
        return run_captured(run_deidentify, arguments, u"finish the de-identification"_s);
    return report_usage_failure(u"unknown command '%1'"_s.arg(command));
}

} // namespace

int main(int argc, char* argv[])
{
    // A command's failures are caught where it runs; memory that runs out before or after it (the start of
    // the libraries) is told in the same one line.
    try {
        return run_program(argc, argv);
    } catch (const std::exception& e) {
        return report_failure(failure_text(e, u"start"_s));
    }
}
