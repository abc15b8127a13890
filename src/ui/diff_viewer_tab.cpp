/*
 * Compares two messages in side-by-side editors and shows the differences as tints, a list of
 * changes or a unified diff. A file is filled into a fresh document in short turns, and that
 * document then replaces the editor's. Small comparisons run at once, larger ones on a DiffWorker,
 * and both end in _report and _show_marks, which mark the visible blocks first and leave the rest
 * to a timer. edit_generation rises with edits, loads and document swaps, so a late worker result
 * can be recognised as stale. applying_marks and syncing_scroll keep the tab from reacting to its
 * own changes.
 */
#include "ui/diff_viewer_tab.h"

#include "core/conversion/conversion_error.h"
#include "core/message/text_file.h"
#include "ui/desktop_habits.h"
#include "ui/diff_worker.h"
#include "ui/deidentify_action.h"
#include "ui/field_inspection.h"
#include "ui/message_input.h"
#include "ui/styles.h"
#include "ui/user_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

using namespace Qt::StringLiterals;

namespace {

const QString READY = u"Ready"_s;
const QString PLAIN_SUMMARY_STYLE = u"padding: 5px;"_s;
const QString FILE_FILTER = u"HL7 Files (*.hl7 *.txt);;All Files (*.*)"_s;
const QString SIDE_BY_SIDE = u"side_by_side"_s;
const QString UNIFIED = u"unified"_s;
const QString COMPARE_ACTION = u"compare the messages"_s;

// Below this many characters on both sides together a comparison takes a few milliseconds and is made at
// once; above it, on a worker thread.
constexpr qsizetype SYNCHRONOUS_LIMIT = 1 << 18;
// A loaded file goes into its editor in pieces of about this many characters, for at most LOAD_TURN_MS at a
// time; marks are applied for at most MARK_TURN_MS at a time.
constexpr qsizetype LOAD_PIECE = 1 << 16;
constexpr qint64 LOAD_TURN_MS = 25;
constexpr qint64 MARK_TURN_MS = 25;

// The end of the piece that starts at from: just past the first LF at or after from + LOAD_PIECE, so a piece
// never splits a surrogate pair.
qsizetype piece_end(const QString& text, qsizetype from)
{
    // LOAD_PIECE is 65536. In a text of 200000 characters the search from 0 begins at index 65536;
    // an LF found at 65540 ends the piece at 65541. With no further LF, all the rest is one piece.
    if (text.size() - from <= LOAD_PIECE)
        return text.size();
    const qsizetype line_end = text.indexOf(u'\n', from + LOAD_PIECE);
    return line_end < 0 ? text.size() : line_end + 1;
}

} // namespace

DiffViewerTab::DiffViewerTab(QWidget* parent, UserDialogs* user_dialogs)
    : QWidget(parent)
    , dialogs(dialogs_or_default(user_dialogs))
{
    setup_ui();
}

DiffViewerTab::~DiffViewerTab()
{
    if (worker) {
        // Disconnected first, so the finished signal cannot call into a tab that is being
        // destroyed. The wait is needed because a QThread must not be deleted while it runs.
        worker->disconnect(this);
        worker->wait();
        delete worker;
    }
}

