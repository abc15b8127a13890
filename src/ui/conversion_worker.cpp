/*
 * Runs the conversion on the worker thread and ends it with one signal, finished or error, after
 * the status, warning and progress signals sent on the way.
 */
#include "ui/conversion_worker.h"

#include "core/conversion/conversion_error.h"

using namespace Qt::StringLiterals;

ConversionWorker::ConversionWorker(const QString& path, const QString& identifier, ConverterOptions options,
                                   QObject* parent)
    : QThread(parent)
    , input_path(path)
    , conversion_type(identifier)
    , converter(options)
{
}

void ConversionWorker::run()
{
    // An exception leaving a thread's run() would end the whole program, so a failure is turned
    // into a signal here.
    try {
        emit finished(_convert());
    } catch (const std::exception& e) {
        emit error(failure_text(e));
    }
}

QString ConversionWorker::_convert()
{
    emit status(u"Starting conversion..."_s);
    // An import that yields no message throws with its sentence, so it takes the failure path.
    output_content = converter.convert_string(conversion_type, input_path);
    // The tab's finished handler words its closing status from the stored warning, so the warning
    // must go out before this method returns.
    if (conversion_type == u"hl7_to_excel") {
        const QString cut = converter.hl7_to_excel_warning(input_path);
        if (!cut.isEmpty())
            emit warning(cut);
    }
    emit progress(100);
    emit status(u"Conversion completed successfully!"_s);
    return output_content;
}
