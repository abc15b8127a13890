/*
 * Builds the style sheets by swapping role names in braces for palette colours, and gives message
 * editors their monospace font. Each sheet constant passes through themed while static objects are
 * being set up, so the role table stands above them, and static setup in another source file can't
 * rely on them being filled yet. The message font is stated twice and must agree: in the QFont
 * from message_font, and in the message_font property rules that end the main theme, which
 * use_message_font selects.
 */
#include "ui/styles.h"

#include <QVariant>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

// One substitution made by themed. Both members are views that own no characters, so they must
// point at text that lives as long as the program, as string literals do.
struct Role
{
    // Includes the braces, so {accent} can't match inside {accent_hover}, nor {text} inside
    // {muted_text}, and the order of the table doesn't matter.
    QLatin1StringView name;
    QLatin1StringView colour;
};

// A palette colour can be used in a sheet only once it has a row here; a role without one stays in
// the sheet as literal text, and no error is raised.
const Role ROLES[] = {
    {QLatin1StringView("{background}"), palette::BACKGROUND},
    {QLatin1StringView("{bar_background}"), palette::BAR_BACKGROUND},
    {QLatin1StringView("{surface}"), palette::SURFACE},
    {QLatin1StringView("{outline}"), palette::OUTLINE},
    {QLatin1StringView("{outline_hover}"), palette::OUTLINE_HOVER},
    {QLatin1StringView("{text}"), palette::TEXT},
    {QLatin1StringView("{muted_text}"), palette::MUTED_TEXT},
    {QLatin1StringView("{accent}"), palette::ACCENT},
    {QLatin1StringView("{accent_hover}"), palette::ACCENT_HOVER},
    {QLatin1StringView("{accent_pressed}"), palette::ACCENT_PRESSED},
    {QLatin1StringView("{on_accent_text}"), palette::ON_ACCENT_TEXT},
    {QLatin1StringView("{success_green}"), palette::SUCCESS_GREEN},
    {QLatin1StringView("{error_red}"), palette::ERROR_RED},
    {QLatin1StringView("{warning_yellow}"), palette::WARNING_YELLOW},
    {QLatin1StringView("{raised_panel}"), palette::RAISED_PANEL},
};

} // namespace

// Works on its own copy, with one pass over the sheet for each role: "1px solid {outline}" becomes
// "1px solid #45475A". The braces around style rules survive because no role name matches them,
// and since no colour contains a brace, a later pass can't alter what an earlier one put in.
QString themed(QString sheet)
{
    for (const Role& role : ROLES)
        sheet.replace(role.name, role.colour);
    return sheet;
}

