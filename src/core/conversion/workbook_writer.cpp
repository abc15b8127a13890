#include "core/conversion/workbook_writer.h"

#include "core/conversion/conversion_error.h"
#include "core/message/code_points.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>

#include <sys/statvfs.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const char* const SHEET_NAME = "HL7 Message";
const QString FIELD_PREFIX = u"Field_"_s;
constexpr int FIXED_COLUMNS = 3; // Segment, Content, Description
constexpr qsizetype QUOTE_CONTEXT = 20;
// The sheet's XML part grows past what a plain zip entry holds (4 GiB) only for messages of several
// hundred megabytes; ZIP64 is switched on for those alone, since some readers are wary of it.
constexpr quint64 ZIP64_THRESHOLD = 3'500'000'000ULL;
constexpr quint64 CELL_MARKUP_BYTES = 64;

// Characters that an XML worksheet cannot hold: the C0 controls other than tab, LF and CR, and the two
// non-characters U+FFFE and U+FFFF, which XML forbids as well.
bool is_unstorable(char16_t c)
{
    return (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF;
}

qsizetype first_unstorable(QStringView text)
{
    const char16_t* data = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i];
        if (c < 0x20 || c >= 0xFFFE) [[unlikely]] {
            if (is_unstorable(c))
                return i;
        }
    }
    return -1;
}

QString escaped_character(char16_t c)
{
    const QString hex = QString::number(uint(c), 16).toUpper();
    return c < 0x100 ? u"\\x"_s + hex.rightJustified(2, u'0') : u"\\u"_s + hex.rightJustified(4, u'0');
}

// The text with every unstorable character shown as its code, so an error message stays readable.
QString shown(QStringView text)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        if (is_unstorable(c.unicode()))
            result += escaped_character(c.unicode());
        else
            result += c;
    }
    return result;
}

QString quote_around(QStringView text, qsizetype position)
{
    const qsizetype begin = code_point_boundary(text, std::max<qsizetype>(0, position - QUOTE_CONTEXT));
    const qsizetype end = code_point_boundary(text, std::min(text.size(), position + 1 + QUOTE_CONTEXT));
    QString quote = shown(text.sliced(begin, end - begin));
    if (begin > 0)
        quote.prepend(u'…');
    if (end < text.size())
        quote.append(u'…');
    return quote;
}

QString column_title(int column)
{
    switch (column) {
    case 0:
        return u"Segment"_s;
    case 1:
        return u"Content"_s;
    case 2:
        return u"Description"_s;
    default:
        return FIELD_PREFIX + QString::number(column - FIXED_COLUMNS + 1);
    }
}

QString cell_reference(lxw_row_t row, lxw_col_t column)
{
    char name[LXW_MAX_CELL_NAME_LENGTH];
    lxw_rowcol_to_cell(name, row, column);
    return QString::fromLatin1(name);
}

[[noreturn]] void throw_unstorable(const SegmentRecord& record, lxw_row_t row, int column, QStringView text,
                                   qsizetype position)
{
    QString segment = shown(QStringView(record.name).left(QUOTE_CONTEXT));
    if (record.name.size() > QUOTE_CONTEXT)
        segment += u'…';
    throw ConversionError(
        u"Cannot build the workbook: cell %1 (segment %2, column %3) holds the %4 %5, which a worksheet cannot "
        "store: \"%6\""_s.arg(cell_reference(row, lxw_col_t(column)), segment, column_title(column),
                               text[position].unicode() < 0x20 ? u"control character"_s : u"non-character"_s,
                               escaped_character(text[position].unicode()), quote_around(text, position)));
}

// What the sheet will look like: how many field columns, and whether the zip needs ZIP64.
struct SheetShape
{
    qsizetype field_columns = 0;
    bool large = false;
};