void DiffViewerTab::setup_ui()
{
    auto* layout = new QVBoxLayout(this);

    auto* controls = new QHBoxLayout;
    load_left_btn = new QPushButton(u"📂 Load Left Message"_s, this);
    load_left_btn->setObjectName(u"load_left_btn"_s);
    load_right_btn = new QPushButton(u"📂 Load Right Message"_s, this);
    load_right_btn->setObjectName(u"load_right_btn"_s);
    compare_btn = new QPushButton(u"↔ Compare"_s, this);
    compare_btn->setObjectName(u"compare_btn"_s);
    compare_btn->setStyleSheet(u"background-color: #6C5CE7; padding: 10px 30px;"_s);
    clear_btn = new QPushButton(u"🗑 Clear"_s, this);
    clear_btn->setObjectName(u"clear_btn"_s);
    controls->addWidget(load_left_btn);
    controls->addWidget(load_right_btn);
    controls->addStretch();
    controls->addWidget(compare_btn);
    controls->addWidget(clear_btn);
    layout->addLayout(controls);
    connect(load_left_btn, &QPushButton::clicked, this, [this] { load_message(u"left"_s); });
    connect(load_right_btn, &QPushButton::clicked, this, [this] { load_message(u"right"_s); });
    connect(compare_btn, &QPushButton::clicked, this, &DiffViewerTab::compare_messages);
    connect(clear_btn, &QPushButton::clicked, this, &DiffViewerTab::clear_all);
    set_shortcut(load_left_btn, QKeySequence::Open, u"Load the left message"_s);
    set_shortcut(load_right_btn, Qt::CTRL | Qt::SHIFT | Qt::Key_O, u"Load the right message"_s);
    set_shortcut(compare_btn, Qt::CTRL | Qt::Key_Return, u"Compare the messages"_s);
    set_shortcut(clear_btn, Qt::CTRL | Qt::Key_L, u"Clear both messages"_s);

    auto* options = new QHBoxLayout;
    auto* view_label = new QLabel(u"View:"_s, this);
    view_label->setObjectName(u"view_label"_s);
    side_by_side_radio = new QRadioButton(u"Side-by-Side"_s, this);
    side_by_side_radio->setObjectName(u"side_by_side_radio"_s);
    side_by_side_radio->setChecked(true);
    unified_radio = new QRadioButton(u"Unified"_s, this);
    unified_radio->setObjectName(u"unified_radio"_s);
    view_group = new QButtonGroup(this);
    view_group->setObjectName(u"view_group"_s);
    view_group->addButton(side_by_side_radio);
    view_group->addButton(unified_radio);
    options->addWidget(view_label);
    options->addWidget(side_by_side_radio);
    options->addWidget(unified_radio);
    align_check = new QCheckBox(u"Align segments"_s, this);
    align_check->setObjectName(u"align_check"_s);
    align_check->setToolTip(u"Align the segments (an inserted segment is one change) and compare them field by field"_s);
    auto* ignore_label = new QLabel(u"Ignore:"_s, this);
    ignore_label->setObjectName(u"ignore_label"_s);
    ignore_edit = new QLineEdit(this);
    ignore_edit->setObjectName(u"ignore_edit"_s);
    ignore_edit->setPlaceholderText(u"e.g. MSH-7 MSH-10"_s);
    ignore_edit->setToolTip(u"Paths whose differences the aligned comparison leaves out, separated by commas or spaces"_s);
    ignore_label->setBuddy(ignore_edit);
    options->addSpacing(20);
    options->addWidget(align_check);
    options->addWidget(ignore_label);
    options->addWidget(ignore_edit);
    options->addStretch();
    layout->addLayout(options);
    // The unified view waits for the next comparison; the editors come back at once.
    connect(side_by_side_radio, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            _show_editors();
    });

    editor_splitter = new QSplitter(Qt::Horizontal, this);
    editor_splitter->setObjectName(u"editor_splitter"_s);
    const auto add_panel = [this](const QString& label_text, const QString& label_name, const QString& editor_name) {
        auto* panel = new QWidget(editor_splitter);
        auto* panel_layout = new QVBoxLayout(panel);
        panel_layout->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(label_text, panel);
        label->setObjectName(label_name);
        label->setStyleSheet(LARGE_PANEL_TITLE_STYLE);
        auto* editor = new QPlainTextEdit(panel);
        editor->setObjectName(editor_name);
        use_message_font(editor, 10);
        // Unwrapped, a block is one line, so the two editors can scroll together block by block.
        editor->setLineWrapMode(QPlainTextEdit::NoWrap);
        // Events can arrive before add_panel has returned and its result is stored, which is why
        // eventFilter tests both editor pointers.
        editor->viewport()->installEventFilter(this);
        // Connected before the highlighters are built below, the same order that _new_document
        // keeps for later documents.
        _watch_document(editor->document());
        // Attached before the next call, because add_deidentify_action looks the inspection up
        // with FieldInspection::of and adds nothing when it finds none.
        FieldInspection::attach(editor);
        add_deidentify_action(editor);
        panel_layout->addWidget(label);
        panel_layout->addWidget(editor);
        editor_splitter->addWidget(panel);
        return editor;
    };
    left_text = add_panel(u"📄 Left Message"_s, u"left_label"_s, u"left_text"_s);
    right_text = add_panel(u"📄 Right Message"_s, u"right_label"_s, u"right_text"_s);
    // A file dropped on an editor is loaded into it as if chosen with its Load button.
    accept_file_drops(left_text->viewport(), [this](const QStringList& paths) { _load_path(true, paths.first()); });
    // Of several dropped files the first is loaded. FileDrops never calls back with an empty list,
    // so first() has an element to return.
    accept_file_drops(right_text->viewport(), [this](const QStringList& paths) { _load_path(false, paths.first()); });
    editor_splitter->setSizes({700, 700});
    left_highlighter = new DiffHighlighter(left_text->document());
    left_highlighter->setObjectName(u"left_highlighter"_s);
    right_highlighter = new DiffHighlighter(right_text->document());
    right_highlighter->setObjectName(u"right_highlighter"_s);
    connect(left_text, &QPlainTextEdit::textChanged, this, &DiffViewerTab::on_text_change);
    connect(right_text, &QPlainTextEdit::textChanged, this, &DiffViewerTab::on_text_change);
    for (QPlainTextEdit* editor : {left_text, right_text}) {
        connect(editor->verticalScrollBar(), &QScrollBar::valueChanged, this,
                [this, editor](int value) { _sync_scroll(editor, Qt::Vertical, value); });
        connect(editor->horizontalScrollBar(), &QScrollBar::valueChanged, this,
                [this, editor](int value) { _sync_scroll(editor, Qt::Horizontal, value); });
    }

    unified_text = new QPlainTextEdit(this);
    unified_text->setObjectName(u"unified_text"_s);
    unified_text->setReadOnly(true);
    use_message_font(unified_text, 10);
    unified_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    unified_text->setPlaceholderText(u"The two texts have the same lines."_s);
    unified_highlighter = new DiffHighlighter(unified_text->document(), DiffHighlighter::Mode::unified);
    unified_highlighter->setObjectName(u"unified_highlighter"_s);

    view_stack = new QStackedWidget(this);
    view_stack->setObjectName(u"view_stack"_s);
    view_stack->addWidget(editor_splitter);
    view_stack->addWidget(unified_text);
    layout->addWidget(view_stack);

    changes_panel = new QWidget(this);
    changes_panel->setObjectName(u"changes_panel"_s);
    auto* changes_layout = new QVBoxLayout(changes_panel);
    changes_layout->setContentsMargins(0, 0, 0, 0);
    auto* changes_label = new QLabel(u"Changes"_s, changes_panel);
    changes_label->setObjectName(u"changes_label"_s);
    changes_label->setStyleSheet(LARGE_PANEL_TITLE_STYLE);
    changes_list = new QTreeWidget(changes_panel);
    changes_list->setObjectName(u"changes_list"_s);
    changes_list->setHeaderLabels({u"Path"_s, u"Name"_s, u"Left"_s, u"Right"_s});
    changes_list->setRootIsDecorated(false);
    changes_list->setUniformRowHeights(true);
    use_message_font(changes_list, 10);
    changes_layout->addWidget(changes_label);
    changes_layout->addWidget(changes_list);
    changes_panel->setMaximumHeight(220);
    changes_panel->hide();
    layout->addWidget(changes_panel);
    connect(changes_list, &QTreeWidget::itemDoubleClicked, this, &DiffViewerTab::_select_change);

    summary_label = new QLabel(READY, this);
    summary_label->setObjectName(u"summary_label"_s);
    summary_label->setTextFormat(Qt::PlainText);
    summary_label->setStyleSheet(PLAIN_SUMMARY_STYLE);
    layout->addWidget(summary_label);

    load_timer = new QTimer(this);
    // With interval 0 the timer fires whenever the event loop comes round, so input and painting
    // get their turn between two load steps. It repeats until _load_step reports that both sides
    // are done.
    load_timer->setInterval(0);
    connect(load_timer, &QTimer::timeout, this, [this] {
        try {
            if (_load_step())
                load_timer->stop();
        } catch (const std::exception& e) {
            // _load_step turns to the right side only when the left one has no load in progress,
            // so a left document still present here means that the left load failed.
            _load_failed(left_load.document != nullptr, e);
        }
    });
    mark_timer = new QTimer(this);
    mark_timer->setInterval(0);
    connect(mark_timer, &QTimer::timeout, this, &DiffViewerTab::_mark_step);
}

