/*
 * Lets the user gather files and an output folder, then converts them in one batch at a time on a
 * worker thread. The list controls change input_files and bring the visible list into line with
 * it, and a confirmed start passes the files, folder and options to a new worker. The worker's
 * signals update progress_value, status_text and results, which the refresh functions copy into
 * the widgets at a limited rate. The start and list buttons stay disabled from the confirmed start
 * until conversion_finished, and that disabled state is what keeps a second run or a drop out.
 */
#include "ui/batch_converter_tab.h"

#include "core/conversion/conversion_types.h"
#include "core/message/code_points.h"
#include "ui/batch_conversion_worker.h"
#include "ui/desktop_habits.h"
#include "ui/styles.h"
#include "ui/user_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString NO_FILES_TEXT = u"No files selected"_s;
const QString HL7_FILE_FILTER = u"HL7 Files (*.hl7 *.txt)"_s;
constexpr qsizetype RESULTS_LIMIT = 500; // code points
constexpr int REFRESH_MS = 40;

// Returns the widget with its own type, so that creating, naming and storing it fit in one
// expression.
template <typename T>
T* named(T* widget, const QString& name)
{
    widget->setObjectName(name);
    return widget;
}

} // namespace

BatchConverterTab::BatchConverterTab(QWidget* parent, UserDialogs* user_dialogs)
    : QWidget(parent)
    , dialogs(dialogs_or_default(user_dialogs))
{
    _setup_ui();
}

// Destroying a QThread that is still running aborts the program, so the worker has to end first.
// The interruption is noticed between two files, so wait() can block for the conversions under way
// and the final sync.
BatchConverterTab::~BatchConverterTab()
{
    if (worker) {
        worker->requestInterruption();
        worker->wait();
        // Its thread has ended, so it can go now; this also drops its pending deleteLater.
        delete worker.data();
    }
}

BatchConversionWorker* BatchConverterTab::current_worker() const
{
    return worker;
}