// Checks every cell text in sheet order before anything is written, so a failure leaves no file.
SheetShape survey(const std::vector<SegmentRecord>& records)
{
    SheetShape shape;
    quint64 estimated_bytes = 0;
    lxw_row_t row = 1;
    const auto check = [&](const SegmentRecord& record, int column, QStringView text) {
        const qsizetype position = first_unstorable(text);
        if (position >= 0)
            throw_unstorable(record, row, column, text, position);
        estimated_bytes += quint64(text.size()) * 3 + CELL_MARKUP_BYTES;
    };
    for (const SegmentRecord& record : records) {
        check(record, 0, record.name);
        check(record, 1, record.content);
        check(record, 2, record.description);
        const qsizetype fields = std::min(record.fields.size(), WORKBOOK_FIELD_COLUMNS);
        for (qsizetype n = 0; n < fields; ++n)
            check(record, int(FIXED_COLUMNS + n), record.fields.view(n));
        shape.field_columns = std::max(shape.field_columns, fields);
        ++row;
    }
    shape.large = estimated_bytes > ZIP64_THRESHOLD;
    return shape;
}

bool is_hex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool is_escape_at(QStringView text, qsizetype i)
{
    return i + 7 <= text.size() && text[i] == u'_' && text[i + 1] == u'x' && is_hex(text[i + 2])
        && is_hex(text[i + 3]) && is_hex(text[i + 4]) && is_hex(text[i + 5]) && text[i + 6] == u'_';
}

bool may_hold_escape(QStringView text)
{
    for (qsizetype i = text.indexOf(u'_'); i >= 0; i = text.indexOf(u'_', i + 1)) {
        if (is_escape_at(text, i))
            return true;
    }
    return false;
}

// Spreadsheet programs read _xHHHH_ in a cell text as the character HHHH; such a text is kept as it
// stands by writing its underscore as _x005F_, as they do themselves.
QString protect_escapes(QStringView text)
{
    QString result;
    result.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (is_escape_at(text, i))
            result += u"_x005F"_s;
        result += text[i];
    }
    return result;
}

// The text as the cell stores it: its first 32,767 characters, escapes protected. Protecting lengthens
// the stored text, so a long text with escapes is cut a little earlier to stay within the limit.
QString stored_text(QStringView text)
{
    qsizetype length = code_point_prefix(text, WORKBOOK_CELL_LIMIT);
    for (;;) {
        QString result = protect_escapes(text.first(length));
        const qsizetype excess = code_point_count(result) - WORKBOOK_CELL_LIMIT;
        if (excess <= 0)
            return result;
        length = code_point_boundary(text, length - excess);
    }
}

// On a failure part way, the workbook is still closed, which is what releases the temporary files of
// constant-memory mode; what it writes at the path is the caller's to discard.
struct WorkbookClose
{
    void operator()(lxw_workbook* workbook) const { workbook_close(workbook); }
};

class SheetWriter
{
public:
    SheetWriter(lxw_worksheet* sheet, const QString& target)
        : sheet(sheet)
        , target(target)
    {
    }

    void put(lxw_row_t row, lxw_col_t column, QStringView text, lxw_format* format = nullptr)
    {
        if (text.isEmpty())
            return;
        QString stored;
        if (text.size() > WORKBOOK_CELL_LIMIT || may_hold_escape(text)) [[unlikely]] {
            stored = stored_text(text);
            text = stored;
        }
        const qsizetype needed = encoder.requiredSpace(text.size()) + 1;
        if (buffer.size() < needed)
            buffer.resize(needed);
        char* end = encoder.appendToBuffer(buffer.data(), text);
        *end = '\0';
        const lxw_error error = worksheet_write_string(sheet, row, column, buffer.constData(), format);
        if (error != LXW_NO_ERROR)
            throw ConversionError(u"Cannot write cell %1 of the workbook %2: %3"_s.arg(
                cell_reference(row, column), QDir::toNativeSeparators(target), QString::fromUtf8(lxw_strerror(error))));
        text_bytes += quint64(end - buffer.constData());
    }

