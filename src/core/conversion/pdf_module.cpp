#include "core/conversion/pdf_module.h"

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

struct LoadedWriter
{
    PdfReportWriter writer = nullptr;
    QString error;
};

LoadedWriter load_writer()
{
    const auto failure = [](const QString& reason) {
        return LoadedWriter{nullptr, u"Cannot write the PDF report: its module could not be loaded: %1"_s.arg(reason)};
    };
    const QString file = QLatin1StringView(PDF_MODULE_FILE);
    const QString beside = program_folder();
    const QString installed = QDir::cleanPath(beside + u'/' + QLatin1StringView(TOLVANE_INSTALLED_MODULES));
    for (const QString& folder : {beside, installed}) {
        const QString path = folder + u'/' + file;
        if (!QFileInfo::exists(path))
            continue;
        // Kept for the rest of the process, also past the application object: the libraries it brings
        // (fontconfig, glib) are not made to be unloaded.
        QLibrary library(path);
        library.setLoadHints(QLibrary::PreventUnloadHint);
        if (library.load()) {
            if (const QFunctionPointer entry = library.resolve(PDF_MODULE_ENTRY))
                return {reinterpret_cast<PdfReportWriter>(entry), {}};
        }
        return failure(library.errorString());
    }
    return failure(u"there is no %1 in %2 nor in %3"_s.arg(file, QDir::toNativeSeparators(beside),
                                                             QDir::toNativeSeparators(installed)));
}

} // namespace

PdfReportWriter pdf_report_writer()
{
    static const LoadedWriter loaded = load_writer();
    if (!loaded.writer)
        throw ConversionError(loaded.error);
    return loaded.writer;
}
