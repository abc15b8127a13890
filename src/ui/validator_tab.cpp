/*
 * Builds the validator tab and carries one message from the editor through the validator to a
 * summary line and a result tree. The load button and a dropped file both end in _load_path, which
 * fills the editor and drops the old results. The validate button calls validate_message, which
 * wraps _validate so that an exception ends in a message box and an empty tree. These paths share
 * the summary label, the tree and the progress bar, and reset them together.
 */
#include "ui/validator_tab.h"

#include "core/conversion/conversion_error.h"
#include "core/message/text_file.h"
#include "ui/deidentify_action.h"
#include "ui/desktop_habits.h"
#include "ui/field_inspection.h"
#include "ui/message_input.h"
#include "ui/styles.h"
#include "ui/text_fit.h"
#include "ui/user_dialogs.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTextDocument>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

// Both the first entry of the version box and the value _validate compares with. If the two
// differed, the entry's text would be passed to the validator as a version.
const QString AUTO_DETECT = u"Auto-detect"_s;
const QString READY = u"Ready"_s;
const QString SUMMARY_STYLE = u"padding: 5px; font-size: 9pt;"_s;
const QString VALID_STYLE = u"color: #2ECC71; padding: 5px; font-size: 9pt;"_s;
const QString INVALID_STYLE = u"color: #E74C3C; padding: 5px; font-size: 9pt;"_s;
const QString LOADED_STYLE = u"color: #6C5CE7; padding: 5px; font-size: 9pt;"_s;

// The tree paints its text with colours, not style sheets, so the summary's green and red are
// repeated here as numbers: #2ECC71 is 46, 204, 113 and #E74C3C is 231, 76, 60.
const QColor VALID_COLOUR(46, 204, 113);
const QColor WARNING_COLOUR(241, 196, 15);
const QColor ERROR_COLOUR(231, 76, 60);

// Must match the position of "Severity" in the header labels and in the list of texts add_row
// passes to its item.
constexpr int SEVERITY_COLUMN = 1;

void add_row(QTreeWidget* tree, const QString& message, const QString& severity, const QString& description,
             const QColor& colour)
{
    // Constructing the item with the tree as parent appends it as a top-level row and gives the
    // tree ownership, so clear() also deletes it.
    auto* item = new QTreeWidgetItem(tree, {message, severity, description});
    item->setForeground(SEVERITY_COLUMN, colour);
    // A column too narrow for its text elides it; the tool tip shows it whole, as plain text.
    for (int column = 0; column < item->columnCount(); ++column) {
        // Qt guesses whether a tool tip is rich text, so a description such as "<b>" could be
        // taken as markup. The conversion escapes it first. Empty cells get no tool tip.
        if (!item->text(column).isEmpty())
            item->setToolTip(column, Qt::convertFromPlainText(item->text(column)));
    }
}

// The layout makes the panel the parent of the content, and the splitter then takes the panel, so
// neither needs a parent at creation.
QWidget* titled_panel(const QString& title, QWidget* content)
{
    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    auto* label = new QLabel(title, panel);
    label->setStyleSheet(PANEL_TITLE_STYLE);
    layout->addWidget(label);
    layout->addWidget(content);
    return panel;
}

} // namespace

// A null user_dialogs selects the real dialogs. Given ones are kept as a bare pointer and not
// deleted here, so they must outlive the tab's use of them.
ValidatorTab::ValidatorTab(QWidget* parent, UserDialogs* user_dialogs)
    : QWidget(parent)
    , dialogs(dialogs_or_default(user_dialogs))
{
    setup_ui();
}

