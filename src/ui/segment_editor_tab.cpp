/*
 * Lets the user load, list, change and export a message segment by segment. The records live in
 * segment_model. The table reads them through the model, while the preview is given a pointer to
 * the model's list and shows a change once update_preview() is called. Each editing action
 * therefore changes the model first, refreshes the preview next and, for an added or edited row,
 * selects and scrolls to it last. A file picked in the dialog and a file dropped on either view
 * both end in _load_path(). SegmentDialog works on a copy of a record, so a cancelled dialog
 * changes nothing.
 */
#include "ui/segment_editor_tab.h"

#include "core/conversion/conversion_error.h"
#include "core/message/text_file.h"
#include "ui/field_inspection.h"
#include "ui/table_field_tips.h"
#include "ui/message_input.h"
#include "ui/segment_table_model.h"
#include "ui/styles.h"
#include "ui/user_dialogs.h"

#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTableView>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace {

const QString WARNING_TITLE = u"Warning"_s;
const QString ERROR_TITLE = u"Error"_s;
const QString SUCCESS_TITLE = u"Success"_s;

// The local file a drag carries, or nothing: only one file, and only a local one, is taken.
QString dropped_file(const QMimeData* data)
{
    // An empty string means the drag is refused; the event filter tests for it both while the drag
    // hovers and when it is dropped.
    if (!data || !data->hasUrls())
        return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls[0].isLocalFile())
        return {};
    return urls[0].toLocalFile();
}

// The width a line edit needs to show text whole, with its frame, padding and the theme's style.
int fitting_width(QLineEdit* edit, const QString& text)
{
    // Style sheets and the theme's font are applied when a widget is polished, normally at its
    // first show. Measuring before that would use the wrong font.
    edit->ensurePolished();
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    const QMargins margins = edit->textMargins();
    constexpr int EDIT_OWN_MARGIN = 2; // on each side of the text, inside the contents rectangle
    // The contents are the text's advance plus 2 pixels on each side, the text margins and 1 for
    // the cursor. A text 120 wide with no text margins gives 120 + 4 + 1 = 125, to which the style
    // then adds its frame and padding.
    const QSize contents(edit->fontMetrics().horizontalAdvance(text) + 2 * EDIT_OWN_MARGIN + margins.left()
                             + margins.right() + 1, // the cursor's width
                         edit->fontMetrics().height());
    return edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, edit).width();
}

void set_shortcut(QPushButton* button, const QKeySequence& keys, const QString& action)
{
    button->setShortcut(keys);
    // NativeText writes the keys as the platform does, so the tip names the keys the user really
    // presses: Ctrl+O on Windows, the Command symbol with O on macOS.
    button->setToolTip(u"%1 (%2)"_s.arg(action, keys.toString(QKeySequence::NativeText)));
}

QString error_text(const std::exception& error, const QString& action)
{
    return failure_text(error, action);
}

} // namespace

SegmentEditorTab::SegmentEditorTab(QWidget* parent, UserDialogs* user_dialogs)
    : QWidget(parent)
    , dialogs(dialogs_or_default(user_dialogs))
{
    setup_ui();
}

