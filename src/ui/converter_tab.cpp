#include "ui/converter_tab.h"

#include "core/conversion/conversion_error.h"
#include "core/conversion/conversion_types.h"
#include "core/conversion/file_converter.h"
#include "core/message/hl7_parser.h"
#include "core/message/text_file.h"
#include "ui/conversion_worker.h"
#include "ui/deidentify_action.h"
#include "ui/desktop_habits.h"
#include "ui/field_inspection.h"
#include "ui/hl7_syntax_highlighter.h"
#include "ui/large_text_layout.h"
#include "ui/message_input.h"
#include "ui/styles.h"
#include "ui/text_fit.h"
#include "ui/user_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString READY_STATUS = u"Ready - Paste HL7 message or load file"_s;
const QString INPUT_PLACEHOLDER = u"Paste HL7 message or click 'Open File' to load..."_s;
const QString ERROR_TITLE = u"Error"_s;
// A long result goes into the output pane in pieces, as many as fit in one turn's budget of the event loop.
constexpr qsizetype OUTPUT_PIECE = 64 * 1024;
constexpr qint64 OUTPUT_TURN_MS = 40;
// Likewise for a file put into the input editor.
constexpr qsizetype LOAD_PIECE = 64 * 1024;
constexpr qint64 LOAD_TURN_MS = 40;

// Where a piece of text that starts at from and may run to limit should end: after its last line feed when
// that is in its second half, else at limit moved back so as to split neither a surrogate pair nor CR LF.
qsizetype piece_end(const QString& text, qsizetype from, qsizetype limit)
{
    if (limit >= text.size())
        return text.size();
    const qsizetype line_end = text.lastIndexOf(u'\n', limit - 1);
    if (line_end >= from + (limit - from) / 2)
        return line_end + 1;
    qsizetype end = limit;
    while (end > from + 1 && (text.at(end).isLowSurrogate() || (text.at(end) == u'\n' && text.at(end - 1) == u'\r')))
        --end;
    return end;
}

} // namespace

ConverterTab::ConverterTab(QWidget* parent, UserDialogs* user_dialogs)
    : QWidget(parent)
    , dialogs(dialogs_or_default(user_dialogs))
{
    setup_ui();
    connect(conversion_combo, &QComboBox::currentTextChanged, this, &ConverterTab::on_conversion_type_changed);
    on_conversion_type_changed(conversion_combo->currentText());
}

ConverterTab::~ConverterTab()
{
    // A conversion cannot be cut short inside the converter; wait for it so that neither the thread nor the
    // temporary file it reads is destroyed under it.
    if (worker) {
        worker->requestInterruption();
        worker->wait();
        delete worker.data();
    }
}