QString DiffViewerTab::editor_text(const QPlainTextEdit* editor)
{
    // The leading :: selects the free function; inside the class the plain name would find this
    // member instead.
    return ::editor_text(editor->document());
}

bool DiffViewerTab::comparison_pending() const
{
    return !worker.isNull();
}

bool DiffViewerTab::load_pending() const
{
    // A non-null document is what marks a load as in progress; _finish_load and _cancel_load reset
    // it together with the text and the position.
    return left_load.document || right_load.document;
}

bool DiffViewerTab::marking_pending() const
{
    return left_highlighter->has_pending() || right_highlighter->has_pending();
}

QString DiffViewerTab::_side_text(bool left) const
{
    const PendingLoad& load = left ? left_load : right_load;
    if (load.document)
        return load.text; // what the editor is about to show
    return editor_text(left ? left_text : right_text);
}

void DiffViewerTab::load_message(const QString& side)
{
    const bool left = side == u"left";
    const QString title = u"Select %1 Message"_s.arg(left ? u"Left"_s : u"Right"_s);
    const QString path = dialogs->open_file_name(this, title, QString(), FILE_FILTER);
    if (path.isEmpty())
        return;
    _load_path(left, path);
}

void DiffViewerTab::_load_path(bool left, const QString& path)
{
    const std::optional<QString> text = load_message_file(dialogs, this, path, LoadFailureBox::critical);
    if (!text)
        return;
    try {
        // If this throws, the copy below is not touched and _load_failed restores the state. For a
        // large file the copy already holds the new text while the editor still shows the old one,
        // which agrees with what _side_text returns during a load.
        _start_load(left, *text);
        (left ? left_content : right_content) = *text;
    } catch (const std::exception& e) {
        _load_failed(left, e);
        return;
    }
    _show_editors();
    summary_label->setText(u"Loaded %1 message from: %2"_s.arg(left ? u"left"_s : u"right"_s, path));
    summary_label->setStyleSheet(u"color: #6C5CE7; padding: 5px;"_s);
}

