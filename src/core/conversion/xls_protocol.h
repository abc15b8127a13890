#pragma once

// What tolvane-xls-reader writes on its standard output for the workbook it reads, record by record, in
// the byte order of the machine (reader and program run on the same one). Each record is a tag byte and
// its fields:
//   INFO     u32 date mode (1900 or 1904)
//   ROW      u32 row (0-based), u32 cells, then per cell: u16 column, u8 FreeXL cell type, u32 length, bytes
//   FAILURE  i32 code: a FreeXL error code (negative) or one of XlsReaderFailure (positive)
//   END      the sheet was read whole
// Cell bytes are FreeXL's UTF-8 text for text, date and time cells and the shortest decimal text for numbers.
// Plain C++ only: the reader links FreeXL and the C++ runtime, nothing of Qt.

#include <cstdint>

namespace xls_protocol {

constexpr char INFO = 'I';
constexpr char ROW = 'R';
constexpr char FAILURE = 'F';
constexpr char END = 'E';

enum XlsReaderFailure : std::int32_t
{
    USAGE = 1,
    NOT_OLE = 2,
    PASSWORD = 3,
    NO_WORKSHEET = 4,
    CANNOT_OPEN = 5,
};

} // namespace xls_protocol
