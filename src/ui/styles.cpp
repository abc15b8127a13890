#include "ui/styles.h"

using namespace Qt::StringLiterals;

// Order matters: where two rules of equal specificity meet, the later wins, so the bar backgrounds of
// the status bar and toolbar come after the rule for every widget.
const QString MODERN_STYLE = uR"(
QMainWindow {
    background-color: #1E1E2E;
}
QWidget {
    background-color: #1E1E2E;
    color: #CDD6F4;
    font-family: "Segoe UI", Arial, sans-serif;
    font-size: 10pt;
}
QTabWidget::pane {
    border: 1px solid #313244;
    background-color: #1E1E2E;
    border-radius: 4px;
}
QTabBar::tab {
    background-color: #313244;
    color: #CDD6F4;
    padding: 8px 20px;
    margin-right: 2px;
    border-top-left-radius: 4px;
    border-top-right-radius: 4px;
    border: none;
}
QTabBar::tab:selected {
    background-color: #6C5CE7;
    color: white;
}
QTabBar::tab:hover:!selected {
    background-color: #45475A;
}
QPushButton {
    background-color: #6C5CE7;
    color: white;
    border: none;
    padding: 8px 16px;
    border-radius: 4px;
    font-weight: bold;
}
QPushButton:hover {
    background-color: #7C6CE7;
}
QPushButton:pressed {
    background-color: #5C4CE7;
}
QPushButton:disabled {
    background-color: #45475A;
    color: #6C7086;
}
QLineEdit, QTextEdit, QPlainTextEdit {
    background-color: #313244;
    border: 1px solid #45475A;
    border-radius: 4px;
    padding: 6px;
    color: #CDD6F4;
}
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus {
    border: 1px solid #6C5CE7;
}
QComboBox {
    background-color: #313244;
    border: 1px solid #45475A;
    border-radius: 4px;
    padding: 6px;
    color: #CDD6F4;
}
QComboBox:hover {
    border: 1px solid #6C5CE7;
}
QComboBox::drop-down {
    border: none;
}
QComboBox QAbstractItemView {
    background-color: #313244;
    border: 1px solid #45475A;
    color: #CDD6F4;
}
QScrollBar:vertical {
    background-color: #1E1E2E;
    width: 12px;
    border-radius: 6px;
}
QScrollBar::handle:vertical {
    background-color: #45475A;
    border-radius: 6px;
    min-height: 20px;
}
QScrollBar::handle:vertical:hover {
    background-color: #585B70;
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    border: none;
    background: none;
}
QStatusBar {
    background-color: #181825;
    color: #CDD6F4;
}
QMenuBar {
    background-color: #181825;
    color: #CDD6F4;
}
QMenuBar::item:selected {
    background-color: #6C5CE7;
}
QMenu {
    background-color: #313244;
    border: 1px solid #45475A;
    color: #CDD6F4;
}
QMenu::item:selected {
    background-color: #6C5CE7;
}
QToolBar {
    background-color: #181825;
    border: none;
    spacing: 3px;
    padding: 3px;
}
QProgressBar {
    background-color: #313244;
    border-radius: 4px;
    text-align: center;
    color: #CDD6F4;
}
QProgressBar::chunk {
    background-color: #6C5CE7;
    border-radius: 4px;
}
QGroupBox {
    border: 1px solid #45475A;
    border-radius: 4px;
    margin-top: 1ex;
    padding-top: 10px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 10px;
    padding: 0 5px 0 5px;
    color: #6C5CE7;
}
QListWidget, QTableWidget, QTreeWidget {
    background-color: #313244;
    alternate-background-color: #1E1E2E;
    border: 1px solid #45475A;
    border-radius: 4px;
    color: #CDD6F4;
}
QListWidget::item:selected, QTableWidget::item:selected, QTreeWidget::item:selected {
    background-color: #6C5CE7;
}
QHeaderView::section {
    background-color: #45475A;
    color: #CDD6F4;
    padding: 4px;
    border: none;
}
QToolTip {
    background-color: #313244;
    color: #CDD6F4;
    border: 1px solid #45475A;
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
    background-color: #313244;
    border: 2px solid #45475A;
    border-radius: 4px;
}
QCheckBox::indicator:checked {
    background-color: #6C5CE7;
    border: 2px solid #6C5CE7;
    border-radius: 4px;
}
QRadioButton {
    spacing: 8px;
}
QRadioButton::indicator {
    width: 18px;
    height: 18px;
}
QRadioButton::indicator:unchecked {
    background-color: #313244;
    border: 2px solid #45475A;
    border-radius: 9px;
}
QRadioButton::indicator:checked {
    background-color: #6C5CE7;
    border: 2px solid #6C5CE7;
    border-radius: 9px;
}
QSplitter::handle {
    background-color: #45475A;
}
QDialog {
    background-color: #1E1E2E;
}
QMessageBox {
    background-color: #1E1E2E;
}
)"_s;
