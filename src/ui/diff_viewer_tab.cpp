#include "ui/diff_viewer_tab.h"

#include "core/conversion/conversion_error.h"
#include "core/message/text_file.h"
#include "main_window.h"
#include "ui/user_dialogs.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString READY = u"Ready"_s;
const QString PLAIN_SUMMARY_STYLE = u"padding: 5px;"_s;
const QString FILE_FILTER = u"HL7 Files (*.hl7 *.txt);;All Files (*.*)"_s;
const QString PANEL_LABEL_STYLE = u"font-weight: bold; font-size: 11pt; color: #6C5CE7;"_s;
const QString SIDE_BY_SIDE = u"side_by_side"_s;
const QString UNIFIED = u"unified"_s;

QTextCharFormat background_format(int red, int green, int blue, int alpha)
{
    QTextCharFormat format;
    format.setBackground(QColor(red, green, blue, alpha));
    return format;
}

QFont editor_font()
{
    QFont font(u"Consolas"_s, 10);
    font.setStyleHint(QFont::Monospace);
    return font;
}

// One segment of an editor's message: the text block it stands in, where the segment begins in that block
// (the message's leading whitespace is trimmed away before parsing) and the segment line itself.
struct PlacedSegment
{
    int block;
    qsizetype offset;
    QStringView line;
};

// The segments in the order parse_message finds them in text, which is an editor's text: blocks are
// separated by LF and no block holds a CR, so each non-blank block is one segment.
std::vector<PlacedSegment> place_segments(const QString& text)
{
    std::vector<PlacedSegment> placed;
    const QStringView whole(text);
    const QStringView trimmed = trimmed_view(whole);
    const qsizetype begin = trimmed.data() - whole.data();
    const qsizetype end = begin + trimmed.size();
    qsizetype line_start = 0;
    for (int block = 0; line_start <= text.size(); ++block) {
        qsizetype line_end = text.indexOf(u'\n', line_start);
        if (line_end < 0)
            line_end = text.size();
        const qsizetype from = std::max(line_start, begin);
        const qsizetype to = std::min(line_end, end);
        if (from < to) {
            const QStringView line = whole.sliced(from, to - from);
            if (!is_blank(line))
                placed.push_back({block, from - line_start, line});
        }
        line_start = line_end + 1;
    }
    return placed;
}

// Start and length of each field of a segment line, as the parser splits it.
std::vector<std::pair<int, int>> field_extents(const FieldList& fields)
{
    std::vector<std::pair<int, int>> extents;
    int start = 0;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const int length = int(fields.view(i).size());
        extents.emplace_back(start, length);
        start += length + 1;
    }
    return extents;
}

QString field_label(const QString& name, qsizetype index)
{
    // MSH-1 is the field separator itself, so MSH's piece n is MSH-(n+1).
    return u"%1-%2"_s.arg(name, QString::number(name == u"MSH" ? index + 1 : index));
}

// The marks of a modified segment on both sides: the differing fields by position, and a tool tip naming them.
void mark_modified(const HL7Parser& parser, const SegmentDifference& difference, const PlacedSegment& left,
                   const PlacedSegment& right, DiffHighlighter::LineMark& left_mark,
                   DiffHighlighter::LineMark& right_mark)
{
    left_mark.type = right_mark.type = difference.type;
    QString tip = difference.message;
    const SegmentRecord left_record = parser.parse_segment(left.line);
    const SegmentRecord right_record = parser.parse_segment(right.line);
    if (left_record.name != right_record.name) {
        tip += u"\nSegment names differ: %1 / %2"_s.arg(left_record.name, right_record.name);
    } else if (!left_record.fields.isEmpty() && !right_record.fields.isEmpty()) {
        const auto left_extents = field_extents(left_record.fields);
        const auto right_extents = field_extents(right_record.fields);
        QStringList labels;
        const qsizetype count = std::max(left_record.fields.size(), right_record.fields.size());
        for (qsizetype i = 1; i < count; ++i) {
            if (left_record.fields.view(i) == right_record.fields.view(i) && i < left_record.fields.size()
                && i < right_record.fields.size())
                continue;
            labels << field_label(left_record.name, i);
            const auto add_span = [i](const PlacedSegment& placed, const std::vector<std::pair<int, int>>& extents,
                                      DiffHighlighter::LineMark& mark) {
                if (i >= qsizetype(extents.size()))
                    return;
                const auto [start, length] = extents[size_t(i)];
                // An empty field shows as its separator, so that the mark can be seen.
                if (length == 0)
                    mark.field_spans.emplace_back(int(placed.offset) + start - 1, 1);
                else
                    mark.field_spans.emplace_back(int(placed.offset) + start, length);
            };
            add_span(left, left_extents, left_mark);
            add_span(right, right_extents, right_mark);
        }
        if (!labels.isEmpty())
            tip += u'\n' + labels.join(u", "_s) + (labels.size() == 1 ? u" differs"_s : u" differ"_s);
    }
    left_mark.tool_tip = right_mark.tool_tip = tip;
}

} // namespace

