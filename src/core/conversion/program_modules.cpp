#include "core/conversion/program_modules.h"

#include "core/conversion/conversion_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

using namespace Qt::StringLiterals;

#ifndef TOLVANE_INSTALLED_MODULES
#define TOLVANE_INSTALLED_MODULES "../lib/tolvane"
#endif

namespace {

QString program_folder()
{
    // Without an application object (a fuzz target), the executable's own folder all the same.
    return QCoreApplication::instance()
        ? QCoreApplication::applicationDirPath()
        : QFileInfo(u"/proc/self/exe"_s).canonicalFilePath().section(u'/', 0, -2);
}

} // namespace

QFunctionPointer module_function(const char* file, const char* entry, const QString& failure)
{
    const auto fail = [&](const QString& reason) {
        return ConversionError(u"%1: its module could not be loaded: %2"_s.arg(failure, reason));
    };
    const QString name = QLatin1StringView(file);
    const QString beside = program_folder();
    const QString installed = QDir::cleanPath(beside + u'/' + QLatin1StringView(TOLVANE_INSTALLED_MODULES));
    for (const QString& folder : {beside, installed}) {
        const QString path = folder + u'/' + name;
        if (!QFileInfo::exists(path))
            continue;
        // Kept for the rest of the process, also past the application object: the libraries a module brings
        // (fontconfig, glib) are not made to be unloaded. Loading a loaded module again only finds it.
        QLibrary library(path);
        library.setLoadHints(QLibrary::PreventUnloadHint);
        if (library.load()) {
            if (const QFunctionPointer function = library.resolve(entry))
                return function;
        }
        throw fail(library.errorString());
    }
    throw fail(u"there is no %1 in %2 nor in %3"_s.arg(name, QDir::toNativeSeparators(beside),
                                                        QDir::toNativeSeparators(installed)));
}
