#pragma once

#include "core/message/hl7_parser.h"

#include <QString>
#include <QStringList>

#include <vector>

// The workbook of a message: one sheet "HL7 Message" with a header row (Segment, Content, Description,
// Field_1 to Field_k, k at most 50) and one row per record, every non-empty cell a text cell of at most
// 32,767 characters. Every cell text is checked before the workbook is begun: a character that a worksheet
// cannot store throws ConversionError naming the cell. Written to `path` by libxlsxwriter; `target` is
// the name that error messages give. A failure throws ConversionError and leaves whatever was written at
// `path` for the caller to discard.
void write_workbook(const std::vector<SegmentRecord>& records, const QString& path, const QString& target);

// The cells of the workbook of these records whose text is longer than a cell holds and is cut (B7 for the
// content of the sixth segment), in sheet order; empty when nothing is cut.
QStringList workbook_cut_cells(const std::vector<SegmentRecord>& records);

// The warning that names such cells (at most ten of them, then how many more), or empty text.
QString workbook_cut_warning(const QStringList& cells);

// Most characters in one cell.
constexpr qsizetype WORKBOOK_CELL_LIMIT = 32767;
// Most field columns.
constexpr qsizetype WORKBOOK_FIELD_COLUMNS = 50;
