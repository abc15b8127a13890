#include "ui/diff_viewer_tab.h"

#include "core/conversion/conversion_error.h"
#include "core/diff/field_comparison.h"
#include "core/message/segment_lines.h"
#include "core/message/text_file.h"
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
// separated by LF and no block holds a CR, so each segment line is one block.
std::vector<PlacedSegment> place_segments(const QString& text)
{
    std::vector<PlacedSegment> placed;
    const std::vector<QStringView> lines = segment_lines(text);
    placed.reserve(lines.size());
    int block = 0;
    qsizetype block_start = 0; // where block begins in text
    qsizetype scanned = 0;     // LFs before this position are counted in block
    for (const QStringView line : lines) {
        const qsizetype at = line.data() - text.constData();
        for (qsizetype i = scanned; i < at; ++i) {
            if (text[i] == u'\n') {
                ++block;
                block_start = i + 1;
            }
        }
        scanned = at + line.size();
        placed.push_back({block, at - block_start, line});
    }
    return placed;
}

// The marks of a modified segment on both sides: the differing fields by position, and a tool tip naming them.
void mark_modified(const HL7Parser& parser, const SegmentDifference& difference, const PlacedSegment& left,
                   const PlacedSegment& right, DiffHighlighter::LineMark& left_mark,
                   DiffHighlighter::LineMark& right_mark)
{
    left_mark.type = right_mark.type = difference.type;
    QString tip = difference.message;
    const FieldComparison comparison = compare_fields(parser, left.line, right.line);
    if (comparison.names_differ()) {
        tip += u"\nSegment names differ: %1 / %2"_s.arg(comparison.left_name, comparison.right_name);
    } else if (!comparison.fields.empty()) {
        QStringList labels;
        // An empty field shows as its separator, so that the mark can be seen.
        const auto add_span = [](const PlacedSegment& placed, const std::optional<FieldSpan>& span,
                                 DiffHighlighter::LineMark& mark) {
            if (!span)
                return;
            if (span->length == 0)
                mark.field_spans.emplace_back(int(placed.offset) + span->start - 1, 1);
            else
                mark.field_spans.emplace_back(int(placed.offset) + span->start, span->length);
        };
        for (const DifferingField& field : comparison.fields) {
            labels << field.label;
            add_span(left, field.left, left_mark);
            add_span(right, field.right, right_mark);
        }
        tip += u'\n' + labels.join(u", "_s) + (labels.size() == 1 ? u" differs"_s : u" differ"_s);
    }
    left_mark.tool_tip = right_mark.tool_tip = tip;
}

} // namespace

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
    emit comparison_finished(u"Comparison complete: %1 changes found"_s.arg(QString::number(result.changes_count)));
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
