/*
 * Locates helper programs, words the signals that end them and adjusts their environment; the
 * functions share no state, and the environment must be set before the QProcess starts.
 */
#include "core/conversion/helper_programs.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <cstring>

using namespace Qt::StringLiterals;

// The fallback resolves the /proc/self/exe link and drops the last path part, so /opt/app/tool
// gives /opt/app.
QString helper_program_path(const char* name)
{
    // Without an application object (a fuzz target), the executable's own folder all the same.
    const QString folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                        : QFileInfo(u"/proc/self/exe"_s).canonicalFilePath().section(
                                                              u'/', 0, -2);
#ifdef Q_OS_WIN
    return folder + u'/' + QLatin1StringView(name) + u".exe"_s;
#else
    return folder + u'/' + QLatin1StringView(name);
#endif
}

QString signal_name(int signal)
{
    // A later strsignal call may overwrite this text, so it is copied into a QString at once.
    const char* name = ::strsignal(signal);
    return name ? u"signal %1, %2"_s.arg(signal).arg(QString::fromLocal8Bit(name).toLower()) : u"signal %1"_s.arg(signal);
}

void without_leak_checks(QProcess& helper)
{
    if constexpr (ADDRESS_SANITIZED) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString options = environment.value(u"ASAN_OPTIONS"_s);
        // Appended last because the later setting of an option wins: "detect_leaks=1" becomes
        // "detect_leaks=1:detect_leaks=0", and other inherited options stay in force.
        environment.insert(u"ASAN_OPTIONS"_s, options + (options.isEmpty() ? u""_s : u":"_s) + u"detect_leaks=0"_s);
        helper.setProcessEnvironment(environment);
    }
}