void DiffViewerTab::on_text_change()
{
    if (applying_marks)
        return; // marking changes how the text looks, not the text
    // Only the copy of the editor that changed can differ from its text; a large text costs tens of
    // milliseconds to read.
    if (sender() != right_text)
        left_content = _side_text(true);
    if (sender() != left_text)
        right_content = _side_text(false);
}

void DiffViewerTab::compare_messages()
{
    try {
        _compare();
    } catch (const std::exception& e) {
        _comparison_failed(failure_text(e, COMPARE_ACTION));
    }
}

// The comparison is not shown, in part or whole; the texts stay as they are.
void DiffViewerTab::_comparison_failed(const QString& error)
{
    changes_list->clear();
    left_highlighter->clear_marks();
    right_highlighter->clear_marks();
    dialogs->critical(this, u"Error"_s, u"Failed to compare the messages: %1"_s.arg(error));
}

// A file that could not go into its editor for want of memory: the editor keeps the text it had.
void DiffViewerTab::_load_failed(bool left, const std::exception& failure)
{
    const QString error = failure_text(failure, u"load the file"_s);
    // Cancelled before the copy is refreshed: during a load _side_text returns the text being
    // loaded, and only afterwards what the editor really shows.
    _cancel_load(left);
    try {
        (left ? left_content : right_content) = _side_text(left);
    } catch (const std::bad_alloc&) {
        // Still short of memory: the copy is made again at the next edit.
    }
    dialogs->critical(this, u"Error"_s, u"Failed to load file: %1"_s.arg(error));
}

void DiffViewerTab::_compare()
{
    const QString left = _side_text(true);
    const QString right = _side_text(false);
    if (left.isEmpty() && right.isEmpty()) {
        dialogs->warning(this, u"Warning"_s, u"Please load or enter messages to compare."_s);
        return;
    }
    // One comparison runs at a time, and a request made meanwhile is dropped rather than queued.
    if (worker)
        return;
    if (load_pending()) {
        compare_after_load = true; // the file is still going into its editor; the comparison follows it
        return;
    }
    const QString view_mode = side_by_side_radio->isChecked() ? SIDE_BY_SIDE : UNIFIED;
    // Stays empty for the plain line comparison. Its presence selects the aligned one, both in the
    // direct call and in the choice of the worker's constructor below.
    std::optional<AlignedOptions> aligned;
    if (align_check->isChecked()) {
        const IgnoreParse ignore = parse_ignore_paths(ignore_edit->text());
        // A faulty ignore list stops the comparison before anything changes, so earlier marks and
        // the earlier summary stay.
        if (!ignore.error.isEmpty()) {
            dialogs->warning(this, u"Warning"_s, u"Ignore: %1"_s.arg(ignore.error));
            return;
        }
        aligned.emplace();
        aligned->ignore = ignore.paths;
    }
    // The limit is 262144 characters for both sides together: texts of 131072 and 131071
    // characters are compared here, two of 131072 go to the worker.
    if (left.size() + right.size() < SYNCHRONOUS_LIMIT) {
        _report(aligned ? mark_aligned(compare_aligned(left, right, *aligned))
                        : mark_comparison(diff_engine, diff_engine.compare(left, right), left, right),
                view_mode);
        return;
    }
    // The worker carries the generation of the texts it was given, and _on_worker_done holds that
    // against the current one.
    worker = aligned ? new DiffWorker(left, right, edit_generation, *aligned)
                     : new DiffWorker(left, right, edit_generation);
    // Kept from the start of the job, since the user can switch the view buttons while the worker
    // runs.
    worker_view_mode = view_mode;
    connect(worker, &QThread::finished, this, &DiffViewerTab::_on_worker_done);
    compare_btn->setEnabled(false);
    worker->start();
}

