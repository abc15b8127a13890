#pragma once

#include "core/diff/aligned_diff.h"
#include "core/diff/diff_engine.h"
#include "ui/diff_highlighter.h"

#include <QString>
#include <QThread>

#include <optional>
#include <utility>
#include <vector>

// What the diff tab shows after a comparison: the engine's result and the marks of both editors, keyed by
// the editors' block numbers.
struct DiffOutcome
{
    ComparisonResult result;
    DiffHighlighter::BlockMarks left_marks;
    DiffHighlighter::BlockMarks right_marks;
    // In an aligned comparison: its result, and the aligned pairs as (left block, right block), by left block.
    std::optional<AlignedComparison> aligned;
    std::vector<std::pair<int, int>> paired_blocks;
};

// The marks of a comparison of two editor texts (blocks separated by LF, no CR inside a block).
DiffOutcome mark_comparison(const DiffEngine& engine, ComparisonResult result, const QString& left_text,
                            const QString& right_text);

// The marks of an aligned comparison of two editor texts: pairs with changes, added and removed segments,
// and within a pair the changed elements; the tool tips name the paths.
DiffOutcome mark_aligned(AlignedComparison comparison);

// Compares two large messages off the GUI thread. It copies its inputs, owns its engine, touches no widget
// and is read by the tab once the thread has ended (QThread::finished).
class DiffWorker : public QThread
{
    Q_OBJECT

public:
    DiffWorker(QString left_text, QString right_text, quint64 generation);
    // An aligned comparison with these options.
    DiffWorker(QString left_text, QString right_text, quint64 generation, AlignedOptions options);

    const quint64 generation; // the tab's count of edits when the comparison began
    DiffOutcome outcome;      // complete once the thread has ended
    QString error;            // why there is no outcome, if there is none

protected:
    void run() override;

private:
    DiffEngine engine;
    QString left;
    QString right;
    std::optional<AlignedOptions> aligned_options;
};