void ConverterTab::setup_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    controls->addWidget(new QLabel(u"Conversion:"_s));
    conversion_combo = new QComboBox;
    conversion_combo->setObjectName(u"conversion_combo"_s);
    conversion_combo->setMaximumWidth(150);
    conversion_combo->addItems(conversion_labels());
    conversion_combo->setStyleSheet(CONVERTER_COMBO_STYLE);
    controls->addWidget(conversion_combo);
    controls->addStretch();
    input_btn = new QPushButton(u"📂 Open File"_s);
    input_btn->setObjectName(u"input_btn"_s);
    input_btn->setMaximumWidth(120);
    input_btn->setStyleSheet(u"text-align: left; padding: 4px 8px;"_s);
    connect(input_btn, &QPushButton::clicked, this, &ConverterTab::select_input_file);
    controls->addWidget(input_btn);
    convert_btn = new QPushButton(u"🔄 Convert"_s);
    convert_btn->setObjectName(u"convert_btn"_s);
    convert_btn->setMaximumWidth(120);
    convert_btn->setStyleSheet(u"background-color: #6C5CE7; padding: 6px 15px; font-weight: bold;"_s);
    connect(convert_btn, &QPushButton::clicked, this, &ConverterTab::start_conversion);
    controls->addWidget(convert_btn);
    save_btn = new QPushButton(u"💾 Save Output"_s);
    save_btn->setObjectName(u"save_btn"_s);
    save_btn->setMaximumWidth(120);
    save_btn->setEnabled(false);
    save_btn->setStyleSheet(SAVE_BUTTON_STYLE);
    connect(save_btn, &QPushButton::clicked, this, &ConverterTab::save_output);
    controls->addWidget(save_btn);
    for (QWidget* control : {static_cast<QWidget*>(conversion_combo), static_cast<QWidget*>(input_btn),
                             static_cast<QWidget*>(convert_btn), static_cast<QWidget*>(save_btn)})
        keep_text_whole(control);
    set_shortcut(input_btn, QKeySequence::Open, u"Open a file"_s);
    set_shortcut(convert_btn, Qt::CTRL | Qt::Key_Return, u"Convert"_s);
    set_shortcut(save_btn, QKeySequence::Save, u"Save the output"_s);
    layout->addLayout(controls);

    auto* splitter = new QSplitter(Qt::Horizontal);

    auto* input_panel = new QWidget;
    auto* input_layout = new QVBoxLayout(input_panel);
    input_layout->setContentsMargins(0, 0, 0, 0);
    input_layout->setSpacing(3);
    auto* input_title = new QLabel(u"📄 Input"_s);
    input_title->setStyleSheet(PANEL_TITLE_STYLE);
    input_layout->addWidget(input_title);
    file_info_label = new QLabel;
    file_info_label->setObjectName(u"file_info_label"_s);
    file_info_label->setTextFormat(Qt::PlainText);
    file_info_label->setStyleSheet(u"color: #6C5CE7; font-size: 9pt; padding: 2px 5px;"_s);
    file_info_label->hide();
    input_layout->addWidget(file_info_label);
    input_text = new QTextEdit;
    input_text->setObjectName(u"input_text"_s);
    FieldInspection::attach(input_text);
    add_deidentify_action(input_text);
    input_text->setPlaceholderText(INPUT_PLACEHOLDER);
    use_message_font(input_text, 9);
    input_text->setAcceptRichText(false);
    highlighter = new HL7SyntaxHighlighter(input_text->document());
    input_layout->addWidget(input_text);
    // A dropped file opens as if chosen with Open File; on the panel too, for while the editor is disabled.
    const auto open_dropped = [this](const QStringList& paths) { _open_input_file(paths.first()); };
    accept_file_drops(input_text->viewport(), open_dropped);
    accept_file_drops(input_panel, open_dropped);
    splitter->addWidget(input_panel);

    auto* output_panel = new QWidget;
    auto* output_layout = new QVBoxLayout(output_panel);
    output_layout->setContentsMargins(0, 0, 0, 0);
    output_layout->setSpacing(3);
    auto* output_title = new QLabel(u"📋 Output"_s);
    output_title->setStyleSheet(PANEL_TITLE_STYLE);
    output_layout->addWidget(output_title);
    // A plain-text pane: it lays out only what is shown, so a result of tens of megabytes stays usable.
    output_text = new QPlainTextEdit;
    output_text->setObjectName(u"output_text"_s);
    output_text->setReadOnly(true);
    use_message_font(output_text, 9);
    output_text->setUndoRedoEnabled(false);
    output_layout->addWidget(output_text);
    splitter->addWidget(output_panel);
    splitter->setSizes({600, 600});
    layout->addWidget(splitter, 1);

    auto* status_row = new QHBoxLayout;
    status_row->setSpacing(8);
    status_label = new QLabel(u"Ready"_s);
    status_label->setObjectName(u"status_label"_s);
    status_label->setTextFormat(Qt::PlainText);
    status_label->setStyleSheet(u"font-size: 9pt;"_s);
    status_row->addWidget(status_label);
    status_row->addStretch();
    progress_bar = new QProgressBar;
    progress_bar->setObjectName(u"progress_bar"_s);
    progress_bar->setMaximumWidth(150);
    progress_bar->setMaximumHeight(15);
    progress_bar->hide();
    status_row->addWidget(progress_bar);
    layout->addLayout(status_row);

    auto* options = new QGroupBox(u"Options"_s);
    options->setMaximumHeight(45);
    options->setStyleSheet(u"QGroupBox { font-size: 9pt; padding-top: 5px; }"_s);
    auto* options_row = new QHBoxLayout(options);
    options_row->setSpacing(15);
    auto_detect_check = new QCheckBox(u"Auto-detect version"_s);
    auto_detect_check->setObjectName(u"auto_detect_check"_s);
    auto_detect_check->setChecked(true);
    options_row->addWidget(auto_detect_check);
    pretty_print_check = new QCheckBox(u"Pretty print"_s);
    pretty_print_check->setObjectName(u"pretty_print_check"_s);
    pretty_print_check->setChecked(true);
    options_row->addWidget(pretty_print_check);
    options_row->addStretch();
    keep_text_whole(options); // tall enough for the check boxes' 18 px indicators
    layout->addWidget(options);

    load_timer = new QTimer(this);
    load_timer->setInterval(0);
    connect(load_timer, &QTimer::timeout, this, [this] { _load_step(); });

    fill_timer = new QTimer(this);
    fill_timer->setInterval(0);
    connect(fill_timer, &QTimer::timeout, this, &ConverterTab::_fill_output_slice);
}

