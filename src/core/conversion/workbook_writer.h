#pragma once

#include "core/message/hl7_parser.h"

#include <QString>

#include <vector>

// The workbook of a message: one sheet "HL7 Message" with a header row (Segment, Content, Description,
// Field_1 to Field_k, k at most 50) and one row per record, every non-empty cell a text cell of at most
// 32,767 characters. Every cell text is checked before the workbook is begun: a character that a worksheet
// cannot store throws ConversionError naming the cell. Written to `path` by libxlsxwriter; `target` is
// the name that error messages give. A failure throws ConversionError and leaves whatever was written at
// `path` for the caller to discard.
void write_workbook(const std::vector<SegmentRecord>& records, const QString& path, const QString& target);

// Most characters in one cell.
constexpr qsizetype WORKBOOK_CELL_LIMIT = 32767;
// Most field columns.
constexpr qsizetype WORKBOOK_FIELD_COLUMNS = 50;
