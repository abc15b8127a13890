#pragma once

#include "core/fields/field_engine.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>
#include <vector>

// An HL7-aware comparison beside DiffEngine's positional one: segments are aligned (an inserted or deleted
// segment is one change, never a shift), aligned segments are compared field by field down to
// subcomponents with each message's own delimiters, and files of many messages are compared message by
// message, paired by a key field.
//
// Alignment: segments with the same line on both sides are matched first, as the line diff matches lines;
// between two such matches, the segments are aligned by a least-cost alignment in which an added or removed
// segment costs 1 and pairing two segments of the same name costs the share of their fields that differ
// (0 to 1; segments of different names never pair). Ties go to pairing, then to removing before adding. A
// stretch of more than ALIGNMENT_CELLS pairs to weigh is aligned by the names alone (an edit script over the
// names); a stretch of more than NAME_WINDOW segments on a side gets that edit script window by window (each
// window's script kept up to half the window, the next window starting there), so time stays linear and
// memory proportional to the messages on input of any size.

struct AlignedOptions
{
    std::vector<FieldPath> ignore; // differences at or below these paths are left out and counted
    bool exact = false;            // trailing empty fields, components and repetitions count
    FieldPath key{QStringLiteral("MSH"), std::nullopt, 10, std::nullopt, std::nullopt, std::nullopt}; // pairs messages
};

// Parses "MSH-7, MSH-10 EVN-2" (commas or spaces) into paths; the error names the first bad one.
struct IgnoreParse
{
    std::vector<FieldPath> paths;
    QString error;
};
IgnoreParse parse_ignore_paths(QStringView text);

// One segment line of a message, where it stands in the text it was read from.
struct AlignedLine
{
    int position = 0; // 1-based among the message's segments
    int line = 0;     // 1-based line number in the text (CR, LF and CR LF each end a line)
    qsizetype start = 0;
    qsizetype end = 0;
};

// One step of the alignment: a pair of segments, or a segment on one side only.
struct AlignedPair
{
    QString name;
    QString kind; // "equal", "changed", "added", "removed"
    std::optional<AlignedLine> left;
    std::optional<AlignedLine> right;
};

// One difference: a whole segment added or removed, or an element of a pair.
struct FieldChange
{
    QString path;  // "PID[1]-5[1].2", or "NTE[2]" for a whole segment
    QString name;  // "Patient Name › Given Name"; empty when the name table has none
    QString kind;  // "added", "removed", "changed"
    QString left;  // decoded value (a whole segment: its line as written); empty when absent
    QString right;
    size_t pair = 0; // index of its AlignedPair
    // The element's place in its line on each side, [start, end); both -1 where that side has none.
    qsizetype left_start = -1;
    qsizetype left_end = -1;
    qsizetype right_start = -1;
    qsizetype right_end = -1;
};

struct AlignedMessageComparison
{
    QString key;       // the key field's value, in a comparison of many messages
    int left = 0;      // 1-based message numbers in the files; 0 for a single message
    int right = 0;
    int changes_count = 0; // changes not ignored
    std::vector<AlignedPair> alignment;
    std::vector<FieldChange> changes; // not ignored ones
    int ignored_count = 0;
};

struct UnmatchedMessage
{
    int message = 0; // 1-based in its file
    QString key;
};

struct AlignedComparison
{
    bool identical = false;
    int changes_count = 0; // changes not ignored, plus one for each unmatched message
    int ignored_count = 0;
    bool many_messages = false;
    std::vector<AlignedMessageComparison> messages; // one for two single messages
    std::vector<UnmatchedMessage> unmatched_left;
    std::vector<UnmatchedMessage> unmatched_right;
    QString summary;
};

constexpr qsizetype ALIGNMENT_CELLS = 1'000'000;
constexpr qsizetype NAME_WINDOW = 1'000;

AlignedComparison compare_aligned(QStringView left_text, QStringView right_text, const AlignedOptions& options = {});

// The same comparison delivered piece by piece in the order of AlignedComparison's keys, so that a comparison
// of millions of segments is never held: first the totals (the record without its messages, the unmatched
// ones included), then for each message its record without alignment and changes, each pair of its alignment
// and then each of its changes. What is given lives only during the call.
struct AlignedStream
{
    std::function<void(const AlignedComparison& totals)> totals;
    std::function<void(const AlignedMessageComparison& message)> message;
    std::function<void(const AlignedPair& pair)> pair;
    std::function<void(const FieldChange& change)> change;
};
void compare_aligned(QStringView left_text, QStringView right_text, const AlignedOptions& options,
                     const AlignedStream& stream);