void DiffViewerTab::_on_worker_done()
{
    DiffWorker* done = worker;
    // Cleared before anything else, so comparison_pending is false and a new comparison can start
    // whichever way this method ends, even while an error dialog is open.
    worker = nullptr;
    compare_btn->setEnabled(true);
    if (!done)
        return;
    // Deferred deletion keeps the object alive for the reads of its generation, error and outcome
    // below.
    done->deleteLater();
    // A job started at generation 7 is shown only if the counter is still 7; a single edit in
    // between makes it 8 and the result is discarded.
    if (done->generation != edit_generation)
        return; // the texts changed while they were compared: the result belongs to neither
    if (!done->error.isEmpty()) {
        _comparison_failed(done->error);
        return;
    }
    try {
        _report(std::move(done->outcome), worker_view_mode);
    } catch (const std::exception& e) {
        _comparison_failed(failure_text(e, COMPARE_ACTION));
    }
}

void DiffViewerTab::_report(const DiffOutcome& outcome, const QString& view_mode)
{
    const ComparisonResult& result = outcome.result;
    summary_label->setText(u"%1 | %2 change(s) detected"_s.arg(
        result.identical ? u"✅ Messages are identical"_s : u"🔄 Messages are different"_s,
        QString::number(result.changes_count)));
    summary_label->setStyleSheet(
        u"color: %1; padding: 5px;"_s.arg(result.identical ? u"#2ECC71"_s : u"#F1C40F"_s));
    _show_marks(outcome, view_mode);
    // Emitted last, so a receiver finds the summary and the change list in place. Marks outside
    // the visible part may still be pending at this point.
    emit comparison_finished(u"Comparison complete: %1 changes found"_s.arg(QString::number(result.changes_count)));
}

void DiffViewerTab::highlight_differences(const ComparisonResult& diff_result, const QString& view_mode)
{
    // The marks are worked out against the texts as they stand now, so diff_result has to come
    // from these same texts. Neither the summary nor comparison_finished is involved.
    _show_marks(mark_comparison(diff_engine, diff_result, _side_text(true), _side_text(false)), view_mode);
}

void DiffViewerTab::_show_marks(DiffOutcome outcome, const QString& view_mode)
{
    // Reads the outcome before its marks are moved out further down.
    _fill_changes(outcome);
    // _aligned_block does a binary search in both tables. The right-hand one is sorted here, while
    // this one is used as it comes and so has to be in order of the left block already.
    paired_by_left = outcome.paired_blocks;
    paired_by_right.clear();
    for (const auto& [left_block, right_block] : paired_by_left)
        paired_by_right.emplace_back(right_block, left_block);
    std::sort(paired_by_right.begin(), paired_by_right.end());
    left_highlighter->set_marks(std::move(outcome.left_marks));
    right_highlighter->set_marks(std::move(outcome.right_marks));
    // The aligned comparison is shown side by side: it has no line diff.
    if (view_mode == UNIFIED && !outcome.aligned) {
        unified_text->setPlainText(outcome.result.line_diff.join(u'\n'));
        view_stack->setCurrentWidget(unified_text);
    } else {
        view_stack->setCurrentWidget(editor_splitter);
    }
    // The blocks in view are brought up to date without a time limit, then one limited turn works
    // on the rest. _mark_step starts the timer itself if blocks remain.
    _apply_visible_marks();
    _mark_step();
}

void DiffViewerTab::clear_all()
{
    ++edit_generation; // a comparison under way now belongs to nothing
    // Without this, the next load to finish would start a comparison that was requested for the
    // cleared texts.
    compare_after_load = false;
    _cancel_load(true);
    _cancel_load(false);
    // Fresh documents rather than clearing the old ones block by block.
    _set_document(true, _new_document(true));
    _set_document(false, _new_document(false));
    left_content.clear();
    right_content.clear();
    unified_text->clear();
    _drop_aligned();
    _show_editors();
    summary_label->setText(READY);
    summary_label->setStyleSheet(PLAIN_SUMMARY_STYLE);
}

void DiffViewerTab::_show_editors()
{
    view_stack->setCurrentWidget(editor_splitter);
}

void DiffViewerTab::_clear_marks()
{
    left_highlighter->clear_marks();
    right_highlighter->clear_marks();
    if (marking_pending())
        mark_timer->start();
}

void DiffViewerTab::_start_load(bool left, const QString& text)
{
    // Filling the editor's own document would lay out and highlight the whole text in one call. The text
    // goes instead into a fresh document, turn by turn, which then replaces the editor's document.
    _cancel_load(left);
    // Makes a running comparison stale at once, although the editor shows its old text until the
    // load is finished.
    ++edit_generation;
    PendingLoad& load = left ? left_load : right_load;
    load.document = _new_document(left);
    // Otherwise the pieces would be recorded for undo, and Ctrl+Z could take a loaded file apart.
    // _finish_load switches it on again, so the user's history starts empty.
    load.document->setUndoRedoEnabled(false);
    load.text = text;
    load.position = 0;
    _drop_aligned();
    // The other side's marks were made against this side's old text.
    (left ? right_highlighter : left_highlighter)->clear_marks();
    if (marking_pending())
        mark_timer->start();
    // A small file is done at once; a large one goes on from the event loop.
    if (!_load_step())
        load_timer->start();
}