void BatchConverterTab::_setup_ui()
{
    auto* layout = new QVBoxLayout(this);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(u"Conversion:"_s));
    conversion_combo = named(new QComboBox, u"conversion_combo"_s);
    conversion_combo->addItems(conversion_labels());
    controls->addWidget(conversion_combo);
    controls->addStretch();
    add_files_btn = named(new QPushButton(u"📂 Add Files"_s), u"add_files_btn"_s);
    add_folder_btn = named(new QPushButton(u"📂 Add Folder"_s), u"add_folder_btn"_s);
    clear_files_btn = named(new QPushButton(u"🗑 Clear All"_s), u"clear_files_btn"_s);
    output_dir_btn = named(new QPushButton(u"📁 Select Output Directory"_s), u"output_dir_btn"_s);
    start_btn = named(new QPushButton(u"▶ Start Batch Conversion"_s), u"start_btn"_s);
    start_btn->setStyleSheet(u"background-color: #6C5CE7; padding: 10px 20px;"_s);
    for (QPushButton* button : {add_files_btn, add_folder_btn, clear_files_btn, output_dir_btn, start_btn})
        controls->addWidget(button);
    layout->addLayout(controls);
    set_shortcut(add_files_btn, QKeySequence::Open, u"Add files"_s);
    set_shortcut(add_folder_btn, Qt::CTRL | Qt::SHIFT | Qt::Key_O, u"Add the files of a folder"_s);
    set_shortcut(clear_files_btn, Qt::CTRL | Qt::Key_L, u"Clear the list"_s);
    set_shortcut(start_btn, Qt::CTRL | Qt::Key_Return, u"Start the batch conversion"_s);

    // The chosen folder is shown beside its button, which keeps its label.
    auto* output_row = new QHBoxLayout;
    output_row->addWidget(new QLabel(u"Output folder:"_s));
    output_dir_label = named(new QLabel(u"none chosen"_s), u"output_dir_label"_s);
    output_dir_label->setTextFormat(Qt::PlainText);
    output_dir_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    output_row->addWidget(output_dir_label, 1);
    layout->addLayout(output_row);

    auto* files_group = new QGroupBox(u"Files to Convert"_s);
    auto* files_layout = new QVBoxLayout(files_group);
    file_list = named(new QListWidget, u"file_list"_s);
    file_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A list view receives its drops on the viewport, the child widget that shows the rows, so the
    // handler is attached there and not to the list itself.
    accept_file_drops(file_list->viewport(), [this](const QStringList& paths) { _add_dropped(paths); });
    files_layout->addWidget(file_list);
    file_count_label = named(new QLabel(NO_FILES_TEXT), u"file_count_label"_s);
    files_layout->addWidget(file_count_label);
    layout->addWidget(files_group);

    auto* progress_group = new QGroupBox(u"Progress"_s);
    auto* progress_layout = new QVBoxLayout(progress_group);
    progress_bar = named(new QProgressBar, u"progress_bar"_s);
    progress_bar->setRange(0, 100);
    progress_layout->addWidget(progress_bar);
    status_label = named(new QLabel(u"Ready"_s), u"status_label"_s);
    status_label->setTextFormat(Qt::PlainText); // shows file names
    progress_layout->addWidget(status_label);
    results_text = named(new QLabel, u"results_text"_s);
    results_text->setTextFormat(Qt::PlainText); // shows file names, paths and error texts
    results_text->setWordWrap(true);
    progress_layout->addWidget(results_text);
    layout->addWidget(progress_group);
    // The stored values start out as what the widgets show. Without this the first start would
    // blank the status label, because start_batch_conversion resets progress_value but leaves
    // status_text alone before it calls _show_now.
    progress_value = progress_bar->value();
    status_text = status_label->text();
    refresh_timer = new QTimer(this);
    refresh_timer->setSingleShot(true);
    refresh_timer->setInterval(REFRESH_MS);
    connect(refresh_timer, &QTimer::timeout, this, [this] {
        // A single-shot timer is already inactive when its timeout arrives, so _show_soon draws at
        // once and starts it again. With nothing pending the timer rests until the next update.
        if (refresh_pending)
            _show_soon();
    });

    auto* options_group = new QGroupBox(u"Options"_s);
    auto* options_layout = new QHBoxLayout(options_group);
    auto_detect_check = named(new QCheckBox(u"Auto-detect HL7 version"_s), u"auto_detect_check"_s);
    auto_detect_check->setChecked(true);
    overwrite_check = named(new QCheckBox(u"Overwrite existing files"_s), u"overwrite_check"_s);
    verbose_check = named(new QCheckBox(u"Verbose logging"_s), u"verbose_check"_s);
    for (QCheckBox* box : {auto_detect_check, overwrite_check, verbose_check})
        options_layout->addWidget(box);
    layout->addWidget(options_group);

    connect(add_files_btn, &QPushButton::clicked, this, &BatchConverterTab::add_files);
    connect(add_folder_btn, &QPushButton::clicked, this, &BatchConverterTab::add_folder);
    connect(clear_files_btn, &QPushButton::clicked, this, &BatchConverterTab::clear_files);
    connect(output_dir_btn, &QPushButton::clicked, this, &BatchConverterTab::select_output_dir);
    connect(start_btn, &QPushButton::clicked, this, &BatchConverterTab::start_batch_conversion);
}

void BatchConverterTab::add_files()
{
    const QStringList chosen = dialogs->open_file_names(this, u"Select Files"_s, QString(), GENERAL_FILE_FILTER);
    if (chosen.isEmpty())
        return;
    input_files.append(chosen); // a path already listed is listed again
    update_file_list();
}

void BatchConverterTab::add_folder()
{
    const QString folder = dialogs->existing_directory(this, u"Select Folder"_s, QString());
    if (folder.isEmpty())
        return;
    const QStringList found = _files_in(folder);
    if (found.isEmpty()) {
        dialogs->information(this, u"Add Folder"_s, u"No files to convert in %1"_s.arg(QDir::toNativeSeparators(folder)));
        return;
    }
    input_files.append(found);
    update_file_list();
}

