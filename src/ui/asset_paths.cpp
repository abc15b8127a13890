/*
 * Returns the first candidate path that names an existing file, trying assets before the installed
 * folder.
 */
#include "ui/asset_paths.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

#ifndef TOLVANE_INSTALLED_ASSETS
// A build may define another folder; a relative one starts from the executable's folder.
#define TOLVANE_INSTALLED_ASSETS "../share/tolvane"
#endif

QString asset_path(const QString& executable_folder, const QString& name)
{
    const QDir executable(executable_folder);
    for (const QString& folder : {u"assets"_s, QStringLiteral(TOLVANE_INSTALLED_ASSETS)}) {
        const QString path = QDir::cleanPath(executable.filePath(folder + u'/' + name));
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}