// Order matters: where two rules of equal specificity meet, the later wins, so the bar backgrounds of
// the status bar and toolbar come after the rule for every widget.
const QString MODERN_STYLE = themed(uR"(
QMainWindow {
    background-color: {background};
}
QWidget {
    background-color: {background};
    color: {text};
    font-family: "Segoe UI", Arial, sans-serif;
    font-size: 10pt;
}
QTabWidget::pane {
    border: 1px solid {surface};
    background-color: {background};
    border-radius: 4px;
}
QTabBar::tab {
    background-color: {surface};
    color: {text};
    padding: 8px 20px;
    margin-right: 2px;
    border-top-left-radius: 4px;
    border-top-right-radius: 4px;
    border: none;
}
QTabBar::tab:selected {
    background-color: {accent};
    color: {on_accent_text};
}
QTabBar::tab:hover:!selected {
    background-color: {outline};
}
QPushButton {
    background-color: {accent};
    color: {on_accent_text};
    border: none;
    padding: 8px 16px;
    border-radius: 4px;
    font-weight: bold;
}
QPushButton:hover {
    background-color: {accent_hover};
}
QPushButton:pressed {
    background-color: {accent_pressed};
}
QPushButton:disabled {
    background-color: {outline};
    color: {muted_text};
}
QLineEdit, QTextEdit, QPlainTextEdit {
    background-color: {surface};
    border: 1px solid {outline};
    border-radius: 4px;
    padding: 6px;
    color: {text};
}
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus {
    border: 1px solid {accent};
}
QComboBox {
    background-color: {surface};
    border: 1px solid {outline};
    border-radius: 4px;
    padding: 6px;
    color: {text};
}
QComboBox:hover {
    border: 1px solid {accent};
}
QComboBox::drop-down {
    border: none;
}
QComboBox {
    padding-right: 24px;
}
QComboBox::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: center right;
    width: 20px;
}
QComboBox::down-arrow {
    image: url(:/theme/down_arrow.png);
    width: 10px;
    height: 6px;
}
QComboBox::down-arrow:disabled {
    image: url(:/theme/down_arrow_disabled.png);
}
QComboBox QAbstractItemView {
    background-color: {surface};
    border: 1px solid {outline};
    color: {text};
}
QComboBox QAbstractItemView {
    selection-background-color: {accent};
    selection-color: {on_accent_text};
    outline: none;
}
QComboBox QFrame {
    background-color: {surface};
}
QScrollBar:vertical {
    background-color: {background};
    width: 12px;
    border-radius: 6px;
}
QScrollBar::handle:vertical {
    background-color: {outline};
    border-radius: 6px;
    min-height: 20px;
}
QScrollBar::handle:vertical:hover {
    background-color: {outline_hover};
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    border: none;
    background: none;
}
QScrollBar:horizontal {
    background-color: {background};
    height: 12px;
    border-radius: 6px;
}
QScrollBar::handle:horizontal {
    background-color: {outline};
    border-radius: 6px;
    min-width: 20px;
}
QScrollBar::handle:horizontal:hover {
    background-color: {outline_hover};
}
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal {
    border: none;
    background: none;
}
QScrollBar::add-page, QScrollBar::sub-page {
    background: none;
}
QStatusBar {
    background-color: {bar_background};
    color: {text};
}
QMenuBar {
    background-color: {bar_background};
    color: {text};
}
QMenuBar::item:selected {
    background-color: {accent};
}
QMenu {
    background-color: {surface};
    border: 1px solid {outline};
    color: {text};
}
QMenu::item:selected {
    background-color: {accent};
}
QToolBar {
    background-color: {bar_background};
    border: none;
    spacing: 3px;
    padding: 3px;
}
QToolBar QWidget, QStatusBar QWidget {
    background-color: {bar_background};
}
QToolBar QToolButton {
    color: {text};
    border: none;
    border-radius: 4px;
    padding: 3px 6px;
}
QToolBar QToolButton:hover {
    background-color: {outline};
}
QStatusBar::item {
    border: none;
}
QProgressBar {
    background-color: {surface};
    border-radius: 4px;
    text-align: center;
    color: {text};
}
QProgressBar::chunk {
    background-color: {accent};
    border-radius: 4px;
}
QGroupBox {
    border: 1px solid {outline};
    border-radius: 4px;
    margin-top: 1ex;
    padding-top: 10px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 10px;
    padding: 0 5px 0 5px;
    color: {accent};
}
QListWidget, QTableWidget, QTreeWidget {
    background-color: {surface};
    alternate-background-color: {background};
    border: 1px solid {outline};
    border-radius: 4px;
    color: {text};
}
QListWidget::item:selected, QTableWidget::item:selected, QTreeWidget::item:selected {
    background-color: {accent};
}
QListView, QTableView, QTreeView {
    background-color: {surface};
    color: {text};
    selection-background-color: {accent};
    selection-color: {on_accent_text};
}
QHeaderView::section {
    background-color: {outline};
    color: {text};
    padding: 4px;
    border: none;
}
QToolTip {
    background-color: {surface};
    color: {text};
    border: 1px solid {outline};
    padding: 4px;
}
QCheckBox {
    spacing: 8px;
}
QCheckBox::indicator {
    width: 18px;
    height: 18px;
}
QCheckBox::indicator:unchecked {
    background-color: {surface};
    border: 2px solid {outline};
    border-radius: 4px;
}
QCheckBox::indicator:checked {
    background-color: {accent};
    border: 2px solid {accent};
    border-radius: 4px;
}
QRadioButton {
    spacing: 8px;
}
QRadioButton::indicator {
    width: 14px;
    height: 14px;
}
QRadioButton::indicator:unchecked {
    background-color: {surface};
    border: 2px solid {outline};
    border-radius: 9px;
}
QRadioButton::indicator:checked {
    background-color: {accent};
    border: 2px solid {accent};
    border-radius: 9px;
}
QSplitter::handle {
    background-color: {outline};
}
QDialog {
    background-color: {background};
}
QMessageBox {
    background-color: {background};
}
*[message_font="9pt"] {
    font-family: "Consolas", "DejaVu Sans Mono", "Liberation Mono", "Menlo", "Courier New", monospace;
    font-size: 9pt;
}
*[message_font="10pt"] {
    font-family: "Consolas", "DejaVu Sans Mono", "Liberation Mono", "Menlo", "Courier New", monospace;
    font-size: 10pt;
}
)"_s);

// Against the theme, tab padding drops from 8px 20px to 5px 15px, the pane moves up 1px towards
// the tabs, and drawBase is off so no base line is drawn behind them. The colours repeat the
// theme's roles, so a change of role there has to be made here too.
const QString TAB_WIDGET_STYLE = themed(uR"(
QTabWidget::pane {
    border: 1px solid {surface};
    background-color: {background};
    border-radius: 4px;
    margin-top: -1px;
}
QTabBar::tab {
    background-color: {surface};
    color: {text};
    padding: 5px 15px;
    margin-right: 2px;
    border-top-left-radius: 4px;
    border-top-right-radius: 4px;
    border: none;
    font-size: 10pt;
}
QTabBar::tab:selected {
    background-color: {accent};
    color: {on_accent_text};
}
QTabBar::tab:hover:!selected {
    background-color: {outline};
}
QTabBar {
    qproperty-drawBase: 0;
}
)"_s);

