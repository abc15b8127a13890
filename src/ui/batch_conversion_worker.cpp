#include "ui/batch_conversion_worker.h"

#include "core/conversion/conversion_error.h"
#include "core/conversion/conversion_types.h"
#include "core/message/text_file.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

// The file's name without its last extension. Leading dots do not start an extension, so ".hl7" stays whole.
QString base_name(const QString& file_name)
{
    const qsizetype dot = file_name.lastIndexOf(u'.');
    qsizetype first_other = 0;
    while (first_other < file_name.size() && file_name.at(first_other) == u'.')
        ++first_other;
    return dot > first_other ? file_name.left(dot) : file_name;
}

} // namespace

BatchConversionWorker::BatchConversionWorker(const QStringList& files, const QString& folder,
                                             const QString& identifier, const BatchOptions& batch_options,
                                             QObject* parent)
    : QThread(parent)
    , input_files(files)
    , output_dir(folder)
    , conversion_type(identifier)
    , options(batch_options)
    , total_files(int(files.size()))
{
}

QString BatchConversionWorker::output_path_for(const QString& input_path, const QString& output_dir,
                                               const QString& conversion_type)
{
    const QString name = base_name(QFileInfo(input_path).fileName()) + u"_converted"_s
        + extension_for_identifier(conversion_type);
    return QDir::toNativeSeparators(QDir(output_dir).filePath(name));
}

int BatchConversionWorker::_percentage(int done) const
{
    return int(double(done) / double(total_files) * 100.0);
}

void BatchConversionWorker::run()
{
    for (const QString& input_path : input_files) {
        if (isInterruptionRequested())
            break;
        _convert_one(input_path);
    }
    // Each file was renamed into place without a sync of its own: one sync for the whole run.
    sync_file_system(output_dir);
    emit finished(completed, failed);
}

void BatchConversionWorker::_convert_one(const QString& input_path)
{
    const QString name = QFileInfo(input_path).fileName();
    const QString status = u"Processed: %1"_s.arg(name);
    const QString output_path = output_path_for(input_path, output_dir, conversion_type);
    // The rename refuses an existing target unless the user asked to overwrite, so neither a file of an
    // earlier run nor one written moments ago for another input of the same base name is lost.
    const WriteOptions write{.sync = false, .replace_existing = options.overwrite_existing};
    try {
        converter.convert_file(conversion_type, input_path, output_path, write);
        ++completed;
        emit progress(_percentage(completed), status);
        emit file_complete(input_path, true, output_path);
    } catch (const std::exception& e) {
        const QString description = failure_text(e);
        ++failed;
        emit file_complete(input_path, false, description);
        emit error(u"Failed to convert %1: %2"_s.arg(input_path, description));
    }
    emit progress(_percentage(completed + failed), status);
}