DiffHighlighter::DiffHighlighter(QTextDocument* document, Mode highlight_mode)
    : QSyntaxHighlighter(document)
    , added_format(background_format(46, 204, 113, 80))
    , removed_format(background_format(231, 76, 60, 80))
    , modified_format(background_format(241, 196, 15, 80))
    , changed_field_format(background_format(241, 196, 15, 200))
    , mode(highlight_mode)
{
    changed_field_format.setFontUnderline(true);
}

void DiffHighlighter::set_marks(QHash<int, LineMark> block_marks)
{
    marks = std::move(block_marks);
    rehighlight();
}

void DiffHighlighter::clear_marks()
{
    if (marks.isEmpty())
        return;
    marks.clear();
    rehighlight();
}

const DiffHighlighter::LineMark* DiffHighlighter::mark_of(int block_number) const
{
    const auto it = marks.constFind(block_number);
    return it == marks.constEnd() ? nullptr : &*it;
}

const QTextCharFormat* DiffHighlighter::format_of(const QString& type) const
{
    if (type == u"added")
        return &added_format;
    if (type == u"removed")
        return &removed_format;
    if (type == u"modified")
        return &modified_format;
    return nullptr;
}

void DiffHighlighter::highlightBlock(const QString& text)
{
    const int block = currentBlock().blockNumber();
    if (mode == Mode::unified) {
        // The first two lines are the headers; every later line starts with its kind.
        if (block < 2 || text.isEmpty())
            return;
        const QChar kind = text.front();
        if (kind == u'+')
            setFormat(0, int(text.size()), added_format);
        else if (kind == u'-')
            setFormat(0, int(text.size()), removed_format);
        else if (kind == u'@')
            setFormat(0, int(text.size()), modified_format);
        return;
    }
    const LineMark* mark = mark_of(block);
    if (!mark)
        return;
    if (const QTextCharFormat* format = format_of(mark->type))
        setFormat(0, int(text.size()), *format);
    for (const auto& [start, length] : mark->field_spans)
        setFormat(start, length, changed_field_format);
}

DiffViewerTab::DiffViewerTab(QWidget* parent, UserDialogs* user_dialogs)
    : QWidget(parent)
    , dialogs(dialogs_or_default(user_dialogs))
{
    setup_ui();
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
    options->addStretch();
    layout->addLayout(options);

    editor_splitter = new QSplitter(Qt::Horizontal, this);
    editor_splitter->setObjectName(u"editor_splitter"_s);
    const auto add_panel = [this](const QString& label_text, const QString& label_name, const QString& editor_name) {
        auto* panel = new QWidget(editor_splitter);
        auto* panel_layout = new QVBoxLayout(panel);
        panel_layout->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(label_text, panel);
        label->setObjectName(label_name);
        label->setStyleSheet(PANEL_LABEL_STYLE);
        auto* editor = new QTextEdit(panel);
        editor->setObjectName(editor_name);
        editor->setAcceptRichText(false);
        editor->setFont(editor_font());
        editor->viewport()->installEventFilter(this);
        panel_layout->addWidget(label);
        panel_layout->addWidget(editor);
        editor_splitter->addWidget(panel);
        return editor;
    };
    left_text = add_panel(u"📄 Left Message"_s, u"left_label"_s, u"left_text"_s);
    right_text = add_panel(u"📄 Right Message"_s, u"right_label"_s, u"right_text"_s);
    editor_splitter->setSizes({700, 700});
    left_highlighter = new DiffHighlighter(left_text->document());
    left_highlighter->setObjectName(u"left_highlighter"_s);
    right_highlighter = new DiffHighlighter(right_text->document());
    right_highlighter->setObjectName(u"right_highlighter"_s);
    connect(left_text, &QTextEdit::textChanged, this, &DiffViewerTab::on_text_change);
    connect(right_text, &QTextEdit::textChanged, this, &DiffViewerTab::on_text_change);

    unified_text = new QPlainTextEdit(this);
    unified_text->setObjectName(u"unified_text"_s);
    unified_text->setReadOnly(true);
    unified_text->setFont(editor_font());
    unified_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    unified_text->setPlaceholderText(u"The two texts have the same lines."_s);
    unified_highlighter = new DiffHighlighter(unified_text->document(), DiffHighlighter::Mode::unified);
    unified_highlighter->setObjectName(u"unified_highlighter"_s);

    view_stack = new QStackedWidget(this);
    view_stack->setObjectName(u"view_stack"_s);
    view_stack->addWidget(editor_splitter);
    view_stack->addWidget(unified_text);
    layout->addWidget(view_stack);

    summary_label = new QLabel(READY, this);
    summary_label->setObjectName(u"summary_label"_s);
    summary_label->setTextFormat(Qt::PlainText);
    summary_label->setStyleSheet(PLAIN_SUMMARY_STYLE);
    layout->addWidget(summary_label);
}