// Builds the widgets once, from the constructor. The order matters: the buttons exist before their
// signals are connected, and the table has its model before the tips are attached to it.
void SegmentEditorTab::setup_ui()
{
    auto* layout = new QVBoxLayout(this);

    auto* button_row = new QHBoxLayout;
    // The button member is taken by reference, because the connections further down use the
    // members that this sets.
    const auto make_button = [this, button_row](QPushButton*& button, const QString& name, const QString& label) {
        button = new QPushButton(label, this);
        button->setObjectName(name);
        button_row->addWidget(button);
    };
    make_button(load_btn, u"load_btn"_s, u"📂 Load Message"_s);
    make_button(add_btn, u"add_btn"_s, u"➕ Add Segment"_s);
    make_button(edit_btn, u"edit_btn"_s, u"✏️ Edit Segment"_s);
    make_button(delete_btn, u"delete_btn"_s, u"🗑 Delete Segment"_s);
    make_button(export_btn, u"export_btn"_s, u"💾 Export Message"_s);
    add_btn->setStyleSheet(u"background-color: #6C5CE7;"_s);
    set_shortcut(load_btn, QKeySequence(Qt::CTRL | Qt::Key_O), u"Load a message file"_s);
    set_shortcut(export_btn, QKeySequence(Qt::CTRL | Qt::Key_S), u"Export the message"_s);
    button_row->addStretch();
    layout->addLayout(button_row);

    connect(load_btn, &QPushButton::clicked, this, &SegmentEditorTab::load_message);
    connect(add_btn, &QPushButton::clicked, this, &SegmentEditorTab::add_segment);
    connect(edit_btn, &QPushButton::clicked, this, &SegmentEditorTab::edit_segment);
    connect(delete_btn, &QPushButton::clicked, this, &SegmentEditorTab::delete_segment);
    connect(export_btn, &QPushButton::clicked, this, &SegmentEditorTab::export_message);

    auto* splitter = new QSplitter(Qt::Vertical, this);

    auto* upper = new QWidget(splitter);
    auto* upper_layout = new QVBoxLayout(upper);
    upper_layout->setContentsMargins(0, 0, 0, 0);
    auto* segments_heading = new QLabel(u"📋 Segments"_s, upper);
    segments_heading->setStyleSheet(LARGE_PANEL_TITLE_STYLE);
    upper_layout->addWidget(segments_heading);

    // A model and a view rather than a table of items: a message of a million segments would otherwise make
    // three million cells; the view asks only for the rows it shows.
    segment_model = new SegmentTableModel(this);
    segment_model->setObjectName(u"segment_model"_s);
    segment_table = new QTableView(upper);
    segment_table->setObjectName(u"segment_table"_s);
    segment_table->setModel(segment_model);
    // Columns fit the text the model displays, and the model cuts content to 50 code points, so a
    // very long segment does not stretch its column.
    segment_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    segment_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    segment_table->setAlternatingRowColors(true);
    segment_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    segment_table->setWordWrap(false);
    segment_table->viewport()->setAcceptDrops(true);
    // Drops arrive at the viewport, not at the table around it. Qt runs the filter installed last
    // first, so eventFilter() sees a drag before the table's own handling does.
    segment_table->viewport()->installEventFilter(this);
    // ContentRole gives the whole content of a row, where the text displayed in column 1 may be
    // cut.
    TableFieldTips::attach(segment_table, SegmentTableModel::ContentRole, 1);
    upper_layout->addWidget(segment_table);

    auto* lower = new QWidget(splitter);
    auto* lower_layout = new QVBoxLayout(lower);
    lower_layout->setContentsMargins(0, 0, 0, 0);
    auto* preview_heading = new QLabel(u"👁️ Message Preview"_s, lower);
    preview_heading->setStyleSheet(LARGE_PANEL_TITLE_STYLE);
    lower_layout->addWidget(preview_heading);

    preview_text = new MessagePreview(lower);
    preview_text->setObjectName(u"preview_text"_s);
    use_message_font(preview_text, 10);
    preview_text->viewport()->setAcceptDrops(true);
    // The same arrangement as for the table: without the filter the text view would handle the
    // drag itself.
    preview_text->viewport()->installEventFilter(this);
    FieldInspection::attach(preview_text);
    lower_layout->addWidget(preview_text);

    splitter->addWidget(upper);
    splitter->addWidget(lower);
    // The sizes are shares rather than fixed heights: the splitter scales them to the room it has,
    // so the table gets four sevenths and the preview three.
    splitter->setSizes({400, 300});
    layout->addWidget(splitter);
}

void SegmentEditorTab::load_message()
{
    const QString path = dialogs->open_file_name(this, u"Select HL7 File"_s, QString(),
                                                 u"HL7 Files (*.hl7 *.txt);;All Files (*.*)"_s);
    // An empty path means that the user cancelled the file dialog.
    if (path.isEmpty())
        return;
    _load_path(path);
}

