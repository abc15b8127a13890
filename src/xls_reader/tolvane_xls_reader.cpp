// tolvane-xls-reader <path>: the first worksheet of a legacy .xls workbook read with FreeXL and written to
// standard output (core/conversion/xls_protocol.h). FreeXL can be made to crash or run away by a crafted
// file, so the program never calls it in its own process: it starts this reader under memory and time
// limits and takes the reader's death as the file's fault.
#include "core/conversion/xls_protocol.h"

#include <freexl.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

std::string output;

void put_bytes(const void* data, std::size_t size)
{
    output.append(static_cast<const char*>(data), size);
}

template <typename T>
void put(T value)
{
    put_bytes(&value, sizeof value);
}

void flush()
{
    if (!output.empty() && std::fwrite(output.data(), 1, output.size(), stdout) != output.size())
        std::_Exit(3);
    output.clear();
}

[[noreturn]] void fail(std::int32_t code)
{
    put(xls_protocol::FAILURE);
    put(code);
    flush();
    std::fflush(stdout);
    std::_Exit(0);
}

void check(int code)
{
    if (code != FREEXL_OK)
        fail(code);
}

int read_workbook(int argc, char* argv[])
{
    if (argc != 2)
        fail(xls_protocol::USAGE);
    // FreeXL is handed only files that open and begin with the OLE signature.
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!file)
        fail(xls_protocol::CANNOT_OPEN);
    unsigned char signature[8] = {};
    const std::size_t got = std::fread(signature, 1, sizeof signature, file);
    std::fclose(file);
    if (got != sizeof signature || std::memcmp(signature, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) != 0)
        fail(xls_protocol::NOT_OLE);

    const void* handle = nullptr;
    check(freexl_open(argv[1], &handle));
    unsigned int info = 0;
    check(freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info));
    if (info != FREEXL_BIFF_PLAIN)
        fail(xls_protocol::PASSWORD);
    unsigned int sheets = 0;
    check(freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets));
    if (sheets == 0)
        fail(xls_protocol::NO_WORKSHEET);
    unsigned int date_mode = FREEXL_BIFF_DATEMODE_1900;
    check(freexl_get_info(handle, FREEXL_BIFF_DATEMODE, &date_mode));
    check(freexl_select_active_worksheet(handle, 0));
    unsigned int rows = 0;
    unsigned short columns = 0;
    check(freexl_worksheet_dimensions(handle, &rows, &columns));
    put(xls_protocol::INFO);
    put(std::uint32_t(date_mode));

    std::string cells;
    for (unsigned int row = 0; row < rows; ++row) {
        cells.clear();
        std::uint32_t count = 0;
        for (unsigned short column = 0; column < columns; ++column) {
            FreeXL_CellValue value;
            check(freexl_get_cell_value(handle, row, column, &value));
            char number[64];
            const char* text = nullptr;
            std::size_t length = 0;
            switch (value.type) {
            case FREEXL_CELL_INT: {
                const auto end = std::to_chars(number, number + sizeof number, value.value.int_value).ptr;
                text = number;
                length = std::size_t(end - number);
                break;
            }
            case FREEXL_CELL_DOUBLE: {
                const auto end = std::to_chars(number, number + sizeof number, value.value.double_value).ptr;
                text = number;
                length = std::size_t(end - number);
                break;
            }
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME:
                text = value.value.text_value;
                length = text ? std::strlen(text) : 0;
                break;
            default:
                break;
            }
            if (length == 0)
                continue;
            const std::uint16_t at = column;
            const std::uint8_t type = std::uint8_t(value.type);
            const std::uint32_t size = std::uint32_t(length);
            cells.append(reinterpret_cast<const char*>(&at), sizeof at);
            cells.append(reinterpret_cast<const char*>(&type), sizeof type);
            cells.append(reinterpret_cast<const char*>(&size), sizeof size);
            cells.append(text, length);
            ++count;
        }
        if (count == 0)
            continue;
        put(xls_protocol::ROW);
        put(std::uint32_t(row));
        put(count);
        put_bytes(cells.data(), cells.size());
        if (output.size() > (1u << 20))
            flush();
    }
    freexl_close(handle);
    put(xls_protocol::END);
    flush();
    return std::fflush(stdout) == 0 ? 0 : 3;
}

} // namespace

int main(int argc, char* argv[])
{
    try {
        return read_workbook(argc, argv);
    } catch (const std::bad_alloc&) {
        // Our own buffers outgrew the memory limit: told as FreeXL tells its own failed allocation, not as a
        // crash. The buffer keeps its room, so the failure record needs no more.
        output.clear();
        fail(FREEXL_INSUFFICIENT_MEMORY);
    }
}