bool DiffViewerTab::_load_step()
{
    QElapsedTimer turn;
    turn.start();
    // Both sides share one time budget, and the right gets what the left leaves. The clock is read
    // between pieces, so a turn can run over by the piece in hand.
    for (const bool left : {true, false}) {
        PendingLoad& load = left ? left_load : right_load;
        while (load.document && turn.elapsed() < LOAD_TURN_MS) {
            // A text of 150000 characters with short lines goes in as three pieces of about 65536,
            // 65536 and 19000. A fourth pass finds the position at the end and finishes the load.
            // An empty file goes straight to that last pass.
            if (load.position < load.text.size()) {
                const qsizetype end = piece_end(load.text, load.position);
                QTextCursor cursor(load.document);
                cursor.movePosition(QTextCursor::End);
                cursor.insertText(QStringView(load.text).sliced(load.position, end - load.position).toString());
                load.position = end;
            } else {
                _finish_load(left);
            }
        }
    }
    return !load_pending();
}

void DiffViewerTab::_finish_load(bool left)
{
    PendingLoad& load = left ? left_load : right_load;
    QTextDocument* document = load.document;
    (left ? left_content : right_content) = load.text;
    // The load gives up its pointer before the editor takes the document over; otherwise a later
    // _cancel_load would delete the document the editor is using. It also makes _side_text read
    // the editor again.
    load = PendingLoad();
    document->setUndoRedoEnabled(true);
    _set_document(left, document);
    // A postponed comparison waits for the last load under way. It runs after _set_document has
    // raised the generation, so its own result is not taken for a stale one.
    if (!load_pending() && compare_after_load) {
        compare_after_load = false;
        compare_messages();
    }
}

void DiffViewerTab::_cancel_load(bool left)
{
    PendingLoad& load = left ? left_load : right_load;
    // Takes the document's highlighter, its child, along. With no load in progress the pointer is
    // null and the delete does nothing.
    delete load.document;
    load = PendingLoad();
    // One timer serves both sides, so it has to go on while the other side is still loading.
    if (!load_pending())
        load_timer->stop();
}

void DiffViewerTab::_set_document(bool left, QTextDocument* document)
{
    // Each document has a highlighter of its own, made while the document was empty: one that joins a
    // document holding text goes over all of it at once, and one that leaves a document clears every block.
    // The old highlighter goes with the old document.
    QPlainTextEdit* editor = left ? left_text : right_text;
    QTextDocument* previous = editor->document();
    const bool ours = previous->parent() == this; // the editor deletes the one it was built with
    {
        // The copy is set by the caller, who knows the text.
        const QSignalBlocker quiet(editor);
        editor->setDocument(document);
    }
    (left ? left_highlighter : right_highlighter) = document->findChild<DiffHighlighter*>();
    (left ? left_blocks : right_blocks) = document->blockCount();
    // Only now, when the editor shows the new document and the highlighter pointer has moved on,
    // does nothing here refer to the old one.
    if (ours)
        delete previous;
    // Swapping documents is no edit and does not pass through _on_contents_change, so the counter
    // is raised here.
    ++edit_generation;
}

QTextDocument* DiffViewerTab::_new_document(bool left)
{
    QPlainTextEdit* editor = left ? left_text : right_text;
    auto* document = new QTextDocument(this);
    // QPlainTextEdit works only with a document that has this layout.
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    // The font belongs to the document, so a new one would lose the message font unless it is
    // handed on.
    document->setDefaultFont(editor->document()->defaultFont());
    // Watched before the highlighter joins, so an edit drops the marks before the highlighter sees it.
    _watch_document(document);
    auto* highlighter = new DiffHighlighter(document);
    highlighter->setObjectName(left ? u"left_highlighter"_s : u"right_highlighter"_s);
    return document;
}

void DiffViewerTab::_watch_document(QTextDocument* document)
{
    connect(document, &QTextDocument::contentsChange, this,
            [this, document](int position, int removed, int added) {
                _on_contents_change(document, position, removed, added);
            });
}

