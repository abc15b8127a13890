/*
 * Turns a comparison of two message texts into marks keyed by editor block number. There are two
 * routes. The positional one lets the engine compare, then finds for each difference the segments
 * of the same rank in both texts and the fields that differ between them. The aligned one takes
 * line numbers and element ranges straight from the aligned result. The thread's run takes the
 * aligned route when it was given options, and leaves either a filled outcome or an error text to
 * be read after the thread has ended.
 */
#include "ui/diff_worker.h"

#include "core/diff/field_comparison.h"
#include "core/message/segment_lines.h"

#include <algorithm>
#include <new>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// One segment of an editor's message: the text block it stands in, where the segment begins in that block
// (the message's leading whitespace is trimmed away before parsing) and the segment line itself.
struct PlacedSegment
{
    int block;
    qsizetype offset;
    // A view into the text given to place_segments, so that text must outlive the placed segments.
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
        // Counts the LFs between the previous segment and this one. For "\n  MSH|" with the
        // leading whitespace trimmed, at is 3; the LF at 0 makes block 1 begin at 1, so the offset
        // is 2.
        for (qsizetype i = scanned; i < at; ++i) {
            if (text[i] == u'\n') {
                ++block;
                block_start = i + 1;
            }
        }
        // Jumps over the segment itself, which holds no LF, so the text is walked once however
        // many segments it has. This relies on the lines coming in text order.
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
    // Fields of differently named segments are not marked one by one; the tool tip gives both
    // names and the block keeps its type without spans.
    if (comparison.names_differ()) {
        tip += u"\nSegment names differ: %1 / %2"_s.arg(comparison.left_name, comparison.right_name);
    } else if (!comparison.fields.empty()) {
        QStringList labels;
        // An empty field shows as its separator, so that the mark can be seen.
        const auto add_span = [](const PlacedSegment& placed, const std::optional<FieldSpan>& span,
                                 DiffHighlighter::LineMark& mark) {
            if (!span)
                return;
            // Field spans count from the segment's start, marks from the block's, so the offset is
            // added: offset 2, start 5 and length 0 mark one character at 6.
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

DiffOutcome mark_comparison(const DiffEngine& engine, ComparisonResult result, const QString& left_text,
                            const QString& right_text)
{
    DiffOutcome outcome;
    const std::vector<PlacedSegment> left_segments = place_segments(left_text);
    const std::vector<PlacedSegment> right_segments = place_segments(right_text);
    for (const SegmentDifference& difference : result.differences) {
        const size_t index = size_t(difference.line - 1);
        const PlacedSegment* left = index < left_segments.size() ? &left_segments[index] : nullptr;
        const PlacedSegment* right = index < right_segments.size() ? &right_segments[index] : nullptr;
        if (left && right) {
            mark_modified(engine.parser, difference, *left, *right, outcome.left_marks[left->block],
                          outcome.right_marks[right->block]);
        } else if (left || right) {
            // Only one side has a segment of this rank, so its block gets the type and message,
            // and no field spans.
            DiffHighlighter::LineMark& mark = left ? outcome.left_marks[left->block] : outcome.right_marks[right->block];
            mark.type = difference.type;
            mark.tool_tip = difference.message;
        }
    }
    // Moved only now, because the loop above reads the differences out of result.
    outcome.result = std::move(result);
    return outcome;
}

DiffOutcome mark_aligned(AlignedComparison comparison)
{
    DiffOutcome outcome;
    outcome.result.identical = comparison.identical;
    outcome.result.changes_count = comparison.changes_count;
    outcome.result.summary = comparison.summary;
    for (const AlignedMessageComparison& message : comparison.messages) {
        for (const AlignedPair& pair : message.alignment) {
            // Here a line is the block number plus one, so no placing is needed. Equal pairs are
            // recorded too, before they are skipped below as having nothing to mark.
            if (pair.left && pair.right)
                outcome.paired_blocks.emplace_back(pair.left->line - 1, pair.right->line - 1);
            if (pair.kind == u"equal")
                continue;
            const QString type = pair.kind == u"changed" ? u"modified"_s : pair.kind;
            if (pair.left)
                outcome.left_marks[pair.left->line - 1].type = type;
            if (pair.right)
                outcome.right_marks[pair.right->line - 1].type = type;
        }
        for (const FieldChange& change : message.changes) {
            // change.pair is an index into the alignment of the same message, not of the whole
            // comparison.
            const AlignedPair& pair = message.alignment[change.pair];
            // A path PID-5, kind changed and name Patient Name give "PID-5 changed (Patient
            // Name)". The three values go in with one arg call, so a percent sign in one is not
            // taken for a place marker.
            const QString tip = u"%1 %2%3"_s.arg(change.path, change.kind,
                                                 change.name.isEmpty() ? QString() : u" (%1)"_s.arg(change.name));
            const auto add = [&](const std::optional<AlignedLine>& line, qsizetype start, qsizetype end,
                                 DiffHighlighter::BlockMarks& marks) {
                if (!line)
                    return;
                DiffHighlighter::LineMark& mark = marks[line->line - 1];
                if (mark.type.isEmpty())
                    mark.type = u"modified"_s;
                // Several changes in one segment share its mark; each adds a line to the tip.
                mark.tool_tip += (mark.tool_tip.isEmpty() ? QString() : u"\n"_s) + tip;
                // Ranges are marked only within a pair that has both sides; an added or removed
                // segment is shown by its block type alone. A negative start means there is no
                // range on this side.
                if (start >= 0 && pair.left && pair.right) {
                    // An empty element shows as the separator before it, so that the mark can be seen.
                    if (end == start)
                        mark.field_spans.emplace_back(int(std::max<qsizetype>(start - 1, 0)), 1);
                    else
                        mark.field_spans.emplace_back(int(start), int(end - start));
                }
            };
            add(pair.left, change.left_start, change.left_end, outcome.left_marks);
            add(pair.right, change.right_start, change.right_end, outcome.right_marks);
        }
    }
    // The pairs were gathered message by message; sorting gives the order by left block that the
    // outcome promises.
    std::sort(outcome.paired_blocks.begin(), outcome.paired_blocks.end());
    // Last, since the loops above hold references into comparison.
    outcome.aligned = std::move(comparison);
    return outcome;
}

DiffWorker::DiffWorker(QString left_text, QString right_text, quint64 edit_generation, AlignedOptions options)
    : generation(edit_generation)
    , left(std::move(left_text))
    , right(std::move(right_text))
    , aligned_options(std::move(options))
{
}

DiffWorker::DiffWorker(QString left_text, QString right_text, quint64 edit_generation)
    : generation(edit_generation)
    , left(std::move(left_text))
    , right(std::move(right_text))
{
}

void DiffWorker::run()
{
    // An exception that left run would end the program, so it becomes a text for the tab. The
    // outcome is assigned only after a comparison has succeeded and stays empty otherwise.
    // bad_alloc is caught first because it is itself a std::exception.
    try {
        if (aligned_options)
            outcome = mark_aligned(compare_aligned(left, right, *aligned_options));
        else
            outcome = mark_comparison(engine, engine.compare(left, right), left, right);
    } catch (const std::bad_alloc&) {
        error = u"not enough memory to compare the messages"_s;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
}