    // The fewest bytes the sheet's part can hold: every cell's text, escaped or not, and its markup.
    quint64 least_part_size() const { return text_bytes; }

private:
    lxw_worksheet* sheet;
    QString target;
    QStringEncoder encoder{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
    QByteArray buffer;
    quint64 text_bytes = 0;
};

// Why a part came out short: libxlsxwriter stages every part in a file of the temporary folder and does
// not check those writes, so a full temporary folder is the usual cause.
QString staging_cause(int code)
{
    const QString folder = QDir::toNativeSeparators(QDir::tempPath());
    if (code != 0)
        return u"%1 (writing to the temporary folder %2)"_s.arg(QString::fromLocal8Bit(std::strerror(code)), folder);
    struct statvfs space;
    if (statvfs(QFile::encodeName(QDir::tempPath()).constData(), &space) == 0
        && quint64(space.f_bavail) * quint64(space.f_frsize) < (quint64(1) << 20))
        return u"%1 (the temporary folder %2)"_s.arg(QString::fromLocal8Bit(std::strerror(ENOSPC)), folder);
    return u"the workbook library staged it incompletely in the temporary folder %1"_s.arg(folder);
}

// The written package read back before it may replace anything: every part must be present, not empty,
// read whole to the size the archive gives (libzip checks each part's CRC-32 as it reaches the end) and,
// for XML, end with a closing tag; the sheet must hold at least the text written into it.
void verify_package(const QString& path, const QString& shown_path, quint64 least_sheet_size)
{
    const auto fail = [&](const QString& why) {
        throw ConversionError(u"Cannot write the workbook %1: %2"_s.arg(shown_path, why));
    };
    int code = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        fail(u"the written file is not a readable zip archive (%1)"_s.arg(text));
    }
    const std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip, &zip_discard);
    const zip_int64_t entries = zip_get_num_entries(zip, 0);
    bool sheet_seen = false;
    QByteArray chunk(256 * 1024, Qt::Uninitialized);
    for (zip_int64_t index = 0; index < entries; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip, zip_uint64_t(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)
            || !(stat.valid & ZIP_STAT_NAME))
            fail(u"entry %1 of the written file cannot be read back"_s.arg(index));
        const QString name = QString::fromUtf8(stat.name);
        if (stat.size == 0)
            fail(u"part %1 was written empty: %2"_s.arg(name, staging_cause(0)));
        const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(zip, zip_uint64_t(index), 0),
                                                                      &zip_fclose);
        if (!file)
            fail(u"part %1 cannot be read back: %2"_s.arg(name, QString::fromUtf8(zip_strerror(zip))));
        quint64 total = 0;
        QByteArray tail;
        for (;;) {
            const zip_int64_t got = zip_fread(file.get(), chunk.data(), zip_uint64_t(chunk.size()));
            if (got < 0)
                fail(u"part %1 does not read back as written: %2"_s.arg(
                    name, QString::fromUtf8(zip_file_strerror(file.get()))));
            if (got == 0)
                break;
            total += quint64(got);
            tail.append(chunk.constData(), qsizetype(got));
            tail = tail.right(64);
        }
        if (total != stat.size)
            fail(u"part %1 reads back as %2 bytes, not the %3 the archive lists"_s.arg(name).arg(total).arg(stat.size));
        const bool xml = name.endsWith(u".xml") || name.endsWith(u".rels");
        if (xml && !tail.trimmed().endsWith('>'))
            fail(u"part %1 was written incomplete: %2"_s.arg(name, staging_cause(0)));
        if (name == u"xl/worksheets/sheet1.xml") {
            sheet_seen = true;
            if (total < least_sheet_size || !tail.trimmed().endsWith("</worksheet>"))
                fail(u"part %1 was written incomplete: %2"_s.arg(name, staging_cause(0)));
        }
    }
    if (!sheet_seen)
        fail(u"the written file holds no worksheet"_s);
}

} // namespace

QStringList workbook_cut_cells(const std::vector<SegmentRecord>& records)
{
    QStringList cells;
    lxw_row_t row = 1;
    const auto check = [&](int column, QStringView text) {
        if (text.size() > WORKBOOK_CELL_LIMIT && code_point_count(text) > WORKBOOK_CELL_LIMIT)
            cells << cell_reference(row, lxw_col_t(column));
    };
    for (const SegmentRecord& record : records) {
        check(0, record.name);
        check(1, record.content);
        check(2, record.description);
        const qsizetype fields = std::min(record.fields.size(), WORKBOOK_FIELD_COLUMNS);
        for (qsizetype n = 0; n < fields; ++n)
            check(int(FIXED_COLUMNS + n), record.fields.view(n));
        ++row;
    }
    return cells;
}