void DiffViewerTab::_on_contents_change(QTextDocument* document, int position, int removed, int added)
{
    Q_UNUSED(removed);
    // Rehighlighting a block also makes the document report changed contents. Taken for an edit,
    // that would drop the very marks being applied.
    if (applying_marks)
        return;
    const bool left = document == left_text->document();
    if (!left && document != right_text->document())
        return; // a document still being filled
    ++edit_generation;
    _drop_aligned();
    // Holds the block count after the previous change, as the signal itself reports only
    // characters. Going from 100 to 103 blocks gives a delta of 3, and joining two lines gives -1.
    int& known_blocks = left ? left_blocks : right_blocks;
    const int delta = document->blockCount() - known_blocks;
    known_blocks = document->blockCount();
    DiffHighlighter* highlighter = left ? left_highlighter : right_highlighter;
    DiffHighlighter* other = left ? right_highlighter : left_highlighter;
    // With nothing marked or waiting on either side, typing costs no more than the steps above.
    if (!highlighter->has_marks() && !other->has_marks() && !highlighter->has_pending() && !other->has_pending())
        return;
    const int first = document->findBlock(position).blockNumber();
    QTextBlock last = document->findBlock(position + added);
    // The end of the change can lie past the last block, where findBlock returns an invalid one;
    // the last block then stands in for it.
    const int last_number = last.isValid() ? last.blockNumber() : document->blockCount() - 1;
    // Pasting three line breaks into block 10 changes blocks 10 to 13, so the call is
    // text_changed(10, 4, 3), and a mark painted on block 50 is followed to 53.
    highlighter->text_changed(std::max(first, 0), last_number - std::max(first, 0) + 1, delta);
    // This side's text did not move, so its painted block numbers still hold and only the marks
    // have to go.
    other->clear_marks();
    // The redrawing is left to the timer instead of being done inside the document's change
    // signal.
    mark_timer->start();
}

void DiffViewerTab::_apply_visible_marks()
{
    if (!marking_pending())
        return;
    // Restored at the end rather than set to false, so a call made while marks are already being
    // applied does not end the outer call's protection.
    const bool was_applying = applying_marks;
    applying_marks = true;
    for (QPlainTextEdit* editor : {left_text, right_text}) {
        DiffHighlighter* highlighter = editor == left_text ? left_highlighter : right_highlighter;
        if (!highlighter->has_pending())
            continue;
        const int first = editor->cursorForPosition(QPoint(0, 0)).blockNumber();
        const int last = editor->cursorForPosition(QPoint(0, editor->viewport()->height())).blockNumber();
        // One block beyond the last is included, for a line that is partly visible at the lower
        // edge. Numbers past the end of the document do no harm, since apply_range acts on pending
        // blocks alone.
        highlighter->apply_range(first, last + 1);
    }
    applying_marks = was_applying;
}

void DiffViewerTab::_mark_step()
{
    QElapsedTimer turn;
    turn.start();
    applying_marks = true;
    // One clock serves both calls: if the left side uses up the 25 ms, a right side with pending
    // blocks returns false at once and waits for a later turn.
    const bool left_done = left_highlighter->apply_some(turn, MARK_TURN_MS);
    const bool right_done = right_highlighter->apply_some(turn, MARK_TURN_MS);
    applying_marks = false;
    if (left_done && right_done)
        mark_timer->stop();
    else if (!mark_timer->isActive())
        mark_timer->start();
}

void DiffViewerTab::_sync_scroll(QPlainTextEdit* from, Qt::Orientation orientation, int value)
{
    // Setting the other bar emits its valueChanged, which leads back here. The flag stops that
    // second call from scrolling the first editor in return.
    if (!syncing_scroll) {
        syncing_scroll = true;
        QPlainTextEdit* to = from == left_text ? right_text : left_text;
        QScrollBar* bar = orientation == Qt::Vertical ? to->verticalScrollBar() : to->horizontalScrollBar();
        // Unwrapped, the vertical value is the first block in view; aligned, the other side shows the segment
        // aligned with it.
        const int target = orientation == Qt::Vertical ? _aligned_block(from == left_text, value) : value;
        bar->setValue(std::min(target, bar->maximum()));
        syncing_scroll = false;
    }
    // Also reached by the nested call, so blocks that scroll into view on either side get their
    // marks before the timer comes to them.
    _apply_visible_marks();
}

void DiffViewerTab::_drop_aligned()
{
    // An aligned result belongs to the texts it was made from.
    paired_by_left.clear();
    paired_by_right.clear();
    // This runs at every edit, so an empty list is left untouched.
    if (changes_list->topLevelItemCount() > 0)
        changes_list->clear();
    changes_panel->hide();
}

