#pragma once

#include <QtGlobal>

// What one import may build. Input that would build more is refused with the import's error sentence
// naming the limit, before the memory is spent: the check comes before each piece is added.
// The most characters (UTF-16 units) of the message an import builds: 512 Mi, 1 GiB of memory as text.
constexpr qsizetype MAX_IMPORT_MESSAGE = qsizetype(512) << 20;
// The most empty fields that gaps in the numbering of Field_ elements, or between the cells of a
// worksheet row, may open in one segment. Such a gap costs the file nothing (a reference or a number),
// so it is the one way a small file could ask for a vast message; a CSV row pays a comma for each.
constexpr qsizetype MAX_FIELD_GAP = 1024;

struct ImportLimits
{
    qsizetype max_message = MAX_IMPORT_MESSAGE;
    qsizetype max_field_gap = MAX_FIELD_GAP;
};

// The most attributes (namespace declarations included) one XML element may carry, in an XML import and in
// the parts of a workbook. The XML reader checks each attribute against all before it, so one element of
// very many takes time that grows with their square; no document we read needs more than a few.
constexpr qsizetype MAX_XML_ATTRIBUTES = 256;
