#pragma once

#include "core/diff/diff_engine.h"
#include "ui/diff_highlighter.h"

#include <QWidget>

class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSplitter;
class QStackedWidget;
class QTextEdit;
class UserDialogs;

// Two message editors side by side, compared on request segment by segment; the differing positions are
// counted in the summary line and in the main window's status bar, and marked in the editors.
class DiffViewerTab : public QWidget
{
    Q_OBJECT

public:
    explicit DiffViewerTab(QWidget* parent = nullptr, UserDialogs* dialogs = nullptr);

    DiffEngine diff_engine;
    QString left_content;
    QString right_content;

    QPushButton* load_left_btn = nullptr;
    QPushButton* load_right_btn = nullptr;
    QPushButton* compare_btn = nullptr;
    QPushButton* clear_btn = nullptr;
    QButtonGroup* view_group = nullptr;
    QRadioButton* side_by_side_radio = nullptr;
    QRadioButton* unified_radio = nullptr;
    QTextEdit* left_text = nullptr;
    QTextEdit* right_text = nullptr;
    QLabel* summary_label = nullptr;
    // The editors' splitter and the unified pane share one place; a comparison shows the one of its view.
    QStackedWidget* view_stack = nullptr;
    QSplitter* editor_splitter = nullptr;
    QPlainTextEdit* unified_text = nullptr;
    DiffHighlighter* left_highlighter = nullptr;
    DiffHighlighter* right_highlighter = nullptr;
    DiffHighlighter* unified_highlighter = nullptr;

    // The text a comparison reads from an editor: its blocks joined by LF, every character as typed or loaded.
    static QString editor_text(const QTextEdit* editor);

signals:
    // After each comparison, the line for the window's status bar.
    void comparison_finished(const QString& status_message);

public slots:
    void load_message(const QString& side);
    void on_text_change();
    void compare_messages();
    void highlight_differences(const ComparisonResult& diff_result, const QString& view_mode);
    void clear_all();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setup_ui();
    void _show_editors();
    void _clear_marks();

    UserDialogs* dialogs;
    QString marked_left;  // the editors' texts that the current marks belong to
    QString marked_right;
};