QString DiffViewerTab::editor_text(const QTextEdit* editor)
{
    // The raw text, not toPlainText(), which would turn no-break spaces into spaces and line separators
    // into line ends; blocks are separated by U+2029, which a plain-text editor never holds otherwise.
    QString text = editor->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

void DiffViewerTab::load_message(const QString& side)
{
    const bool left = side == u"left";
    const QString title = u"Select %1 Message"_s.arg(left ? u"Left"_s : u"Right"_s);
    const QString path = dialogs->open_file_name(this, title, QString(), FILE_FILTER);
    if (path.isEmpty())
        return;
    QString text;
    try {
        text = read_text_file(path);
    } catch (const ConversionError& e) {
        dialogs->critical(this, u"Error"_s, u"Failed to load file: %1"_s.arg(e.text()));
        return;
    }
    (left ? left_text : right_text)->setPlainText(text);
    (left ? left_content : right_content) = text;
    _show_editors();
    summary_label->setText(u"Loaded %1 message from: %2"_s.arg(left ? u"left"_s : u"right"_s, path));
    summary_label->setStyleSheet(u"color: #6C5CE7; padding: 5px;"_s);
}

void DiffViewerTab::on_text_change()
{
    left_content = editor_text(left_text);
    right_content = editor_text(right_text);
    // Marking itself signals a change; only an edit of the text makes the marks stale.
    if ((left_highlighter->has_marks() || right_highlighter->has_marks())
        && (left_content != marked_left || right_content != marked_right))
        _clear_marks();
}

void DiffViewerTab::compare_messages()
{
    const QString left = editor_text(left_text);
    const QString right = editor_text(right_text);
    if (left.isEmpty() && right.isEmpty()) {
        dialogs->warning(this, u"Warning"_s, u"Please load or enter messages to compare."_s);
        return;
    }
    const QString view_mode = side_by_side_radio->isChecked() ? SIDE_BY_SIDE : UNIFIED;
    const ComparisonResult result = diff_engine.compare(left, right);
    summary_label->setText(u"%1 | %2 change(s) detected"_s.arg(
        result.identical ? u"✅ Messages are identical"_s : u"🔄 Messages are different"_s,
        QString::number(result.changes_count)));
    summary_label->setStyleSheet(
        u"color: %1; padding: 5px;"_s.arg(result.identical ? u"#2ECC71"_s : u"#F1C40F"_s));
    highlight_differences(result, view_mode);
    if (auto* main_window = qobject_cast<MainWindow*>(window()); main_window && main_window->status_bar)
        main_window->status_bar->showMessage(
            u"Comparison complete: %1 changes found"_s.arg(QString::number(result.changes_count)));
}

void DiffViewerTab::highlight_differences(const ComparisonResult& diff_result, const QString& view_mode)
{
    marked_left = editor_text(left_text);
    marked_right = editor_text(right_text);
    const std::vector<PlacedSegment> left_segments = place_segments(marked_left);
    const std::vector<PlacedSegment> right_segments = place_segments(marked_right);
    QHash<int, DiffHighlighter::LineMark> left_marks;
    QHash<int, DiffHighlighter::LineMark> right_marks;
    for (const SegmentDifference& difference : diff_result.differences) {
        const size_t index = size_t(difference.line - 1);
        const PlacedSegment* left = index < left_segments.size() ? &left_segments[index] : nullptr;
        const PlacedSegment* right = index < right_segments.size() ? &right_segments[index] : nullptr;
        if (left && right) {
            mark_modified(diff_engine.parser, difference, *left, *right, left_marks[left->block],
                          right_marks[right->block]);
        } else if (left || right) {
            DiffHighlighter::LineMark& mark = left ? left_marks[left->block] : right_marks[right->block];
            mark.type = difference.type;
            mark.tool_tip = difference.message;
        }
    }
    left_highlighter->set_marks(std::move(left_marks));
    right_highlighter->set_marks(std::move(right_marks));

    if (view_mode == UNIFIED) {
        unified_text->setPlainText(diff_result.line_diff.join(u'\n'));
        view_stack->setCurrentWidget(unified_text);
    } else {
        view_stack->setCurrentWidget(editor_splitter);
    }
}

void DiffViewerTab::clear_all()
{
    left_text->clear();
    right_text->clear();
    left_content.clear();
    right_content.clear();
    _clear_marks();
    unified_text->clear();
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
}

bool DiffViewerTab::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        QTextEdit* editor = watched == left_text->viewport()    ? left_text
                            : watched == right_text->viewport() ? right_text
                                                                : nullptr;
        if (editor) {
            const auto* help = static_cast<QHelpEvent*>(event);
            const DiffHighlighter* highlighter = editor == left_text ? left_highlighter : right_highlighter;
            const DiffHighlighter::LineMark* mark =
                highlighter->mark_of(editor->cursorForPosition(help->pos()).blockNumber());
            // As rich text made from the plain tip: a segment name that looks like HTML shows as it stands.
            if (mark && !mark->tool_tip.isEmpty())
                QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(mark->tool_tip), editor->viewport());
            else
                QToolTip::hideText();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
