#pragma once

#include "core/diff/diff_engine.h"

#include <QHash>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QWidget>

#include <vector>

class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSplitter;
class QStackedWidget;
class QTextEdit;
class UserDialogs;

// Marks differences without touching the text. On a message editor it tints the lines of the differing
// segment positions, and within a modified segment the fields that differ more strongly; on the unified
// pane it colours each line of the unified diff by its kind.
class DiffHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    enum class Mode
    {
        segments,
        unified
    };

    // The marking of one text block (one segment line).
    struct LineMark
    {
        QString type;                                  // "added", "removed" or "modified"
        std::vector<std::pair<int, int>> field_spans;  // start and length, in the block, of each differing field
        QString tool_tip;
    };

    explicit DiffHighlighter(QTextDocument* document, Mode mode = Mode::segments);

    QTextCharFormat added_format;
    QTextCharFormat removed_format;
    QTextCharFormat modified_format;
    QTextCharFormat changed_field_format;

    // Keyed by block number; both rehighlight the document.
    void set_marks(QHash<int, LineMark> block_marks);
    void clear_marks();
    bool has_marks() const { return !marks.isEmpty(); }
    const LineMark* mark_of(int block_number) const;

protected:
    void highlightBlock(const QString& text) override;

private:
    const QTextCharFormat* format_of(const QString& type) const;

    Mode mode;
    QHash<int, LineMark> marks;
};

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