bool ConverterTab::output_pending() const
{
    return fill_timer->isActive();
}

bool ConverterTab::input_pending() const
{
    return pending_document != nullptr;
}

void ConverterTab::on_conversion_type_changed(const QString& label)
{
    _cancel_load();
    _new_input();
    if (is_file_only(label)) {
        input_text->setEnabled(false);
        input_text->setReadOnly(true);
        input_text->clear();
        input_text->setPlainText(u"📂 FILE UPLOAD REQUIRED\n\nWhen %1 is selected, pasting is disabled.\n"
                                 "You must click the 'Open File' button to choose a file."_s.arg(label));
        input_text->setStyleSheet(FILE_ONLY_NOTICE_STYLE);
        input_text->setAlignment(Qt::AlignCenter);
        file_info_label->hide();
    } else {
        input_text->setEnabled(true);
        input_text->setReadOnly(false);
        input_text->setPlaceholderText(INPUT_PLACEHOLDER);
        input_text->setStyleSheet(MESSAGE_EDITOR_STYLE);
        input_text->setAlignment(Qt::AlignLeft);
        input_file.clear();
        input_file_display_name.clear();
        input_temp.reset();
        opened_text.clear();
        file_info_label->hide();
        file_info_label->clear();
        input_text->clear();
        input_text->setPlaceholderText(INPUT_PLACEHOLDER);
        status_label->setText(READY_STATUS);
    }
    converted_content.clear();
    _release_result();
    _clear_output();
    save_btn->setEnabled(false);
}

void ConverterTab::select_input_file()
{
    const QString label = conversion_combo->currentText();
    const QString filter = is_file_only(label) ? open_filter_for_label(label) : GENERAL_FILE_FILTER;
    const QString path = dialogs->open_file_name(this, u"Select Input File"_s, QString(), filter);
    if (path.isEmpty())
        return;
    _open_input_file(path);
}

void ConverterTab::_open_input_file(const QString& path)
{
    _cancel_load(); // a file still on its way into the editor is no longer wanted
    _new_input();
    converted_content.clear();
    _release_result();
    _clear_output();
    save_btn->setEnabled(false);
    input_file = path;
    input_temp.reset();
    opened_text.clear();
    input_file_display_name = name_after_last_slash(path);
    file_info_label->setText(u"📎 Loaded: %1"_s.arg(input_file_display_name));
    file_info_label->show();

    if (input_text->isEnabled()) {
        const std::optional<QString> text = load_message_file(dialogs, this, path, LoadFailureBox::warning);
        if (!text)
            return;
        opened_text = *text;
        _start_load(*text);
    }
    status_label->setText(u"Loaded: %1"_s.arg(input_file_display_name));
}

