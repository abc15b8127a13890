#include "core/conversion/xls_reader.h"

#include "core/conversion/conversion_error.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTime>

#include <freexl.h>

#include <charconv>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

QString freexl_error_text(int code)
{
    switch (code) {
    case FREEXL_FILE_NOT_FOUND:
        return u"the file does not exist or cannot be opened"_s;
    case FREEXL_INSUFFICIENT_MEMORY:
        return u"not enough memory"_s;
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
        return u"not an .xls workbook (no OLE container)"_s;
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
        return u"the OLE container holds no workbook"_s;
    case FREEXL_BIFF_INVALID_BOF:
    case FREEXL_BIFF_INVALID_SST:
    case FREEXL_BIFF_ILLEGAL_SST_INDEX:
    case FREEXL_CRAFTED_FILE:
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
    case FREEXL_CFBF_EMPTY_FAT_CHAIN:
    case FREEXL_INVALID_MINI_STREAM:
    case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY:
        return u"the .xls workbook is damaged (FreeXL error %1)"_s.arg(code);
    case FREEXL_UNSUPPORTED_CHARSET:
    case FREEXL_INVALID_CHARACTER:
        return u"the .xls workbook holds text in a character set that cannot be read"_s;
    default:
        return u"FreeXL error %1"_s.arg(code);
    }
}

void check(int code)
{
    if (code != FREEXL_OK)
        throw ConversionError(freexl_error_text(code));
}

// QString::fromUtf8 drops a leading byte-order mark (and, after one is cut off by hand, the next one); a
// cell text that begins with U+FEFF must keep every one.
QString utf8_text(const char* text)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(text, qsizetype(std::strlen(text))));
}

// The shortest text that reads back as the same double, as a spreadsheet stores its numbers.
QString number_text(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// FreeXL hands dates and times over as text; turn them back into the serial number the cell holds.
QString serial_text(const char* text, unsigned char type, int date_mode)
{
    const QString value = QString::fromLatin1(text);
    double serial = 0;
    if (type == FREEXL_CELL_DATE || type == FREEXL_CELL_DATETIME) {
        const QDate date = QDate::fromString(value.left(10), u"yyyy-MM-dd"_s);
        if (!date.isValid())
            return value;
        const QDate epoch = date_mode == FREEXL_BIFF_DATEMODE_1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
        serial = double(epoch.daysTo(date));
    }
    if (type == FREEXL_CELL_TIME || type == FREEXL_CELL_DATETIME) {
        const QTime time = QTime::fromString(type == FREEXL_CELL_TIME ? value : value.mid(11), u"HH:mm:ss"_s);
        if (!time.isValid())
            return value;
        serial += time.msecsSinceStartOfDay() / 86400000.0;
    }
    return number_text(serial);
}

class Handle
{
public:
    explicit Handle(const QString& path) { check(freexl_open(QFile::encodeName(path).constData(), &handle)); }
    ~Handle() { freexl_close(handle); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    const void* handle = nullptr;
};

} // namespace

void XlsReader::read_first_sheet(const QString& path, const WorkbookRowHandler& on_row)
{
    // FreeXL is handed only files that open and begin with the OLE signature: its own failure paths for
    // others leak what they allocated.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ConversionError(u"Cannot open %1: %2"_s.arg(QDir::toNativeSeparators(path), file.errorString()));
    if (!file.read(8).startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        throw ConversionError(u"not an .xls workbook (no OLE container)"_s);
    file.close();
    Handle workbook(path);
    unsigned int info = 0;
    check(freexl_get_info(workbook.handle, FREEXL_BIFF_PASSWORD, &info));
    if (info != FREEXL_BIFF_PLAIN)
        throw ConversionError(u"the .xls workbook is protected by a password"_s);
    unsigned int sheets = 0;
    check(freexl_get_info(workbook.handle, FREEXL_BIFF_SHEET_COUNT, &sheets));
    if (sheets == 0)
        throw ConversionError(u"the workbook has no worksheet"_s);
    unsigned int date_mode = FREEXL_BIFF_DATEMODE_1900;
    check(freexl_get_info(workbook.handle, FREEXL_BIFF_DATEMODE, &date_mode));
    check(freexl_select_active_worksheet(workbook.handle, 0));
    unsigned int rows = 0;
    unsigned short columns = 0;
    check(freexl_worksheet_dimensions(workbook.handle, &rows, &columns));

    std::vector<WorkbookCell> cells;
    for (unsigned int row = 0; row < rows; ++row) {
        cells.clear();
        for (unsigned short column = 0; column < columns; ++column) {
            FreeXL_CellValue value;
            check(freexl_get_cell_value(workbook.handle, row, column, &value));
            WorkbookCell cell;
            switch (value.type) {
            case FREEXL_CELL_INT:
                cell = {CellKind::Number, QString::number(value.value.int_value)};
                break;
            case FREEXL_CELL_DOUBLE:
                cell = {CellKind::Number, number_text(value.value.double_value)};
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
                cell = {CellKind::Text, utf8_text(value.value.text_value)};
                break;
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME:
                cell = {CellKind::Date, serial_text(value.value.text_value, value.type, int(date_mode))};
                break;
            default:
                break;
            }
            if (cell.text.isEmpty())
                continue;
            cells.resize(size_t(column) + 1);
            cells[column] = std::move(cell);
        }
        if (!cells.empty())
            on_row(qint64(row) + 1, cells);
    }
}
