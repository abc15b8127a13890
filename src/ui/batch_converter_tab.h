#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class BatchConversionWorker;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;
class UserDialogs;

// The fifth tab: one conversion over a list of files into an output folder, run in the background by a
// BatchConversionWorker, with progress, a line per file and a closing summary.
class BatchConverterTab : public QWidget
{
    Q_OBJECT

public:
    explicit BatchConverterTab(QWidget* parent = nullptr, UserDialogs* dialogs = nullptr);
    // A run still going is asked to stop after its current file and waited for.
    ~BatchConverterTab() override;

    // The worker of the most recent run while it exists, else null.
    BatchConversionWorker* current_worker() const;

public slots:
    void add_files();
    void add_folder();
    void update_file_list();
    void clear_files();
    void select_output_dir();
    void start_batch_conversion();

    void update_progress(int value, const QString& status);
    void file_completed(const QString& file_path, bool success, const QString& message);
    void conversion_finished(int completed, int failed);
    void conversion_error(const QString& error);

private:
    UserDialogs* dialogs;
    QStringList input_files;
    QString output_dir;
    QPointer<BatchConversionWorker> worker;

    // What the progress widgets show. The worker reports thousands of files a second; the handlers only keep
    // these, and the widgets take them up at most every REFRESH_MS, so a run never keeps the GUI thread busy.
    int progress_value;
    QString status_text;
    QString results;
    QTimer* refresh_timer;
    bool refresh_pending = false;
    bool run_had_error = false; // the worker reported an error of its own during the run

    QComboBox* conversion_combo;
    QPushButton* add_files_btn;
    QPushButton* add_folder_btn;
    QPushButton* clear_files_btn;
    QPushButton* output_dir_btn;
    QLabel* output_dir_label;
    QPushButton* start_btn;
    QListWidget* file_list;
    QLabel* file_count_label;
    QProgressBar* progress_bar;
    QLabel* status_label;
    QLabel* results_text;
    QCheckBox* auto_detect_check;
    QCheckBox* overwrite_check;
    QCheckBox* verbose_check;

    void _setup_ui();
    QStringList _files_in(const QString& folder) const;
    void _add_dropped(const QStringList& paths);
    void _set_running(bool running);
    void _show_soon();
    void _show_now();
};
