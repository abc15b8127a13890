#pragma once

#include <QHash>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <utility>
#include <vector>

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