QString workbook_cut_warning(const QStringList& cells)
{
    if (cells.isEmpty())
        return {};
    const qsizetype shown = std::min<qsizetype>(cells.size(), 10);
    QString names = cells.first(shown).join(u", "_s);
    if (cells.size() > shown)
        names += u" and %1 more"_s.arg(cells.size() - shown);
    return u"%1 cut to %2 characters, the most a worksheet cell holds: %3"_s.arg(
        cells.size() == 1 ? u"1 cell was"_s : u"%1 cells were"_s.arg(cells.size()), u"32,767"_s, names);
}

void write_workbook(const std::vector<SegmentRecord>& records, const QString& path, const QString& target)
{
    if (records.size() >= LXW_ROW_MAX)
        throw ConversionError(u"Cannot build the workbook: the message has %1 segments, and a worksheet holds "
                              "at most %2 rows below its header"_s.arg(records.size()).arg(LXW_ROW_MAX - 1));
    const SheetShape shape = survey(records);

    // Constant-memory mode streams each finished row to a temporary file, so memory stays flat however
    // large the message; it needs the rows in order, which is how they come.
    QByteArray temp_folder = QFile::encodeName(QDir::tempPath());
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = temp_folder.data();
    options.use_zip64 = shape.large ? LXW_TRUE : LXW_FALSE;
    const QString shown_path = QDir::toNativeSeparators(target);
    std::unique_ptr<lxw_workbook, WorkbookClose> workbook(workbook_new_opt(QFile::encodeName(path).constData(),
                                                                           &options));
    if (!workbook)
        throw ConversionError(u"Cannot create the workbook %1: out of memory"_s.arg(shown_path));
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), SHEET_NAME);
    if (!sheet)
        throw ConversionError(u"Cannot create the workbook %1: no temporary file could be created in %2"_s.arg(
            shown_path, QDir::toNativeSeparators(QDir::tempPath())));

    quint64 least_sheet_size = 0;
    if (!records.empty()) {
        lxw_format* header = workbook_add_format(workbook.get());
        format_set_bold(header);
        format_set_border(header, LXW_BORDER_THIN);
        format_set_align(header, LXW_ALIGN_CENTER);
        format_set_align(header, LXW_ALIGN_VERTICAL_TOP);

        SheetWriter writer(sheet, target);
        const int columns = int(FIXED_COLUMNS + shape.field_columns);
        for (int column = 0; column < columns; ++column)
            writer.put(0, lxw_col_t(column), column_title(column), header);
        lxw_row_t row = 1;
        for (const SegmentRecord& record : records) {
            writer.put(row, 0, record.name);
            writer.put(row, 1, record.content);
            writer.put(row, 2, record.description);
            const qsizetype fields = std::min(record.fields.size(), WORKBOOK_FIELD_COLUMNS);
            for (qsizetype n = 0; n < fields; ++n)
                writer.put(row, lxw_col_t(FIXED_COLUMNS + n), record.fields.view(n));
            ++row;
        }
        least_sheet_size = writer.least_part_size();
    }

    // Rows are staged in a temporary file whose writes the library does not check: a failure there is
    // found here, with the system's reason while it is still known.
    if (FILE* staged = sheet->optimize_tmpfile) {
        errno = 0;
        if (std::fflush(staged) != 0 || std::ferror(staged))
            throw ConversionError(u"Cannot write the workbook %1: %2"_s.arg(shown_path, staging_cause(errno)));
    }

    // workbook_close writes the file and frees the workbook, whether or not the writing succeeds.
    errno = 0;
    const lxw_error error = workbook_close(workbook.release());
    if (error != LXW_NO_ERROR) {
        // The library's text says only that the zip writer failed; the system's says why (a full device).
        const int code = errno;
        QString cause = QString::fromUtf8(lxw_strerror(error));
        if (code != 0)
            cause += u" (%1)"_s.arg(QString::fromLocal8Bit(std::strerror(code)));
        throw ConversionError(u"Cannot write the workbook %1: %2"_s.arg(shown_path, cause));
    }
    verify_package(path, shown_path, least_sheet_size);
}
