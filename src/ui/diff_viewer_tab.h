#pragma once

#include "core/diff/diff_engine.h"
#include "ui/diff_highlighter.h"

#include <QPointer>
#include <QWidget>

#include <utility>
#include <vector>

class DiffWorker;
class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSplitter;
class QStackedWidget;
class QTextDocument;
class QTimer;
class UserDialogs;
struct DiffOutcome;

// Two message editors side by side, compared on request segment by segment; the differing positions are
// counted in the summary line and in the main window's status bar, and marked in the editors. A large pair
// is compared off the GUI thread, a large file goes into its editor in turns, and marks are applied to the
// blocks in view first, so the window never stalls.
class DiffViewerTab : public QWidget
{
    Q_OBJECT

public:
    explicit DiffViewerTab(QWidget* parent = nullptr, UserDialogs* dialogs = nullptr);
    ~DiffViewerTab() override;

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
    // Plain-text editors: their layout costs what is in view, which a message of 10 MB needs.
    QPlainTextEdit* left_text = nullptr;
    QPlainTextEdit* right_text = nullptr;
    QLabel* summary_label = nullptr;
    // The aligned comparison: segments aligned and compared field by field, some paths left out; its changes
    // are listed below the editors.
    QCheckBox* align_check = nullptr;
    QLineEdit* ignore_edit = nullptr;
    QWidget* changes_panel = nullptr;
    QTreeWidget* changes_list = nullptr;
    // The editors' splitter and the unified pane share one place; a comparison shows the one of its view.
    QStackedWidget* view_stack = nullptr;
    QSplitter* editor_splitter = nullptr;
    QPlainTextEdit* unified_text = nullptr;
    // Each belongs to its editor's current document and is replaced with it.
    DiffHighlighter* left_highlighter = nullptr;
    DiffHighlighter* right_highlighter = nullptr;
    DiffHighlighter* unified_highlighter = nullptr;

    // The text a comparison reads from an editor: its blocks joined by LF, every character as typed or loaded.
    static QString editor_text(const QPlainTextEdit* editor);

    // True while a comparison runs on its worker, a loaded file is still going into an editor, or marks are
    // still being applied.
    bool comparison_pending() const;
    bool load_pending() const;
    bool marking_pending() const;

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
    // A file's text on its way into one editor: it goes into a document of its own, turn by turn, which then
    // replaces the editor's document.
    struct PendingLoad
    {
        QTextDocument* document = nullptr;
        QString text;
        qsizetype position = 0;
    };

    void setup_ui();
    void _show_editors();
    void _load_path(bool left, const QString& path);
    void _clear_marks();
    QString _side_text(bool left) const;
    void _compare();
    void _comparison_failed(const QString& error);
    void _load_failed(bool left, const std::exception& failure);
    void _report(const DiffOutcome& outcome, const QString& view_mode);
    void _on_worker_done();
    void _start_load(bool left, const QString& text);
    bool _load_step();
    void _finish_load(bool left);
    void _cancel_load(bool left);
    void _set_document(bool left, QTextDocument* document);
    void _watch_document(QTextDocument* document);
    QTextDocument* _new_document(bool left);
    void _on_contents_change(QTextDocument* document, int position, int removed, int added);
    void _apply_visible_marks();
    void _mark_step();
    void _sync_scroll(QPlainTextEdit* from, Qt::Orientation orientation, int value);
    int _aligned_block(bool from_left, int block) const;
    void _fill_changes(const DiffOutcome& outcome);
    void _drop_aligned();
    void _select_change(QTreeWidgetItem* item);
    void _show_marks(DiffOutcome outcome, const QString& view_mode);

    UserDialogs* dialogs;

    QPointer<DiffWorker> worker;
    QString worker_view_mode;
    quint64 edit_generation = 0; // counts the edits of either editor, loads and clears included
    PendingLoad left_load;
    PendingLoad right_load;
    QTimer* load_timer = nullptr;
    QTimer* mark_timer = nullptr;
    bool applying_marks = false; // the highlighters' own changes of the documents are no edits
    bool syncing_scroll = false;
    std::vector<std::pair<int, int>> paired_by_left; // aligned (left block, right block) pairs, by left block
    std::vector<std::pair<int, int>> paired_by_right; // the same as (right block, left block), by right block
    bool compare_after_load = false; // Compare was pressed while a file was still going into its editor
    int left_blocks = 1; // block counts, to follow an edit's shift of the blocks
    int right_blocks = 1;
};