// Uses the conversion chosen at the time of the call; a later change of the conversion does not
// filter the list again.
QStringList BatchConverterTab::_files_in(const QString& folder) const
{
    // The files the chosen conversion reads: message files for an export, the import's own kind otherwise.
    const QString label = conversion_combo->currentText();
    const QString filter = is_file_only(label) ? open_filter_for_label(label) : HL7_FILE_FILTER;
    // A dialog filter may offer several kinds separated by ";;", and only the first counts here. A
    // later catch-all entry would otherwise bring in every file of the folder.
    const QString first = filter.section(u";;"_s, 0, 0);
    const qsizetype open = first.indexOf(u'(');
    // Takes what stands between the brackets: in "HL7 Files (*.hl7 *.txt)" they are at 10 and 22,
    // so 11 characters from 11 on give "*.hl7 *.txt", split into two patterns.
    const QStringList patterns = first.mid(open + 1, first.lastIndexOf(u')') - open - 1).split(u' ', Qt::SkipEmptyParts);
    QStringList paths;
    // Without the Subdirectories flag only files directly in the folder are found; those that
    // cannot be read are left out.
    QDirIterator files(folder, patterns, QDir::Files | QDir::Readable);
    while (files.hasNext())
        paths << files.next();
    // The iterator promises no order, and the order of the list is the order in which the worker
    // converts and reports.
    paths.sort(Qt::CaseInsensitive);
    return paths;
}

void BatchConverterTab::_add_dropped(const QStringList& paths)
{
    if (!add_files_btn->isEnabled()) // a run reads the list
        return;
    QStringList added;
    // A dropped folder is filtered by the chosen conversion, while a file dropped by itself is
    // taken whatever its extension.
    for (const QString& path : paths)
        added << (QFileInfo(path).isDir() ? _files_in(path) : QStringList{path});
    if (added.isEmpty())
        return;
    input_files.append(added);
    update_file_list();
}

// Rebuilds every row from input_files, so row and path keep the same index; any selection is lost.
void BatchConverterTab::update_file_list()
{
    file_list->clear();
    for (const QString& path : std::as_const(input_files)) {
        // Passing file_list as parent appends the item and gives the list ownership, so clear()
        // deletes it.
        auto* item = new QListWidgetItem(QFileInfo(path).fileName(), file_list);
        item->setToolTip(Qt::convertFromPlainText(path)); // a path that looks like HTML shows as it stands
    }
    file_count_label->setText(u"%1 file(s) selected"_s.arg(input_files.size()));
}

void BatchConverterTab::clear_files()
{
    input_files.clear();
    file_list->clear();
    file_count_label->setText(NO_FILES_TEXT);
}

void BatchConverterTab::select_output_dir()
{
    const QString folder = dialogs->existing_directory(this, u"Select Output Directory"_s, QString());
    if (folder.isEmpty())
        return;
    output_dir = folder;
    output_dir_label->setText(QDir::toNativeSeparators(folder));
    output_dir_label->setToolTip(Qt::convertFromPlainText(QDir::toNativeSeparators(folder)));
}