void ValidatorTab::setup_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    validate_btn = new QPushButton(u"✓ Validate Message"_s, this);
    validate_btn->setObjectName(u"validate_btn"_s);
    validate_btn->setStyleSheet(u"background-color: #6C5CE7; padding: 6px 15px; font-weight: bold;"_s);
    connect(validate_btn, &QPushButton::clicked, this, &ValidatorTab::validate_message);
    controls->addWidget(validate_btn);
    clear_btn = new QPushButton(u"🗑 Clear"_s, this);
    clear_btn->setObjectName(u"clear_btn"_s);
    connect(clear_btn, &QPushButton::clicked, this, &ValidatorTab::clear_all);
    controls->addWidget(clear_btn);
    load_btn = new QPushButton(u"📂 Load File"_s, this);
    load_btn->setObjectName(u"load_btn"_s);
    connect(load_btn, &QPushButton::clicked, this, &ValidatorTab::load_file);
    controls->addWidget(load_btn);
    controls->addStretch();
    controls->addWidget(new QLabel(u"HL7 Version:"_s, this));
    version_combo = new QComboBox(this);
    version_combo->setObjectName(u"version_combo"_s);
    version_combo->setMaximumWidth(100);
    version_combo->addItems({AUTO_DETECT, u"2.3"_s, u"2.4"_s, u"2.5"_s, u"2.6"_s, u"2.7"_s, u"2.8"_s, u"2.9"_s});
    version_combo->setCurrentIndex(0);
    // Has to follow setMaximumWidth, because the limit is read once, when this is attached. With
    // 100 stored, a size hint of 120 widens the box to 120, while a hint of 80 leaves the limit at
    // 100.
    keep_text_whole(version_combo);
    controls->addWidget(version_combo);
    strict_check = new QCheckBox(u"Strict validation"_s, this);
    strict_check->setObjectName(u"strict_check"_s);
    strict_check->setChecked(false);
    controls->addWidget(strict_check);
    layout->addLayout(controls);
    set_shortcut(validate_btn, Qt::CTRL | Qt::Key_Return, u"Validate the message"_s);
    set_shortcut(clear_btn, Qt::CTRL | Qt::Key_L, u"Clear the message and the results"_s);
    set_shortcut(load_btn, QKeySequence::Open, u"Load a message file"_s);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    input_text = new QTextEdit;
    input_text->setObjectName(u"input_text"_s);
    FieldInspection::attach(input_text);
    add_deidentify_action(input_text);
    input_text->setPlaceholderText(u"Paste HL7 message for validation..."_s);
    use_message_font(input_text, 9);
    // The viewport is the child that receives drops in a scroll area. Only the first of several
    // dropped paths is loaded, and first() needs a list that is not empty.
    accept_file_drops(input_text->viewport(), [this](const QStringList& paths) { _load_path(paths.first()); });
    splitter->addWidget(titled_panel(u"📄 HL7 Message"_s, input_text));
    results_tree = new QTreeWidget;
    results_tree->setObjectName(u"results_tree"_s);
    results_tree->setHeaderLabels({u"Message"_s, u"Severity"_s, u"Description"_s});
    results_tree->setAlternatingRowColors(true);
    results_tree->setFont(QFont(u"Segoe UI"_s, 9));
    results_tree->setColumnWidth(0, 200);
    results_tree->setColumnWidth(1, 120);
    results_tree->header()->setStretchLastSection(true);
    splitter->addWidget(titled_panel(u"📊 Validation Results"_s, results_tree));
    // Equal numbers give the two panels equal shares; the splitter scales them to the width it
    // really has.
    splitter->setSizes({600, 600});
    // The stretch of 1 gives the splitter the spare height, so the control and status rows stay
    // low.
    layout->addWidget(splitter, 1);

    auto* status = new QHBoxLayout;
    status->setSpacing(8);
    summary_label = new QLabel(READY, this);
    summary_label->setObjectName(u"summary_label"_s);
    summary_label->setTextFormat(Qt::PlainText); // shows file names and message types as they stand
    summary_label->setStyleSheet(SUMMARY_STYLE);
    status->addWidget(summary_label);
    status->addStretch();
    progress_bar = new QProgressBar(this);
    progress_bar->setObjectName(u"progress_bar"_s);
    progress_bar->setMaximumWidth(150);
    progress_bar->setMaximumHeight(15);
    progress_bar->hide();
    status->addWidget(progress_bar);
    layout->addLayout(status);
}

// The slot is the boundary for exceptions, since Qt does not support one leaving a slot and
// passing through its event loop.
void ValidatorTab::validate_message()
{
    try {
        _validate();
    } catch (const std::exception& e) {
        // Memory ran out: the message stays as it is, and no part of a list of results is shown.
        results_tree->clear();
        progress_bar->hide();
        summary_label->setText(READY);
        summary_label->setStyleSheet(SUMMARY_STYLE);
        dialogs->critical(this, u"Validation Error"_s,
                          u"Failed to validate the message: %1"_s.arg(failure_text(e, u"finish the validation"_s)));
    }
}