void SegmentEditorTab::_load_path(const QString& path)
{
    // Nothing is replaced before the file is read: on failure the previous segments, table and preview stay.
    std::optional<QString> text = load_message_file(dialogs, this, path, LoadFailureBox::critical);
    // load_message_file() has already shown the reason, so a second box here would repeat it.
    if (!text)
        return;
    // Reading has succeeded, but splitting the text into segments or filling the preview can still
    // throw, for instance when memory runs out. The exception must not escape into Qt's event
    // loop.
    try {
        segment_model->load(std::move(*text), parser);
        update_preview();
    } catch (const std::exception& e) {
        dialogs->critical(this, ERROR_TITLE, u"Failed to load file: %1"_s.arg(error_text(e, u"load the segments"_s)));
        return;
    }
    // The count goes in first and the path last. In the other order, a path that itself contains
    // "%2" would have that part replaced by the count.
    dialogs->information(this, SUCCESS_TITLE,
                         u"Loaded %1 segments from %2"_s.arg(segment_model->rowCount()).arg(path));
}

void SegmentEditorTab::add_segment()
{
    SegmentDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The preview is refreshed before _show_row(), which scrolls in the new text. The row number
    // is taken after the append, so with 4 segments before, the new one is row 4 of 5.
    segment_model->append(dialog.get_segment_data());
    update_preview();
    _show_row(segment_model->rowCount() - 1);
}

void SegmentEditorTab::edit_segment()
{
    const int row = _selected_row();
    if (row < 0) {
        dialogs->warning(this, WARNING_TITLE, u"Please select a segment to edit."_s);
        return;
    }
    // at() returns a copy of the record, so the model stays untouched until the dialog is
    // accepted.
    SegmentDialog dialog(this, segment_model->segments().at(row));
    if (dialog.exec() != QDialog::Accepted)
        return;
    segment_model->replace(row, dialog.get_segment_data());
    update_preview();
    // Refreshing the preview keeps its old scroll position, which may be far from the edited row,
    // so the row is brought into view here.
    _show_row(row);
}

void SegmentEditorTab::delete_segment()
{
    const int row = _selected_row();
    if (row < 0) {
        dialogs->warning(this, WARNING_TITLE, u"Please select a segment to delete."_s);
        return;
    }
    // The name is read while the row still exists; the question has to be answered before anything
    // is removed.
    const QString question =
        u"Are you sure you want to delete segment '%1'?"_s.arg(segment_model->segments().name(row));
    if (!dialogs->question(this, u"Delete Segment"_s, question))
        return;
    segment_model->remove(row);
    // No other row is selected or scrolled to after a removal; the preview stays near where the
    // user was reading.
    update_preview();
}

void SegmentEditorTab::export_message()
{
    // A reference to the model's own list, not a copy, which would double the memory a large
    // message takes.
    const SegmentList& segments = segment_model->segments();
    if (segments.empty()) {
        dialogs->warning(this, WARNING_TITLE, u"No segments to export."_s);
        return;
    }
    const QString path = dialogs->save_file_name(this, u"Export HL7 Message"_s, u"message.hl7"_s,
                                                 u"HL7 Files (*.hl7);;Text Files (*.txt)"_s);
    if (path.isEmpty())
        return;
    try {
        // Atomic: a failed export leaves an existing file as it was.
        write_text_file(path, segments.joined());
    } catch (const std::exception& e) {
        dialogs->critical(this, ERROR_TITLE, u"Failed to export: %1"_s.arg(error_text(e, u"export the message"_s)));
        return;
    }
    dialogs->information(this, SUCCESS_TITLE, u"Message exported to: %1"_s.arg(path));
}

void SegmentEditorTab::update_table()
{
    // Makes the table ask for its rows again. The preview is not touched; update_preview() does
    // that.
    segment_model->refill();
}

void SegmentEditorTab::update_preview()
{
    // Plain text: a segment whose content looks like HTML is shown as it stands. Each CR starts a new line.
    preview_text->show_segments(&segment_model->segments());
}