void BatchConverterTab::start_batch_conversion()
{
    if (!start_btn->isEnabled()) // a run is going: one at a time
        return;
    if (input_files.isEmpty()) {
        dialogs->warning(this, u"Error"_s, u"Please add files to convert."_s);
        return;
    }
    if (output_dir.isEmpty()) {
        dialogs->warning(this, u"Error"_s, u"Please select an output directory."_s);
        return;
    }
    if (!dialogs->question(this, u"Start Batch Conversion"_s,
                           u"Convert %1 file(s) to %2?"_s.arg(QString::number(input_files.size()), output_dir)))
        return;

    // Comes after the last question that can end the start early; from here on only
    // conversion_finished enables the buttons again.
    _set_running(true);
    progress_bar->setStyleSheet(QString()); // green only while the last run had no failures
    progress_value = 0;
    results.clear();
    run_had_error = false;
    _show_now();

    // The previous worker has reported its end; at most its thread is still returning from run().
    if (worker)
        worker->wait();
    const BatchOptions options{
        .overwrite_existing = overwrite_check->isChecked(),
        .auto_detect_version = auto_detect_check->isChecked(),
        .verbose = verbose_check->isChecked(),
    };
    const QString identifier = identifier_for_label(conversion_combo->currentText()).value_or(QString());
    // The worker has no parent: it is deleted after its thread ends, or by this tab's destructor
    // if that comes first.
    worker = new BatchConversionWorker(input_files, output_dir, identifier, options);
    // The signals are emitted on the worker's thread while this tab lives on another, so Qt queues
    // them and the slots may touch widgets. Connecting before start() means no signal is missed.
    connect(worker, &BatchConversionWorker::progress, this, &BatchConverterTab::update_progress);
    connect(worker, &BatchConversionWorker::file_complete, this, &BatchConverterTab::file_completed);
    connect(worker, &BatchConversionWorker::finished, this, &BatchConverterTab::conversion_finished);
    connect(worker, &BatchConversionWorker::error, this, &BatchConverterTab::conversion_error);
    // Deleting on the run's own finished signal instead could destroy the object while its thread
    // is still returning from run().
    connect(worker, &QThread::finished, worker, &QObject::deleteLater); // the thread's own end
    worker->start();
}

// output_dir_btn is left out: the worker has its own copy of the folder, so a new choice applies
// to the next run. The states of start_btn and add_files_btn also serve as guards in
// start_batch_conversion and _add_dropped.
void BatchConverterTab::_set_running(bool running)
{
    for (QPushButton* button : {start_btn, add_files_btn, add_folder_btn, clear_files_btn})
        button->setEnabled(!running);
}

void BatchConverterTab::update_progress(int value, const QString& status)
{
    progress_value = value;
    status_text = status;
    _show_soon();
}

// The message is the output path after a success and the description of the failure otherwise.
void BatchConverterTab::file_completed(const QString& file_path, bool success, const QString& message)
{
    const QString line = u"\n%1 %2: %3"_s.arg(success ? u"✅"_s : u"❌"_s, QFileInfo(file_path).fileName(), message);
    results += line;
    // Keeps only the newest text, so a long run cannot grow the label without end; the cut may
    // fall inside a line.
    results = results.right(code_point_suffix(results, RESULTS_LIMIT));
    _show_soon();
}

void BatchConverterTab::conversion_error(const QString& error)
{
    // Replaces the lines gathered so far; those of later files are added below the error.
    results = u"❌ Error: "_s + error;
    run_had_error = true;
    _show_soon();
}

void BatchConverterTab::conversion_finished(int completed, int failed)
{
    _set_running(false);
    status_text = u"Conversion complete: %1 succeeded, %2 failed"_s.arg(completed).arg(failed);
    // Draws without waiting for the timer. If that is still running, its timeout finds nothing
    // pending and does nothing.
    _show_now();
    // The error flag matters beside the count: when the sync at the end of a run fails, the worker
    // reports an error yet may still send 3 completed and 0 failed, and the bar must not turn
    // green then.
    if (completed > 0 && failed == 0 && !run_had_error)
        progress_bar->setStyleSheet(SUCCESS_CHUNK_STYLE);
    dialogs->information(this, u"Batch Conversion Complete"_s,
                         u"Conversion complete!\n\n%1 file(s) converted successfully\n%2 file(s) failed"_s
                             .arg(completed)
                             .arg(failed));
}

// At once when nothing was shown in the last REFRESH_MS, otherwise when that time is up.
void BatchConverterTab::_show_soon()
{
    // With updates at 0, 10 and 25 ms, the first is drawn at once and the others only set
    // refresh_pending. The timeout at 40 ms draws once, with the values of the last, and the next
    // draw through here waits until about 80 ms.
    if (refresh_timer->isActive()) {
        refresh_pending = true;
        return;
    }
    _show_now();
    refresh_timer->start();
}

// Leaves the timer alone, so the start and end of a run can draw at any moment. Clearing the flag
// is right because everything stored so far is shown here.
void BatchConverterTab::_show_now()
{
    refresh_pending = false;
    progress_bar->setValue(progress_value);
    status_label->setText(status_text);
    results_text->setText(results);
}