int DiffViewerTab::_aligned_block(bool from_left, int block) const
{
    const std::vector<std::pair<int, int>>& pairs = from_left ? paired_by_left : paired_by_right;
    if (pairs.empty())
        return block;
    // INT_MAX places the search key behind any pair for the same block, so stepping back gives the
    // last pair at or before it. With pairs (0,0), (4,6) and (9,10), block 5 falls to (4,6) and
    // becomes 6 + 1 = 7, while block 4 becomes 6. Blocks before the first pair keep their number.
    auto it = std::upper_bound(pairs.begin(), pairs.end(), std::pair<int, int>(block, INT_MAX));
    if (it == pairs.begin())
        return block;
    --it;
    return it->second + (block - it->first);
}

void DiffViewerTab::_fill_changes(const DiffOutcome& outcome)
{
    changes_list->clear();
    if (!outcome.aligned) {
        changes_panel->hide();
        return;
    }
    // The list is for reading: a comparison with a very large number of changes lists the first ones.
    constexpr int LISTED = 5000;
    QList<QTreeWidgetItem*> items;
    for (const AlignedMessageComparison& message : outcome.aligned->messages) {
        for (const FieldChange& change : message.changes) {
            // Leaves the inner loop only. Later messages are still visited, but stop at their
            // first change, so the total stays at 5000.
            if (items.size() >= LISTED)
                break;
            // The index counts within the alignment of the same message, not across messages.
            const AlignedPair& pair = message.alignment[change.pair];
            auto* item = new QTreeWidgetItem({change.path, change.name, change.left, change.right});
            for (int column = 0; column < 4; ++column)
                item->setToolTip(column, item->text(column));
            const auto place = [](const std::optional<AlignedLine>& line, qsizetype start, qsizetype end) {
                return line ? QList<QVariant>{line->line - 1, qlonglong(std::max<qsizetype>(start, 0)),
                                              qlonglong(std::max<qsizetype>(end, 0))}
                            : QList<QVariant>();
            };
            // Column 0 carries the place in the left text and column 1 that in the right;
            // _select_change relies on this.
            item->setData(0, Qt::UserRole, place(pair.left, change.left_start, change.left_end));
            item->setData(1, Qt::UserRole, place(pair.right, change.right_start, change.right_end));
            items << item;
        }
    }
    changes_list->addTopLevelItems(items);
    changes_panel->show();
}

void DiffViewerTab::_select_change(QTreeWidgetItem* item)
{
    for (const bool left : {true, false}) {
        const QList<QVariant> place = item->data(left ? 0 : 1, Qt::UserRole).toList();
        // The segment is missing on this side, so its editor keeps its cursor and scroll position.
        if (place.size() != 3)
            continue;
        QPlainTextEdit* editor = left ? left_text : right_text;
        const QTextBlock block = editor->document()->findBlockByNumber(place[0].toInt());
        if (!block.isValid())
            continue;
        // A block's length includes its separator, which the selection must not take in. In a line
        // of 20 characters a span of 8 to 30 is cut to 8 to 20.
        const int length = block.length() - 1;
        QTextCursor cursor(block);
        cursor.setPosition(block.position() + std::min(place[1].toInt(), length));
        cursor.setPosition(block.position() + std::min(place[2].toInt(), length), QTextCursor::KeepAnchor);
        const bool was_syncing = syncing_scroll;
        // Each editor scrolls to its own place. With synchronisation on, moving the second would
        // pull the first away from the field just selected.
        syncing_scroll = true;
        editor->setTextCursor(cursor);
        editor->ensureCursorVisible();
        syncing_scroll = was_syncing;
    }
}

bool DiffViewerTab::eventFilter(QObject* watched, QEvent* event)
{
    if (!left_text || !right_text)
        return QWidget::eventFilter(watched, event); // still being built
    QPlainTextEdit* editor = watched == left_text->viewport()    ? left_text
                             : watched == right_text->viewport() ? right_text
                                                                 : nullptr;
    // The filter sees the event before the viewport does, so the marking is put off until the new
    // size is in effect. A taller view can show blocks that are still pending.
    if (editor && event->type() == QEvent::Resize)
        QTimer::singleShot(0, this, &DiffViewerTab::_apply_visible_marks);
    if (editor && event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const DiffHighlighter* highlighter = editor == left_text ? left_highlighter : right_highlighter;
        // The event's position is relative to the viewport being watched, which is the coordinate
        // system cursorForPosition expects.
        const DiffHighlighter::LineMark* mark =
            highlighter->mark_of(editor->cursorForPosition(help->pos()).blockNumber());
        // As rich text made from the plain tip: a segment name that looks like HTML shows as it stands.
        if (mark && !mark->tool_tip.isEmpty())
            QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(mark->tool_tip), editor->viewport());
        else
            QToolTip::hideText();
        // The event ends here with or without a mark, so the viewport's own tool tip handling does
        // not run after it.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