int SegmentEditorTab::_selected_row() const
{
    // The first of the selected cells in the order they were selected, as a table of items lists them.
    const QModelIndexList selected = segment_table->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

// Expects a valid row and a preview that already shows the current list, so callers run
// update_preview() first.
void SegmentEditorTab::_show_row(int row)
{
    segment_table->selectRow(row);
    segment_table->scrollTo(segment_model->index(row, 0));
    preview_text->scroll_to_segment(row);
}

// Returning true ends the event here, so the table or text view never sees a drag this tab has
// taken. A drag without one local file goes on to the base class.
bool SegmentEditorTab::eventFilter(QObject* watched, QEvent* event)
{
    // The table is compared first for a reason: its viewport has the filter while setup_ui() has
    // yet to make the preview. For an event from that viewport the || stops before it follows
    // preview_text, which is still null then.
    const bool ours = watched == segment_table->viewport() || watched == preview_text->viewport();
    if (ours && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)) {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both. Moves are accepted
        // as well as the entry, since otherwise the view's own handler could refuse the drag on
        // the way.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!dropped_file(drag->mimeData()).isEmpty()) {
            drag->acceptProposedAction();
            return true;
        }
    } else if (ours && event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        const QString path = dropped_file(drop->mimeData());
        if (!path.isEmpty()) {
            drop->acceptProposedAction();
            // After the drop has returned: the load may show a modal box, which must not run inside it.
            QMetaObject::invokeMethod(this, [this, path] { _load_path(path); }, Qt::QueuedConnection);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Without a record segment_data starts as an empty one. setup_ui() has to come before
// load_segment_data(), which writes into the input fields made there.
SegmentDialog::SegmentDialog(QWidget* parent, const std::optional<SegmentRecord>& record)
    : QDialog(parent)
    , segment_data(record.value_or(SegmentRecord{}))
{
    setup_ui();
    if (record) {
        setWindowTitle(u"Edit Segment"_s);
        load_segment_data();
    } else {
        setWindowTitle(u"Add Segment"_s);
    }
}

void SegmentDialog::setup_ui()
{
    setModal(true);
    setMinimumWidth(500);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;

    name_input = new QLineEdit(this);
    name_input->setObjectName(u"name_input"_s);
    name_input->setPlaceholderText(u"e.g., MSH, PID, PV1"_s);
    // At least 100 pixels, and more when the placeholder needs it in the current font: a need of
    // 85 gives 100, a need of 170 gives 170.
    name_input->setMaximumWidth(std::max(100, fitting_width(name_input, name_input->placeholderText())));
    form->addRow(u"Segment Name:"_s, name_input);

    content_input = new QTextEdit(this);
    content_input->setObjectName(u"content_input"_s);
    FieldInspection::attach(content_input);
    // Text pasted from a browser or word processor loses its formatting, as a segment is plain
    // text.
    content_input->setAcceptRichText(false);
    content_input->setPlaceholderText(u"Enter segment content (e.g., MSH|^~\\&|..."_s);
    content_input->setMinimumHeight(100);
    form->addRow(u"Segment Content:"_s, content_input);

    desc_input = new QLineEdit(this);
    desc_input->setObjectName(u"desc_input"_s);
    desc_input->setPlaceholderText(u"Optional description"_s);
    form->addRow(u"Description:"_s, desc_input);

    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept() makes exec() return QDialog::Accepted, the value the tab tests before it reads the
    // record.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void SegmentDialog::load_segment_data()
{
    name_input->setText(segment_data.name);
    content_input->setPlainText(segment_data.content);
    desc_input->setText(segment_data.description);
}

// Builds the record from the input fields as they are now; segment_data keeps what the dialog was
// opened with. It can be called after exec() has returned, because the fields live as long as the
// dialog object.
SegmentRecord SegmentDialog::get_segment_data() const
{
    // The raw text: toPlainText() would turn no-break spaces into spaces and line separators into line ends,
    // so a segment opened and accepted unchanged would come back altered.
    const QString content = editor_text(content_input->document());
    // The third member is left empty, also when an existing record was edited, so nothing parsed
    // from the old content is carried along with the new.
    return SegmentRecord{trimmed(name_input->text()), trimmed(content), {}, trimmed(desc_input->text())};
}
