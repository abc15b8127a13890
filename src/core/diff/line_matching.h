#pragma once

#include <QStringView>

#include <vector>

// A stretch of lines common to both lists: left[left + k] equals right[right + k] for k below length.
struct LineRun
{
    qsizetype left = 0;
    qsizetype right = 0;
    qsizetype length = 0;
};

// The common lines of two lists as the line operations of DiffEngine find them: runs increasing on both
// sides, found in about linear time (the common prefix and suffix, lines unique on both sides as anchors, an
// edit script between anchors).
std::vector<LineRun> common_line_runs(const std::vector<QStringView>& left, const std::vector<QStringView>& right);
