#pragma once

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class QElapsedTimer;

// Marks differences without touching the text. On a message editor it tints the lines of the differing
// segment positions, and within a modified segment the fields that differ more strongly; on the unified
// pane it colours each line of the unified diff by its kind.
//
// On a message editor, marks take effect block by block: a large message has tens of thousands of blocks
// and a pass over all of them would hold the GUI thread for seconds, so the caller applies the blocks in
// view at once (apply_range) and the others in short turns (apply_some).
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
        QString type;                                 // "added", "removed" or "modified"
        std::vector<std::pair<int, int>> field_spans; // start and length, in the block, of each differing field
        QString tool_tip;
    };

    // Standard tables rather than QHash and QSet, whose insertion is declared noexcept: memory that runs out
    // while one grows must throw std::bad_alloc, to be told, rather than end the program.
    using BlockMarks = std::unordered_map<int, LineMark>;

    explicit DiffHighlighter(QTextDocument* document, Mode mode = Mode::segments);

    QTextCharFormat added_format;
    QTextCharFormat removed_format;
    QTextCharFormat modified_format;
    QTextCharFormat changed_field_format;

    // Keyed by block number. The blocks marked now and those marked before become pending.
    void set_marks(BlockMarks block_marks);
    // The marks go; the blocks that show one become pending, to be cleared.
    void clear_marks();
    // The text changed from block on, the blocks after the change moving by delta: the marks go, and the
    // blocks that still show one are followed to where they are now.
    void text_changed(int block, int changed_blocks, int delta);
    // The document was replaced by one that shows nothing yet.
    void forget_marks();

    bool has_marks() const { return !marks.empty(); }
    const LineMark* mark_of(int block_number) const;
    bool has_pending() const { return !pending.empty(); }
    // Brings the pending blocks among [first, last] up to date.
    void apply_range(int first, int last);
    // Brings pending blocks up to date until the budget runs out; true when none is left.
    bool apply_some(const QElapsedTimer& clock, qint64 budget_ms);

protected:
    void highlightBlock(const QString& text) override;

private:
    const QTextCharFormat* format_of(const QString& type) const;
    void _apply(int block_number);

    Mode mode;
    BlockMarks marks;
    std::unordered_set<int> painted; // blocks that show a mark now
    std::unordered_set<int> pending; // blocks whose shown mark differs from marks
    std::vector<int> pending_order;
    size_t pending_next = 0;
};
