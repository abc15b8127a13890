#include "ui/segment_editor_tab.h"

#include "core/message/text_file.h"
#include "ui/user_dialogs.h"

#include <QBrush>
#include <QColor>
#include <QDialogButtonBox>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

const QString WARNING_TITLE = u"Warning"_s;
const QString ERROR_TITLE = u"Error"_s;
const QString SUCCESS_TITLE = u"Success"_s;
const QString HEADING_STYLE = u"font-weight: bold; font-size: 11pt; color: #6C5CE7;"_s;
const QString MSH_NAME = u"MSH"_s;
constexpr int CONTENT_PREVIEW_LENGTH = 50;

QFont mono_font()
{
    return QFont(u"Consolas"_s, 10);
}

// At most 50 code points of content; a longer one is cut after its 50th code point and gets "...".
QString content_preview(const QString& content)
{
    if (content.size() <= CONTENT_PREVIEW_LENGTH) // never more code points than UTF-16 units
        return content;
    qsizetype end = 0;
    for (int n = 0; n < CONTENT_PREVIEW_LENGTH; ++n) {
        if (end >= content.size())
            return content;
        if (content[end].isHighSurrogate() && end + 1 < content.size() && content[end + 1].isLowSurrogate())
            end += 2;
        else
            end += 1;
    }
    if (end >= content.size())
        return content;
    return content.first(end) + u"..."_s;
}

QString join_contents(const std::vector<SegmentRecord>& segments)
{
    qsizetype size = 0;
    for (const SegmentRecord& record : segments)
        size += record.content.size() + 1;
    QString text;
    text.reserve(size);
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0)
            text += u'\r';
        text += segments[i].content;
    }
    return text;
}

QString error_text(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

SegmentEditorTab::SegmentEditorTab(QWidget* parent, UserDialogs* user_dialogs)
    : QWidget(parent)
    , dialogs(dialogs_or_default(user_dialogs))
{
    setup_ui();
}

void SegmentEditorTab::setup_ui()
{
    auto* layout = new QVBoxLayout(this);

    auto* button_row = new QHBoxLayout;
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
    segments_heading->setStyleSheet(HEADING_STYLE);
    upper_layout->addWidget(segments_heading);

    segment_table = new QTableWidget(0, 3, upper);
    segment_table->setObjectName(u"segment_table"_s);
    segment_table->setHorizontalHeaderLabels({u"Segment"_s, u"Content"_s, u"Description"_s});
    segment_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    segment_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    segment_table->setAlternatingRowColors(true);
    segment_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    upper_layout->addWidget(segment_table);

    auto* lower = new QWidget(splitter);
    auto* lower_layout = new QVBoxLayout(lower);
    lower_layout->setContentsMargins(0, 0, 0, 0);
    auto* preview_heading = new QLabel(u"👁️ Message Preview"_s, lower);
    preview_heading->setStyleSheet(HEADING_STYLE);
    lower_layout->addWidget(preview_heading);

    preview_text = new QTextEdit(lower);
    preview_text->setObjectName(u"preview_text"_s);
    preview_text->setReadOnly(true);
    preview_text->setFont(mono_font());
    lower_layout->addWidget(preview_text);

    splitter->addWidget(upper);
    splitter->addWidget(lower);
    splitter->setSizes({400, 300});
    layout->addWidget(splitter);
}

void SegmentEditorTab::load_message()
{
    const QString path = dialogs->open_file_name(this, u"Select HL7 File"_s, QString(),
                                                 u"HL7 Files (*.hl7 *.txt);;All Files (*.*)"_s);
    if (path.isEmpty())
        return;
    std::vector<SegmentRecord> loaded;
    try {
        loaded = parser.parse_message(read_text_file(path));
    } catch (const std::exception& e) {
        // Nothing was replaced yet: the previous segments, table and preview stay.
        dialogs->critical(this, ERROR_TITLE, u"Failed to load file: %1"_s.arg(error_text(e)));
        return;
    }
    segments = std::move(loaded);
    update_table();
    update_preview();
    dialogs->information(this, SUCCESS_TITLE, u"Loaded %1 segments from %2"_s.arg(segments.size()).arg(path));
}

void SegmentEditorTab::add_segment()
{
    SegmentDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    segments.push_back(dialog.get_segment_data());
    update_table();
    update_preview();
}

void SegmentEditorTab::edit_segment()
{
    const int row = _selected_row();
    if (row < 0) {
        dialogs->warning(this, WARNING_TITLE, u"Please select a segment to edit."_s);
        return;
    }
    SegmentDialog dialog(this, segments[size_t(row)]);
    if (dialog.exec() != QDialog::Accepted)
        return;
    segments[size_t(row)] = dialog.get_segment_data();
    update_table();
    update_preview();
}

void SegmentEditorTab::delete_segment()
{
    const int row = _selected_row();
    if (row < 0) {
        dialogs->warning(this, WARNING_TITLE, u"Please select a segment to delete."_s);
        return;
    }
    const QString question = u"Are you sure you want to delete segment '%1'?"_s.arg(segments[size_t(row)].name);
    if (!dialogs->question(this, u"Delete Segment"_s, question))
        return;
    segments.erase(segments.begin() + row);
    update_table();
    update_preview();
}

void SegmentEditorTab::export_message()
{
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
        write_text_file(path, join_contents(segments));
    } catch (const std::exception& e) {
        dialogs->critical(this, ERROR_TITLE, u"Failed to export: %1"_s.arg(error_text(e)));
        return;
    }
    dialogs->information(this, SUCCESS_TITLE, u"Message exported to: %1"_s.arg(path));
}