void ValidatorTab::_validate()
{
    const QString message = editor_text(input_text->document());
    // Returns before anything is cleared, so results from an earlier run stay on screen after this
    // warning.
    if (is_blank(message)) {
        dialogs->warning(this, u"Validation Error"_s, u"Please enter a message to validate."_s);
        return;
    }

    results_tree->clear();
    // Validation runs inside this call, so 50 and 100 mark fixed steps and not measured progress.
    progress_bar->show();
    progress_bar->setValue(50);

    // Left without a value for auto-detection, which tells the validator that no version was
    // chosen. An entry such as "2.5" is passed on as its text.
    std::optional<QString> version;
    if (version_combo->currentText() != AUTO_DETECT)
        version = version_combo->currentText();
    const ValidationResult result = validator.validate_message(message, version, strict_check->isChecked());

    progress_bar->setValue(100);
    progress_bar->hide();

    // The displayed type is worked out here, not read from the result: a result type of "Unknown" (no MSH)
    // is looked up like any other, while an empty MSH-9 shows as "Unknown" without a description.
    QString type = u"Unknown"_s;
    QString description;
    if (!result.message_type.isEmpty()) {
        type = result.message_type;
        description = message_type_description(type);
    }

    if (result.valid) {
        const qsizetype total = result.total_messages;
        // One arg() call fills all the places in a single pass, so a "%3" inside the type or
        // description is not replaced. A total of 1 ends in "1 segment", a total of 3 in "3
        // segments".
        summary_label->setText(u"✅ Message is valid! Message Type: %1 (%2) - %3 segment%4"_s.arg(
            type, description, QString::number(total), total == 1 ? QString() : u"s"_s));
        summary_label->setStyleSheet(VALID_STYLE);
        add_row(results_tree, u"✅ Message Type: %1"_s.arg(type), u"Info"_s,
                u"%1 - %2 valid segments"_s.arg(description, QString::number(total)), VALID_COLOUR);
    } else {
        summary_label->setText(u"❌ Validation failed: %1 error(s), %2 warning(s) | Message Type: %3 (%4)"_s.arg(
            QString::number(result.error_count), QString::number(result.warning_count), type, description));
        summary_label->setStyleSheet(INVALID_STYLE);
        // The type row comes first here too, but in the warning colour, as the message did not
        // pass.
        add_row(results_tree, u"Message Type: %1"_s.arg(type), u"Info"_s, description, WARNING_COLOUR);
    }

    for (const ValidationIssue& issue : result.errors)
        add_row(results_tree, issue.message, u"🔴 Error"_s, issue.description, ERROR_COLOUR);
    // Outside the branches above, so warnings are listed even for a message that counts as valid,
    // and after the errors when there are both.
    for (const ValidationIssue& issue : result.warnings)
        add_row(results_tree, issue.message, u"🟡 Warning"_s, issue.description, WARNING_COLOUR);

    results_tree->expandAll();
}

void ValidatorTab::clear_all()
{
    // The version and the strict choice are left as the user set them; only the message and its
    // results go.
    input_text->clear();
    results_tree->clear();
    summary_label->setText(READY);
    summary_label->setStyleSheet(SUMMARY_STYLE);
    progress_bar->hide();
}

void ValidatorTab::load_file()
{
    const QString path =
        dialogs->open_file_name(this, u"Select HL7 File"_s, QString(), u"HL7 Files (*.hl7 *.txt);;All Files (*.*)"_s);
    // A cancelled dialog leaves the editor and the results untouched.
    if (path.isEmpty())
        return;
    _load_path(path);
}

void ValidatorTab::_load_path(const QString& path)
{
    // The file is read before anything on the tab changes, so without a text the previous message
    // and its results both remain.
    const std::optional<QString> text = load_message_file(dialogs, this, path, LoadFailureBox::warning);
    if (!text)
        return;
    // Plain text keeps a message that contains markup characters as it stands. The call also
    // resets the editor's undo history, so the replaced text cannot be brought back by undo.
    input_text->setPlainText(*text);
    // The results of the previous message are not shown beside this one.
    results_tree->clear();
    progress_bar->hide();
    summary_label->setText(u"Loaded: %1"_s.arg(name_after_last_slash(path)));
    summary_label->setStyleSheet(LOADED_STYLE);
}