// The right padding of 20px equals the drop-down's width, which keeps long text from running under
// the arrow; change the two together. The nested QAbstractItemView rule styles the popup list.
const QString CONVERTER_COMBO_STYLE = themed(uR"(QComboBox {
    background-color: {surface};
    border: 1px solid {outline};
    border-radius: 4px;
    padding: 4px 20px 4px 8px;
    color: {text};
    min-height: 24px;
}
QComboBox:hover {
    border: 1px solid {accent};
}
QComboBox::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: top right;
    width: 20px;
    border: none;
    border-left: 1px solid {outline};
    border-top-right-radius: 4px;
    border-bottom-right-radius: 4px;
}
QComboBox::down-arrow {
    image: url(:/theme/down_arrow.png);
    width: 10px;
    height: 6px;
}
QComboBox QAbstractItemView {
    background-color: {surface};
    border: 1px solid {outline};
    color: {text};
    selection-background-color: {accent};
    selection-color: {on_accent_text};
})"_s);

// Matches QTextEdit alone, so a QPlainTextEdit given this sheet would keep the theme's look. It
// sets no font, which leaves the theme's message_font rules in force.
const QString MESSAGE_EDITOR_STYLE = themed(uR"(QTextEdit {
    background-color: {surface};
    border: 1px solid {outline};
    border-radius: 4px;
    padding: 6px;
    color: {text};
}
QTextEdit:focus {
    border: 1px solid {accent};
})"_s);

// A widget's own sheet outranks one inherited from a parent, whatever the selectors, so the 2px
// border stays when the notice has focus instead of becoming the theme's 1px one.
const QString FILE_ONLY_NOTICE_STYLE = themed(uR"(QTextEdit {
    background-color: {raised_panel};
    border: 2px solid {accent};
    border-radius: 4px;
    padding: 15px;
    color: {text};
    font-size: 11pt;
    font-weight: bold;
})"_s);

// Bare declarations without a selector, which Qt applies to the widget given the sheet. To add a
// rule with a selector, these would need one as well.
const QString PANEL_TITLE_STYLE = themed(u"font-weight: bold; font-size: 10pt; color: {accent};"_s);
const QString LARGE_PANEL_TITLE_STYLE = themed(u"font-weight: bold; font-size: 11pt; color: {accent};"_s);

// The disabled rule repeats the theme's because the green set on the button itself would otherwise
// win, leaving a disabled button green. For the same reason the green stays under the pointer and
// while pressed. The enabled text colour and rounded corners still come from the theme.
const QString SAVE_BUTTON_STYLE = themed(uR"(QPushButton {
    background-color: {success_green};
    padding: 6px 15px;
    font-weight: bold;
}
QPushButton:disabled {
    background-color: {outline};
    color: {muted_text};
})"_s);

// Sets just what differs: the theme still supplies the track's background, the centred text and
// the rounded corners. The text colour applies across the whole bar, not only over the chunk.
const QString SUCCESS_CHUNK_STYLE = themed(uR"(QProgressBar {
    color: {background};
}
QProgressBar::chunk {
    background-color: {success_green};
})"_s);

QFont message_font(int point_size)
{
    // Consolas is a Windows font: elsewhere the first monospace family present stands in, and failing all of
    // them the style hint picks the system's own.
    QFont font;
    // Tried in order. The theme's message_font rules list the same names, and under the theme it
    // is their list that counts, so keep the two in step.
    font.setFamilies({u"Consolas"_s, u"DejaVu Sans Mono"_s, u"Liberation Mono"_s, u"Menlo"_s, u"Courier New"_s});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    // Must be above zero: Qt warns about any other value and ignores it.
    font.setPointSize(point_size);
    return font;
}

// A size of 9 sets the property to "9pt", which matches the theme's *[message_font="9pt"] rule;
// that selector is more specific than plain QWidget, so its family and size win. A size without a
// rule, say 12, would match nothing and leave the theme's ordinary font showing. Call this before
// the editor is first styled, since Qt may not restyle a widget when such a property changes
// later.
void use_message_font(QWidget* editor, int point_size)
{
    // Takes effect where no style sheet sets a font, as in a window outside the theme.
    editor->setFont(message_font(point_size));
    // The theme sets every widget's family and size; this property selects its monospace rule instead.
    editor->setProperty("message_font", u"%1pt"_s.arg(point_size));
}