void SegmentEditorTab::update_table()
{
    const QFont font = mono_font();
    const QBrush msh_tint(QColor(108, 92, 231, 50));
    // A message of 100,000 segments makes 300,000 cells. While the columns resize to their contents, every
    // new cell would make the header measure its sample of rows again (minutes for such a message), so the
    // columns hold still and nothing repaints until all cells are in; then they resize once.
    QHeaderView* header = segment_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    segment_table->setUpdatesEnabled(false);
    segment_table->setRowCount(int(segments.size()));
    for (int row = 0; row < int(segments.size()); ++row) {
        const SegmentRecord& record = segments[size_t(row)];
        auto* name_item = new QTableWidgetItem(record.name);
        name_item->setFont(font);
        auto* content_item = new QTableWidgetItem(content_preview(record.content));
        content_item->setFont(font);
        auto* description_item = new QTableWidgetItem(record.description);
        if (record.name == MSH_NAME) {
            name_item->setBackground(msh_tint);
            content_item->setBackground(msh_tint);
            description_item->setBackground(msh_tint);
        }
        segment_table->setItem(row, 0, name_item);
        segment_table->setItem(row, 1, content_item);
        segment_table->setItem(row, 2, description_item);
    }
    segment_table->setUpdatesEnabled(true);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
}

void SegmentEditorTab::update_preview()
{
    if (segments.empty()) {
        preview_text->clear();
        return;
    }
    // Plain text: a segment whose content looks like HTML is shown as it stands. Each CR starts a new line.
    preview_text->setPlainText(join_contents(segments));
}

int SegmentEditorTab::_selected_row() const
{
    const QList<QTableWidgetItem*> selected = segment_table->selectedItems();
    return selected.isEmpty() ? -1 : selected.first()->row();
}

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
    name_input->setMaximumWidth(100);
    form->addRow(u"Segment Name:"_s, name_input);

    content_input = new QTextEdit(this);
    content_input->setObjectName(u"content_input"_s);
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

SegmentRecord SegmentDialog::get_segment_data() const
{
    // The raw text: toPlainText() would turn no-break spaces into spaces and line separators into line ends,
    // so a segment opened and accepted unchanged would come back altered.
    QString content = content_input->document()->toRawText();
    content.replace(QChar::ParagraphSeparator, u'\n');
    return SegmentRecord{trimmed(name_input->text()), trimmed(content), {}, trimmed(desc_input->text())};
}