void ConverterTab::start_conversion()
{
    const QString label = conversion_combo->currentText();
    QString source = input_file;
    if (is_file_only(label)) {
        if (input_file.isEmpty()) {
            dialogs->warning(this, ERROR_TITLE,
                             u"Please select a %1 file to convert.\n\nClick 'Open File' to choose a file."_s.arg(
                                 source_name_for_label(label)));
            return;
        }
    } else {
        const bool opened = !input_file.isEmpty() && !(input_temp && input_file == input_temp->fileName());
        const bool edited = opened && _opened_file_edited();
        if (opened)
            file_info_label->setText((edited ? u"📎 Loaded: %1 (edited)"_s : u"📎 Loaded: %1"_s)
                                         .arg(input_file_display_name));
        if (!opened || edited) {
            // Pasted text is converted as the editor shows it now, so every Convert writes it afresh; a new
            // file each time leaves the input of a result still shown untouched. An opened file that was
            // edited stays input_file, for the proposed name; its editor text goes the same way.
            const QString text = trimmed(_editor_text());
            if (text.isEmpty()) {
                dialogs->warning(this, ERROR_TITLE, u"Please enter an HL7 message or load a file."_s);
                return;
            }
            QString why;
            std::shared_ptr<QTemporaryFile> file = _write_temp_file(text, why);
            if (!file) {
                dialogs->warning(this, ERROR_TITLE,
                                 u"Failed to write the pasted message to a temporary file: %1"_s.arg(why));
                return;
            }
            input_temp = std::move(file);
            source = input_temp->fileName();
            if (!opened)
                input_file = source;
        }
    }

    convert_btn->setEnabled(false);
    save_btn->setEnabled(false);
    progress_bar->show();
    progress_bar->setValue(0);
    // The result shown so far can no longer be saved: let go of its input.
    _release_result();
    _clear_output();

    const QString identifier = identifier_for_label(label).value_or(QString());
    running_temp = input_temp && source == input_temp->fileName() ? input_temp : nullptr;
    ConverterOptions options;
    options.pretty_print = pretty_print_check->isChecked();
    worker_generation = input_generation;
    worker = new ConversionWorker(source, identifier, options);
    connect(worker, &ConversionWorker::progress, this, &ConverterTab::update_progress);
    connect(worker, &ConversionWorker::status, this, &ConverterTab::update_status);
    conversion_warning.clear();
    connect(worker, &ConversionWorker::warning, this, [this](const QString& message) { conversion_warning = message; });
    connect(worker, &ConversionWorker::finished, this, &ConverterTab::on_conversion_finished);
    connect(worker, &ConversionWorker::error, this, &ConverterTab::on_conversion_error);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void ConverterTab::_start_load(const QString& text)
{
    // Filling the editor's own document would make its layout follow every line the highlighter colours:
    // four times the work, in one call. The text goes instead into a fresh document that has no layout yet,
    // turn by turn, is coloured block by block by a highlighter of its own (joined while the document was
    // empty, so no full pass is scheduled), and only then replaces the editor's document.
    _cancel_load();
    pending_document = new QTextDocument(input_text);
    pending_document->setDefaultFont(input_text->document()->defaultFont());
    pending_document->setUndoRedoEnabled(false);
    pending_highlighter = new HL7SyntaxHighlighter(pending_document);
    load_text = text;
    load_position = 0;
    load_block = QTextBlock();
    // A small file is done at once; a large one goes on from the event loop.
    if (!_load_step())
        load_timer->start();
}

bool ConverterTab::_load_step()
{
    QElapsedTimer turn;
    turn.start();
    while (turn.elapsed() < LOAD_TURN_MS) {
        if (load_position < load_text.size()) {
            const qsizetype end = piece_end(load_text, load_position, load_position + LOAD_PIECE);
            QTextCursor cursor(pending_document);
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(QStringView(load_text).sliced(load_position, end - load_position).toString());
            load_position = end;
            if (load_position == load_text.size() && !is_large_text(pending_document))
                load_block = pending_document->begin(); // a large one is coloured as it is shown
        } else if (load_block.isValid()) {
            pending_highlighter->rehighlightBlock(load_block);
            load_block = load_block.next();
        } else {
            _finish_load();
            return true;
        }
    }
    return false;
}

void ConverterTab::_finish_load()
{
    load_timer->stop();
    // The layout is made with the signals held: its birth announces the whole text as new, which would
    // send the highlighter over it once more.
    {
        const QSignalBlocker quiet(pending_document);
        lay_out_for_size(pending_document); // a large message gets a layout whose edits cost what they change
    }
    pending_document->setUndoRedoEnabled(true);
    pending_document->setModified(false); // edits from here on are the user's
    QTextDocument* previous = input_text->document();
    const bool ours = previous->parent() == input_text; // the editor deletes the one it was built with
    input_text->setDocument(pending_document);
    if (ours)
        delete previous; // and its highlighter with it
    highlighter = pending_highlighter;
    pending_document = nullptr;
    pending_highlighter = nullptr;
    load_text.clear();
    load_position = 0;
    load_block = QTextBlock();
}

void ConverterTab::_cancel_load()
{
    load_timer->stop();
    delete pending_document;
    pending_document = nullptr;
    pending_highlighter = nullptr;
    load_text.clear();
    load_position = 0;
    load_block = QTextBlock();
}

QString ConverterTab::_editor_text() const
{
    if (pending_document)
        return load_text; // what the editor is about to show
    return editor_text(input_text->document());
}

bool ConverterTab::_opened_file_edited() const
{
    // The document's modified flag spares comparing a large text at every Convert; it falls back when the
    // edits are undone.
    if (input_file.isEmpty() || pending_document || !input_text->isEnabled()
        || !input_text->document()->isModified())
        return false;
    return _editor_text() != opened_text;
}

void ConverterTab::_new_input()
{
    ++input_generation;
}

bool ConverterTab::_is_stale() const
{
    return worker_generation != input_generation;
}

std::shared_ptr<QTemporaryFile> ConverterTab::_write_temp_file(const QString& text, QString& error) const
{
    // QTemporaryFile creates the file for its owner alone (mode 0600): it holds patient data.
    // Qt gives an empty path when the folder named by TMPDIR does not exist; the file must not land in "/".
    const QString folder = QDir::tempPath();
    if (folder.isEmpty()) {
        error = u"the temporary folder does not exist"_s;
        return nullptr;
    }
    auto file = std::make_shared<QTemporaryFile>(folder + u"/tolvane_XXXXXX.txt"_s);
    if (!file->open()) {
        error = file->errorString();
        return nullptr;
    }
    QByteArray bytes = text.toUtf8();
#ifdef Q_OS_WIN
    bytes.replace("\n", "\r\n");
#endif
    if (file->write(bytes) != bytes.size() || !file->flush()) {
        error = file->errorString();
        return nullptr;
    }
    file->close();
    if (file->error() != QFileDevice::NoError) {
        error = file->errorString();
        return nullptr;
    }
    return file;
}

void ConverterTab::update_progress(int value)
{
    if (!_is_stale())
        progress_bar->setValue(value);
}

void ConverterTab::update_status(const QString& message)
{
    if (!_is_stale())
        status_label->setText(message);
}

void ConverterTab::on_conversion_finished(const QString& content)
{
    if (_is_stale()) {
        // Started for an input the tab no longer shows: ended, but not shown.
        progress_bar->hide();
        convert_btn->setEnabled(true);
        running_temp.reset();
        return;
    }
    progress_bar->setValue(100);
    convert_btn->setEnabled(true);
    converted_content = content;
    const auto* source = qobject_cast<const ConversionWorker*>(sender());
    if (!source)
        source = worker.data();
    result_input_path = source ? source->input_path : input_file;
    result_temp = std::move(running_temp);
    _show_output(content);
    save_btn->setEnabled(true);
    status_label->setText(conversion_warning.isEmpty()
                              ? u"Conversion complete. Click 'Save Output' to save the file."_s
                              : u"Conversion complete, but %1. Click 'Save Output' to save the file."_s.arg(
                                    conversion_warning));
    progress_bar->hide();
}

void ConverterTab::on_conversion_error(const QString& error)
{
    progress_bar->hide();
    convert_btn->setEnabled(true);
    running_temp.reset();
    if (_is_stale())
        return;
    save_btn->setEnabled(false);
    dialogs->critical(this, u"Conversion Error"_s, u"Failed to convert: %1"_s.arg(error));
}

QString ConverterTab::generate_filename(const QString& label, const QString& extension) const
{
    const QString stamp = clock().toString(u"yyyyMMdd_HHmmss"_s);
    QString base;
    if (!input_file.isEmpty() && !input_file.startsWith(QDir::tempPath())) {
        base = name_after_last_slash(input_file);
        const qsizetype dot = base.lastIndexOf(u'.');
        if (dot > 0)
            base.truncate(dot);
        base.replace(u' ', u'_').replace(u'-', u'_');
    } else {
        base = u"HL7_Message"_s;
        const QString text = trimmed(_editor_text());
        if (!text.isEmpty()) {
            for (QStringView line : QStringView(text).split(u'\n')) {
                if (!line.startsWith(u"MSH"))
                    continue;
                const QList<QStringView> pieces = line.split(u'|');
                if (pieces.size() >= 9) {
                    base = pieces[8].isEmpty() ? u"Message"_s : pieces[8].toString();
                    base.replace(u'^', u'_');
                }
                break;
            }
        }
    }
    return u"%1_%2_Converted_%3%4"_s.arg(base, format_name_for_label(label), stamp, extension);
}

void ConverterTab::save_output()
{
    if (converted_content.isEmpty()) {
        dialogs->warning(this, ERROR_TITLE, u"No content to save. Please convert first."_s);
        return;
    }
    const QString label = conversion_combo->currentText();
    const QString extension = extension_for_label(label);
    const QString type = save_type_for_label(label);
    const QString path = dialogs->save_file_name(this, u"Save %1 File"_s.arg(type),
                                                 generate_filename(label, extension),
                                                 u"%1 Files (*%2);;All Files (*.*)"_s.arg(type, extension));
    if (path.isEmpty())
        return;

    const ConversionType* conversion = conversion_by_label(label);
    try {
        // The workbook and the report are made from the input of the result shown, not from its summary.
        if (conversion && conversion->saved_from_input)
            FileConverter().convert_file(*conversion, result_input_path, path);
        else
            write_text_file(path, converted_content);
    } catch (const std::exception& e) {
        dialogs->critical(this, ERROR_TITLE, u"Failed to save file: %1"_s.arg(failure_text(e, u"save the file"_s)));
        return;
    }
    dialogs->information(this, u"Success"_s, u"File saved successfully!\nSaved to: %1"_s.arg(path));
    status_label->setText(u"Saved: %1"_s.arg(name_after_last_slash(path)));
    save_btn->setEnabled(false);
}

void ConverterTab::_release_result()
{
    result_temp.reset();
    result_input_path.clear();
}

void ConverterTab::_clear_output()
{
    fill_timer->stop();
    fill_content.clear();
    fill_position = 0;
    output_text->clear();
}

void ConverterTab::_show_output(const QString& content)
{
    _clear_output();
    fill_content = content;
    fill_position = 0;
    _fill_output_slice();
    if (fill_position < fill_content.size())
        fill_timer->start();
}

void ConverterTab::_fill_output_slice()
{
    // QPlainTextEdit takes a long text at a few hundred milliseconds a megabyte; in one call a result of
    // tens of megabytes would freeze the window, so it goes in turn by turn, the whole of it.
    QElapsedTimer turn;
    turn.start();
    QTextCursor cursor(output_text->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    do {
        const qsizetype end = piece_end(fill_content, fill_position, fill_position + OUTPUT_PIECE);
        cursor.insertText(QStringView(fill_content).sliced(fill_position, end - fill_position).toString());
        fill_position = end;
    } while (fill_position < fill_content.size() && turn.elapsed() < OUTPUT_TURN_MS);
    cursor.endEditBlock();
    if (fill_position >= fill_content.size()) {
        fill_timer->stop();
        fill_content.clear();
        fill_position = 0;
    }
}
