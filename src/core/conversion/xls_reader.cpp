/*
 * Reads a legacy .xls workbook by running a separate reader process under memory and time limits
 * and turning its binary output into rows for a handler. read_first_sheet passes each chunk of
 * output to RecordParser, which buffers it, decodes whole records and calls the handler for each
 * row that has text in it. A failure code sent by the process is kept until the process has ended
 * and then becomes a message through failure_text. Rows are handed over while reading goes on, so
 * a ConversionError can follow rows the handler has already taken.
 */
#include "core/conversion/xls_reader.h"

#include "core/conversion/conversion_error.h"
#include "core/conversion/helper_programs.h"
#include "core/conversion/xls_protocol.h"

#include <QCoreApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QTime>

#include <freexl.h>

#include <charconv>
#include <csignal>
#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

using namespace Qt::StringLiterals;

namespace {

const QString DAMAGED = u"the .xls workbook is damaged: "_s;

// What a failure code of the reader says about the file.
QString failure_text(qint32 code)
{
    // One switch serves both sources of codes, since the reader's own are positive and FreeXL's
    // are negative.
    switch (code) {
    case xls_protocol::NOT_OLE:
        return u"not an .xls workbook (no OLE container)"_s;
    case xls_protocol::PASSWORD:
        return u"the .xls workbook is protected by a password"_s;
    case xls_protocol::NO_WORKSHEET:
        return u"the workbook has no worksheet"_s;
    case xls_protocol::CANNOT_OPEN:
    case FREEXL_FILE_NOT_FOUND:
        return u"the file does not exist or cannot be opened"_s;
    case FREEXL_INSUFFICIENT_MEMORY:
        return u"reading it needs more memory than the %1 MiB a legacy workbook may take"_s.arg(
            XlsReader::MEMORY_LIMIT >> 20);
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
    case FREEXL_CFBF_INVALID_SECTOR_SIZE:
        return DAMAGED + u"the header of its OLE container is not valid"_s;
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR:
        return DAMAGED + u"its OLE container refers to data beyond the end of the file (the file is cut short or damaged)"_s;
    case FREEXL_CFBF_EMPTY_FAT_CHAIN:
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
        return DAMAGED + u"the allocation table of its OLE container is not valid"_s;
    case FREEXL_INVALID_MINI_STREAM:
    case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY:
        return DAMAGED + u"the small-stream table of its OLE container is not valid"_s;
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
        return u"the OLE container holds no workbook"_s;
    case FREEXL_BIFF_INVALID_BOF:
        return DAMAGED + u"its workbook stream does not begin as a BIFF workbook"_s;
    case FREEXL_BIFF_INVALID_SST:
    case FREEXL_BIFF_ILLEGAL_SST_INDEX:
        return DAMAGED + u"its table of shared texts is not valid"_s;
    case FREEXL_BIFF_ILLEGAL_SHEET_INDEX:
    case FREEXL_BIFF_UNSELECTED_SHEET:
        return DAMAGED + u"its first worksheet cannot be found"_s;
    case FREEXL_ILLEGAL_CELL_ROW_COL:
        return DAMAGED + u"a cell lies outside the worksheet's dimensions"_s;
    case FREEXL_ILLEGAL_RK_VALUE:
        return DAMAGED + u"a number cell cannot be decoded"_s;
    case FREEXL_CRAFTED_FILE:
        return DAMAGED + u"its structure contradicts itself"_s;
    case FREEXL_UNSUPPORTED_CHARSET:
        return u"the .xls workbook declares a character set that cannot be read"_s;
    case FREEXL_INVALID_CHARACTER:
        return u"the .xls workbook holds text that is not valid in the character set it declares"_s;
    // Takes every code not listed above, USAGE included; the number in the message is then the
    // only clue to the cause.
    default:
        return DAMAGED + u"its structure cannot be read (reader code %1)"_s.arg(code);
    }
}

// QString::fromUtf8 drops a leading byte-order mark (and, after one is cut off by hand, the next one); a
// cell text that begins with U+FEFF must keep every one.
QString utf8_text(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

// The shortest text that reads back as the same double, as a spreadsheet stores its numbers.
QString number_text(double value)
{
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
    // the error code of to_chars needs no check. 45292.5 gives "45292.5".
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// FreeXL hands dates and times over as text; turn them back into the serial number the cell holds.
QString serial_text(const QString& value, unsigned char type, quint32 date_mode)
{
    // Whole days come from the date and the fraction from the time. "2024-01-01 12:00:00" gives
    // 45292 + 0.5 = 45292.5 with the 1900 date mode and 43830.5 with the 1904 one. A text that
    // does not parse is returned unchanged.
    double serial = 0;
    if (type == FREEXL_CELL_DATE || type == FREEXL_CELL_DATETIME) {
        const QDate date = QDate::fromString(value.left(10), u"yyyy-MM-dd"_s);
        if (!date.isValid())
            return value;
        // Day 0 of the 1900 system is set at 30 December 1899 because that system counts a 29
        // February 1900 that never was; from 1 March 1900 (serial 61) on, the difference in days
        // is then the serial.
        const QDate epoch = date_mode == FREEXL_BIFF_DATEMODE_1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
        serial = double(epoch.daysTo(date));
    }
    if (type == FREEXL_CELL_TIME || type == FREEXL_CELL_DATETIME) {
        // In a date with time, the date takes 10 characters and the separator one, so the time
        // starts at index 11. A time alone gives a bare fraction: "06:00:00" becomes 0.25.
        const QTime time = QTime::fromString(type == FREEXL_CELL_TIME ? value : value.mid(11), u"HH:mm:ss"_s);
        if (!time.isValid())
            return value;
        serial += time.msecsSinceStartOfDay() / 86400000.0;
    }
    return number_text(serial);
}

// The records of the reader's output as they arrive; a record is handled once it is whole.
class RecordParser
{
public:
    explicit RecordParser(const WorkbookRowHandler& handler)
        : on_row(handler)
    {
    }

    // Chunks may end anywhere, even inside a number. Whole records are consumed and the rest waits
    // in the buffer for the next call; once END or FAILURE is seen, nothing more is decoded.
    void add(const QByteArray& bytes)
    {
        buffer.append(bytes);
        qsizetype used = 0;
        while (!finished && _record(used)) {
        }
        // Removed only after the loop, because _record works with offsets and views into the
        // buffer that an earlier removal would shift.
        buffer.remove(0, used);
    }

    bool finished = false; // END or FAILURE seen
    std::optional<qint32> failure;

private:
    // Held by reference, so the handler must outlive the parser.
    const WorkbookRowHandler& on_row;
    QByteArray buffer;
    // Applies until an INFO record arrives; INFO has to precede the rows whose dates it governs.
    quint32 date_mode = FREEXL_BIFF_DATEMODE_1900;
    std::vector<WorkbookCell> cells;

    // Copies with memcpy because the fields are packed without alignment. `at` moves only on
    // success, so a short buffer changes nothing.
    template <typename T>
    bool _take(qsizetype& at, T& value) const
    {
        if (buffer.size() - at < qsizetype(sizeof value))
            return false;
        std::memcpy(&value, buffer.constData() + at, sizeof value);
        at += qsizetype(sizeof value);
        return true;
    }

    // One record from `used` on; false when it is not whole yet.
    bool _record(qsizetype& used)
    {
        // Decoding moves a copy of the offset, and `used` follows only at the end. A record that
        // is cut off is thus decoded again from its tag when more bytes have come.
        qsizetype at = used;
        char tag = 0;
        if (!_take(at, tag))
            return false;
        switch (tag) {
        case xls_protocol::INFO:
            if (!_take(at, date_mode))
                return false;
            break;
        case xls_protocol::END:
            finished = true;
            break;
        case xls_protocol::FAILURE: {
            qint32 code = 0;
            if (!_take(at, code))
                return false;
            failure = code;
            finished = true;
            break;
        }
        // A row with one two-byte text cell takes 18 bytes: the tag, 8 for row and count, 7 for
        // the cell's header and 2 of text. The handler is called after the last cell is read, so
        // decoding an incomplete row again never delivers it twice.
        case xls_protocol::ROW: {
            quint32 row = 0;
            quint32 count = 0;
            if (!_take(at, row) || !_take(at, count))
                return false;
            // Also drops the cells left by an earlier attempt at this same row, which would
            // otherwise fail the order check below.
            cells.clear();
            for (quint32 n = 0; n < count; ++n) {
                quint16 column = 0;
                quint8 type = 0;
                quint32 length = 0;
                if (!_take(at, column) || !_take(at, type) || !_take(at, length))
                    return false;
                if (buffer.size() - at < qsizetype(length))
                    return false;
                const QByteArrayView bytes(buffer.constData() + at, qsizetype(length));
                at += qsizetype(length);
                WorkbookCell cell;
                switch (type) {
                case FREEXL_CELL_INT:
                case FREEXL_CELL_DOUBLE:
                    // The decimal text is kept as sent, with no detour through a double that could
                    // alter its digits.
                    cell = {CellKind::Number, QString::fromLatin1(bytes)};
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                    cell = {CellKind::Text, utf8_text(bytes)};
                    break;
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                case FREEXL_CELL_TIME:
                    cell = {CellKind::Date, serial_text(QString::fromLatin1(bytes), type, date_mode)};
                    break;
                default:
                    throw ConversionError(u"the reader of legacy workbooks sent a cell of unknown type %1"_s.arg(type));
                }
                // Empty cells take no part in the order check and do not lengthen the row.
                if (cell.text.isEmpty())
                    continue;
                // The size is one past the last stored column, so a repeated column is refused as
                // well as a lower one. After column 2 the size is 3: column 2 fails, while column
                // 5 grows the row to 6 and leaves 3 and 4 as default cells.
                if (cells.size() > column)
                    throw ConversionError(u"the reader of legacy workbooks sent the cells of a row out of order"_s);
                cells.resize(size_t(column) + 1);
                cells[column] = std::move(cell);
            }
            // The protocol counts rows from 0, the handler from 1. Rows without any text are
            // skipped, so the numbers the handler gets may have gaps.
            if (!cells.empty())
                on_row(qint64(row) + 1, cells);
            break;
        }
        default:
            // Records carry no overall length, so an unknown tag cannot be skipped to find the
            // next one.
            throw ConversionError(u"the reader of legacy workbooks sent output that cannot be read"_s);
        }
        used = at;
        return true;
    }
};

} // namespace

void XlsReader::read_first_sheet(const QString& path, const WorkbookRowHandler& on_row)
{
    const QString program = helper_program_path(XlsReader::READER_PROGRAM);
    if (!QFileInfo(program).isExecutable())
        throw ConversionError(u"legacy .xls workbooks cannot be read: the reader %1 is not installed beside the "
                              "program"_s.arg(QDir::toNativeSeparators(program)));
    QProcess reader;
    reader.setProgram(program);
    reader.setArguments({path});
    reader.setStandardInputFile(QProcess::nullDevice());
    reader.setStandardErrorFile(QProcess::nullDevice()); // FreeXL's or a sanitizer's words are not ours
    without_leak_checks(reader);
#ifdef Q_OS_UNIX
    // Limits set before exec stay in force for the reader and leave this process untouched.
    reader.setChildProcessModifier([] {
        // Runs in the child between fork and exec: only async-signal-safe calls.
        if constexpr (!ADDRESS_SANITIZED) { // a sanitizer reserves far more address space than it uses
            const rlimit memory{rlim_t(XlsReader::MEMORY_LIMIT), rlim_t(XlsReader::MEMORY_LIMIT)};
            ::setrlimit(RLIMIT_AS, &memory);
        }
        // At the soft limit the kernel sends SIGXCPU, and at the hard limit, one second later,
        // SIGKILL; the exit check below takes both as a timeout.
        const rlimit cpu{rlim_t(XlsReader::TIME_LIMIT_SECONDS), rlim_t(XlsReader::TIME_LIMIT_SECONDS + 1)};
        ::setrlimit(RLIMIT_CPU, &cpu);
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
    });
#endif
    reader.start(QIODevice::ReadOnly);
    if (!reader.waitForStarted())
        throw ConversionError(u"legacy .xls workbooks cannot be read: the reader %1 does not start: %2"_s.arg(
            QDir::toNativeSeparators(program), reader.errorString()));

    // Rows are handled as they arrive; a failure of the handler (a limit of the import) ends the reader,
    // which the QProcess destructor kills.
    RecordParser records(on_row);
    // This limits elapsed time, which the CPU limit does not: a reader that merely waits uses no
    // CPU. The time spent in the handler counts too.
    const QDeadlineTimer deadline{std::chrono::seconds(TIME_LIMIT_SECONDS)};
    const auto too_long = [] {
        return ConversionError(DAMAGED + u"reading it took longer than the %1 seconds a legacy workbook may take"_s.arg(
            TIME_LIMIT_SECONDS));
    };
    while (reader.state() != QProcess::NotRunning) {
        if (deadline.hasExpired())
            throw too_long();
        // Waiting at most a second at a time lets the loop look again at the state and the
        // deadline; running out of that second is no error.
        if (reader.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 1000))))
            records.add(reader.readAll());
    }
    // Output can still be unread when the process has ended. Without this last read, a final END
    // or FAILURE could be missed.
    records.add(reader.readAll());
    // A crash is judged first, whatever records came before it; on this path exitCode() is taken
    // as the signal number.
    if (reader.exitStatus() == QProcess::CrashExit) {
        const int signal = reader.exitCode();
        if (signal == SIGXCPU || signal == SIGKILL)
            throw too_long();
        throw ConversionError(DAMAGED + u"reading it ended the reader of legacy workbooks (%1)"_s.arg(
            signal_name(signal)));
    }
    // Comes before the exit code check so that the specific reason wins over the general message.
    if (records.failure)
        throw ConversionError(failure_text(*records.failure));
    // Success needs both the END record and exit code 0; rows alone do not prove that the sheet
    // was read whole.
    if (!records.finished || reader.exitCode() != 0)
        throw ConversionError(DAMAGED + u"the reader of legacy workbooks stopped before the end of the sheet "
                              "(exit code %1)"_s.arg(reader.exitCode()));
}
