#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QTextBlock>
#include <QWidget>

#include <functional>
#include <memory>

class ConversionWorker;
class HL7SyntaxHighlighter;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTemporaryFile;
class QTextDocument;
class QTextEdit;
class QTimer;
class UserDialogs;

// The first tab: converts a pasted message or an opened file by one of the nine conversions on a background
// worker, shows the result and saves it under a proposed name.
class ConverterTab : public QWidget
{
    Q_OBJECT

public:
    explicit ConverterTab(QWidget* parent = nullptr, UserDialogs* dialogs = nullptr);
    ~ConverterTab() override;

    QString generate_filename(const QString& label, const QString& extension) const;

    // The local date and time of the proposed names' stamp; tests fix it.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    // True while a long result is still being put into the output pane, slice by slice.
    bool output_pending() const;
    // True while an opened file's text is still being put into the input editor.
    bool input_pending() const;

    QString input_file;
    QString input_file_display_name;
    QString converted_content;
    QString conversion_warning; // from the running worker, shown with its result
    QPointer<ConversionWorker> worker;
    HL7SyntaxHighlighter* highlighter = nullptr; // on the editor's document; each loaded file brings its own

    QComboBox* conversion_combo = nullptr;
    QPushButton* input_btn = nullptr;
    QPushButton* convert_btn = nullptr;
    QPushButton* save_btn = nullptr;
    QLabel* file_info_label = nullptr;
    QTextEdit* input_text = nullptr;
    QPlainTextEdit* output_text = nullptr;
    QLabel* status_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QCheckBox* auto_detect_check = nullptr;
    QCheckBox* pretty_print_check = nullptr;

public slots:
    void on_conversion_type_changed(const QString& label);
    void select_input_file();
    void start_conversion();
    void save_output();
    void update_progress(int value);
    void update_status(const QString& message);
    void on_conversion_finished(const QString& content);
    void on_conversion_error(const QString& error);

private:
    UserDialogs* dialogs;

    // The tab's own files for pasted text, private to the user. Each is removed when the last of these
    // holders lets go: the file that is input_file, the input of the running conversion, the input of the
    // result shown (an Excel or PDF save reads it again).
    std::shared_ptr<QTemporaryFile> input_temp;
    std::shared_ptr<QTemporaryFile> running_temp;
    std::shared_ptr<QTemporaryFile> result_temp;
    QString result_input_path; // the input of the conversion whose result is shown

    // The text the opened file put into the editor: when the editor shows other text at Convert, that text
    // is converted, as pasted text is, and the file label says so.
    QString opened_text;
    // Each opened file and each choice of conversion is a new input; a result that was started for an
    // earlier one is not shown beside it.
    int input_generation = 0;
    int worker_generation = 0;

    // A long result goes into the output pane in slices from the event loop, so the window stays live.
    QTimer* fill_timer = nullptr;
    QString fill_content;
    qsizetype fill_position = 0;

    // An opened file's text, put into a document of its own turn by turn before the editor shows it.
    QTimer* load_timer = nullptr;
    QTextDocument* pending_document = nullptr;
    HL7SyntaxHighlighter* pending_highlighter = nullptr;
    QString load_text;
    qsizetype load_position = 0;
    QTextBlock load_block;

    void setup_ui();
    void _open_input_file(const QString& path);
    void _start_load(const QString& text);
    bool _load_step();
    void _finish_load();
    void _cancel_load();
    QString _editor_text() const;
    bool _opened_file_edited() const;
    void _new_input();
    bool _is_stale() const;
    std::shared_ptr<QTemporaryFile> _write_temp_file(const QString& text, QString& error) const;
    void _show_output(const QString& content);
    void _fill_output_slice();
    void _clear_output();
    void _release_result();
};
