#pragma once

#include "core/conversion/file_converter.h"

#include <QString>
#include <QThread>

// Runs one conversion of the converter tab off the GUI thread. It copies its inputs when created, owns its
// FileConverter, touches no widget and reports only through its signals: status, then progress(100), status
// and finished with the result; or error with the failure's text.
class ConversionWorker : public QThread
{
    Q_OBJECT

public:
    ConversionWorker(const QString& input_path, const QString& conversion_type, ConverterOptions options = {},
                     QObject* parent = nullptr);

    const QString input_path;
    const QString conversion_type;

signals:
    void progress(int value);
    void status(const QString& message);
    // What the result leaves out (cells of a workbook cut to what a cell holds), before finished.
    void warning(const QString& message);
    // Our own result signal; it hides QThread::finished(), which the tab uses to release the worker.
    void finished(const QString& content);
    void error(const QString& message);

protected:
    void run() override;

private:
    FileConverter converter;
    QString output_content; // read and written only on the worker thread

    QString _convert();
};
