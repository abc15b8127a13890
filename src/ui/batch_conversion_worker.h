#pragma once

#include "core/conversion/file_converter.h"

#include <QString>
#include <QStringList>
#include <QThread>

// The tab's option boxes as they stood when the run was confirmed.
struct BatchOptions
{
    bool overwrite_existing = false; // false: an existing output file is never replaced, it fails its input
    bool auto_detect_version = true; // shown for the user; no conversion depends on it
    bool verbose = false;            // shown for the user; the program writes no log
};

// One batch run: converts every input file into "{base}_converted{extension}" in the output folder and reports
// each file through its signals, in list order. The files are converted and written on a few helper threads,
// each with its own copy of the converter, while this thread puts each finished file in place and reports it
// in turn; so the folder changes in list order, exactly as if the files were converted one after another. It
// copies its inputs, owns its converter and touches no widget. A requested interruption stops the run after
// the file reported last: files written ahead of it are removed, never put in place.
class BatchConversionWorker : public QThread
{
    Q_OBJECT

public:
    BatchConversionWorker(const QStringList& input_files, const QString& output_dir, const QString& conversion_type,
                          const BatchOptions& options = {}, QObject* parent = nullptr);

    // The path the run writes for input_path.
    static QString output_path_for(const QString& input_path, const QString& output_dir,
                                   const QString& conversion_type);

signals:
    void progress(int value, const QString& status);
    void file_complete(const QString& file_path, bool success, const QString& message);
    // The run's own end, with its counts; QThread::finished() follows once the thread has returned.
    void finished(int completed, int failed);
    void error(const QString& error);

protected:
    void run() override;

private:
    const QStringList input_files;
    const QString output_dir;
    const QString conversion_type;
    const BatchOptions options;
    FileConverter converter;
    const int total_files;
    int completed = 0;
    int failed = 0;

    struct Task;

    int _percentage(int done) const;
    void _prepare(const FileConverter& lane_converter, Task& task) const;
    void _report(Task& task);
};
