// Imports to HL7 from workbooks, CSV, JSON and XML. Each text operation returns the message or the sentence
// saying why there is none, and never throws: every failure below is caught at the operation's edge.
#include "core/conversion/imports.h"

#include "core/conversion/conversion_error.h"
#include "core/conversion/csv_reader.h"
#include "core/conversion/import_limits.h"
#include "core/conversion/xls_reader.h"
#include "core/conversion/xml_attribute_guard.h"
#include "core/conversion/xlsx_reader.h"
#include "core/message/code_points.h"
#include "core/message/hl7_parser.h"
#include "core/message/text_file.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <nlohmann/json.hpp>
#if defined(__clang__)
// RapidJSON's stack adds to its null pointer before its first allocation, which UndefinedBehaviorSanitizer reports.
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QString EXCEL_EMPTY = u"No valid segments found in Excel file."_s;
const QString EXCEL_ERROR = u"Error reading Excel file: "_s;
const QString CSV_EMPTY = u"No valid segments found in CSV file."_s;
const QString CSV_ERROR = u"Error reading CSV file: "_s;
const QString JSON_EMPTY = u"No valid HL7 content found in JSON file."_s;
const QString JSON_ERROR = u"Error reading JSON file: "_s;
const QString XML_EMPTY = u"No valid HL7 segments found in XML file."_s;
const QString XML_ERROR = u"Error parsing XML: "_s;

const QString SEGMENT_COLUMN = u"Segment"_s;
const QString CONTENT_COLUMN = u"Content"_s;
const QString FIELD_PREFIX = u"Field_"_s;
const QString ROOT_NAME = u"HL7Message"_s;

// A Field_ number above this is refused rather than filled up to with empty fields.
constexpr qint64 MAX_FIELD_NUMBER = 65536;

// A failure of interpretation, not of a reader: the workbook import does not try its next reader for it.
class InterpretationError : public ConversionError
{
public:
    using ConversionError::ConversionError;
};

// The contents of the entries that are not empty, in order, joined by single CRs; a content that would take
// the message past the limit is refused before it is added.
// A CR or LF inside a content would end its segment wherever the message is read (segments are lines), so
// each run of them is kept inside the segment as HL7's hexadecimal escape of its bytes: "a\r\nb" becomes
// a\X0D0A\b, with the escape character of the message's MSH segment (\ when there is none yet).
char16_t unit(QChar c)
{
    return c.unicode();
}

char16_t unit(char c)
{
    return char16_t(quint8(c));
}

template <typename Text>
bool holds_line_break(const Text& content)
{
    for (const auto c : content) {
        if (unit(c) == u'\r' || unit(c) == u'\n')
            return true;
    }
    return false;
}

// The escape character an MSH content declares (MSH-2's third character), or none.
template <typename Text>
std::optional<char16_t> declared_escape(const Text& content)
{
    if (content.size() < 7 || unit(content[0]) != u'M' || unit(content[1]) != u'S' || unit(content[2]) != u'H')
        return std::nullopt;
    const char16_t separator = unit(content[3]);
    for (int i = 4; i < 7; ++i) {
        if (unit(content[i]) == separator)
            return std::nullopt;
    }
    return unit(content[6]);
}

QString escaped_line_breaks(QStringView content, QChar escape)
{
    QString result;
    result.reserve(content.size() + 8);
    for (qsizetype i = 0; i < content.size();) {
        if (content[i] != u'\r' && content[i] != u'\n') {
            result += content[i++];
            continue;
        }
        result += escape;
        result += u'X';
        for (; i < content.size() && (content[i] == u'\r' || content[i] == u'\n'); ++i)
            result += content[i] == u'\r' ? u"0D"_s : u"0A"_s;
        result += escape;
    }
    return result;
}

std::string escaped_line_breaks(std::string_view content, char escape)
{
    std::string result;
    result.reserve(content.size() + 8);
    for (std::size_t i = 0; i < content.size();) {
        if (content[i] != '\r' && content[i] != '\n') {
            result += content[i++];
            continue;
        }
        result += escape;
        result += 'X';
        for (; i < content.size() && (content[i] == '\r' || content[i] == '\n'); ++i)
            result += content[i] == '\r' ? "0D" : "0A";
        result += escape;
    }
    return result;
}

class MessageBuilder
{
public:
    explicit MessageBuilder(qsizetype limit = MAX_IMPORT_MESSAGE)
        : max_size(limit)
    {
    }

    void add(QStringView content)
    {
        if (content.isEmpty())
            return;
        if (const auto declared = declared_escape(content))
            escape = QChar(*declared);
        QString escaped;
        if (holds_line_break(content)) {
            escaped = escaped_line_breaks(content, escape);
            content = escaped;
        }
        const qsizetype separator = text.isEmpty() ? 0 : 1;
        if (content.size() > max_size - text.size() - separator)
            throw ConversionError(u"the message would be longer than %1 characters (%2 Mi), the most an import "
                                  "builds"_s.arg(max_size)
                                      .arg(max_size >> 20));
        if (separator)
            text += u'\r';
        text += content;
    }

    QString text;

private:
    qsizetype max_size;
    QChar escape = u'\\';
};

// The values of a row joined by "|" with their positions kept: a missing or blank value before or between
// values that are kept becomes an empty field, trailing ones are dropped. Kept values stay untrimmed.
// Empty text when no value is kept. With max_gap >= 0, the empty fields so opened may number at most
// max_gap; on_gap(index, empty) throws for the value at index that would open more.
template <typename Values, typename OnGap>
QString join_by_position(const Values& values, qsizetype max_gap, OnGap&& on_gap)
{
    qsizetype last = -1;
    qsizetype kept = 0;
    for (qsizetype i = 0; i < qsizetype(values.size()); ++i) {
        if (!is_blank(values[i])) {
            last = i;
            ++kept;
            if (max_gap >= 0 && i + 1 - kept > max_gap)
                on_gap(i, i + 1 - kept);
        }
    }
    QString content;
    for (qsizetype i = 0; i <= last; ++i) {
        if (i > 0)
            content += u'|';
        if (!is_blank(values[i]))
            content += values[i];
    }
    return content;
}

template <typename Values>
QString join_by_position(const Values& values)
{
    return join_by_position(values, -1, [](qsizetype, qsizetype) {});
}

QString gap_error(const QString& where, qsizetype empty, qsizetype limit)
{
    return u"%1 would open %2 empty fields in its segment, more than the %3 a segment may have"_s.arg(where)
        .arg(empty)
        .arg(limit);
}

// QString::fromUtf8 drops a leading byte-order mark (and, after one is cut off by hand, the next one); a
// value that begins with U+FEFF must keep every one.
QString utf8_value(std::string_view bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

template <typename Body>
ImportResult run_import(const QString& error_prefix, const QString& empty_sentence, Body&& body)
{
    try {
        QString message = body();
        if (message.isEmpty())
            return {empty_sentence, false};
        return {std::move(message), true};
    } catch (const std::bad_alloc&) {
        return {error_prefix + u"there is not enough memory to read the file"_s, false};
    } catch (const std::exception& e) {
        return {error_prefix + QString::fromUtf8(e.what()), false};
    } catch (...) {
        return {error_prefix + u"an unexpected failure ended the import"_s, false};
    }
}

QString kind_words(CellKind kind)
{
    switch (kind) {
    case CellKind::Number:
        return u"the number"_s;
    case CellKind::Date:
        return u"the date"_s;
    case CellKind::Boolean:
        return u"the boolean"_s;
    case CellKind::Error:
        return u"the error value"_s;
    default:
        return u"the value"_s;
    }
}

// The two table imports: the first row names the columns; a "Segment" column takes the Segment path,
// else each row's values become one segment (every column for CSV, the Field_ columns for a workbook).
class TableImport
{
public:
    enum class FieldColumns
    {
        Every,
        FieldPrefixed,
    };

    TableImport(FieldColumns field_columns, const ImportLimits& limits)
        : message(limits.max_message)
        , mode(field_columns)
        , max_gap(limits.max_field_gap)
    {
    }

    void header(const std::vector<WorkbookCell>& cells, qint64 row_number)
    {
        header_row = row_number;
        for (qsizetype column = 0; column < qsizetype(cells.size()); ++column) {
            const WorkbookCell& cell = cells[size_t(column)];
            if (cell.kind == CellKind::Missing)
                continue;
            if (cell.kind != CellKind::Text) {
                if (bad_header < 0)
                    bad_header = column, bad_header_cell = cell;
                continue;
            }
            if (cell.text == SEGMENT_COLUMN && segment_column < 0)
                segment_column = column;
            else if (cell.text == CONTENT_COLUMN && content_column < 0)
                content_column = column;
            if (cell.text.startsWith(FIELD_PREFIX))
                field_columns.push_back(column);
        }
    }

    void row(const std::vector<WorkbookCell>& cells, qint64 row_number)
    {
        if (segment_column >= 0) {
            if (content_column >= 0 && content_column < qsizetype(cells.size()))
                message.add(cells[size_t(content_column)].text);
            return;
        }
        if (mode == FieldColumns::Every) {
            values.clear();
            for (const WorkbookCell& cell : cells)
                values.push_back(cell.text);
            message.add(join_by_position(values));
            return;
        }
        if (bad_header >= 0)
            throw InterpretationError(u"cell %1 holds %2 %3, not a column name"_s.arg(
                cell_reference(bad_header, header_row), kind_words(bad_header_cell.kind), bad_header_cell.text));
        values.clear();
        for (qsizetype column : field_columns) {
            if (column >= qsizetype(cells.size()))
                break;
            values.push_back(QStringView(cells[size_t(column)].text));
        }
        message.add(join_by_position(values, max_gap, [&](qsizetype index, qsizetype empty) {
            throw ConversionError(gap_error(u"cell %1"_s.arg(cell_reference(field_columns[size_t(index)], row_number)),
                                            empty, max_gap));
        }));
    }

    MessageBuilder message;

private:
    FieldColumns mode;
    qsizetype max_gap;
    qint64 header_row = 0;
    qsizetype segment_column = -1;
    qsizetype content_column = -1;
    std::vector<qsizetype> field_columns;
    qsizetype bad_header = -1;
    WorkbookCell bad_header_cell;
    std::vector<QStringView> values;
};

QString import_workbook(const QString& input_path, const ImportLimits& limits)
{
    // The workbook readers open the file by its path: a device or a pipe is refused before they see it.
    require_regular_file(input_path);
    const auto read_with = [&](auto reader) {
        TableImport table(TableImport::FieldColumns::FieldPrefixed, limits);
        bool header_seen = false;
        reader(input_path, [&](qint64 row_number, const std::vector<WorkbookCell>& cells) {
            if (header_seen) {
                table.row(cells, row_number);
            } else {
                table.header(cells, row_number);
                header_seen = true;
            }
        });
        return std::move(table.message.text);
    };

    // Three attempts in order, each only when the one before failed to read the workbook.
    QString xlsx_failure;
    QString xls_failure;
    try {
        return read_with(&XlsxReader::read_first_sheet);
    } catch (const InterpretationError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw; // memory, not the file: the other reader would fare no better
    } catch (const OutOfMemoryError&) {
        throw;
    } catch (const std::exception& e) {
        xlsx_failure = QString::fromUtf8(e.what());
    }
    try {
        return read_with(&XlsReader::read_first_sheet);
    } catch (const InterpretationError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw; // memory, not the file: the other reader would fare no better
    } catch (const OutOfMemoryError&) {
        throw;
    } catch (const std::exception& e) {
        xls_failure = QString::fromUtf8(e.what());
    }
    // By content: the reader the file's signature calls for. Both readers have just failed on this very
    // file, so that reader's failure is the answer; reading it again would give the same.
    QFile file(input_path);
    if (!file.open(QIODevice::ReadOnly))
        throw ConversionError(u"Cannot open %1: %2"_s.arg(QDir::toNativeSeparators(input_path), file.errorString()));
    const QByteArray signature = file.read(8);
    if (signature.startsWith("PK\x03\x04"))
        throw ConversionError(xlsx_failure);
    if (signature.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        throw ConversionError(xls_failure);
    throw ConversionError(u"the file is neither an .xlsx workbook (a zip archive) nor an .xls workbook (an OLE "
                          "container)"_s);
}

QString import_csv(const QString& input_path, const ImportLimits& limits)
{
    CsvReader reader(CsvReader::read_file(input_path));
    CsvRecord record;
    if (!reader.next(record))
        throw ConversionError(u"the file holds no line with column names"_s);
    const auto to_cells = [](CsvRecord& from) {
        std::vector<WorkbookCell> cells;
        cells.reserve(from.values.size());
        for (QString& value : from.values)
            cells.push_back({value.isEmpty() ? CellKind::Missing : CellKind::Text, std::move(value)});
        return cells;
    };
    TableImport table(TableImport::FieldColumns::Every, {limits.max_message, -1}); // a CSV gap is paid in commas
    const qsizetype columns = qsizetype(record.values.size());
    const qsizetype header_line = record.line;
    table.header(to_cells(record), header_line);
    while (reader.next(record)) {
        if (qsizetype(record.values.size()) > columns)
            throw ConversionError(u"line %1 has %2 values, more than the %3 column names on line %4"_s.arg(record.line)
                                      .arg(record.values.size())
                                      .arg(columns)
                                      .arg(header_line));
        table.row(to_cells(record), record.line);
    }
    return std::move(table.message.text);
}

// Refuses nesting deeper than MAX_JSON_DEPTH before parsing, so no input can exhaust the stack.
void check_json_depth(const QByteArray& bytes)
{
    int depth = 0;
    qsizetype line = 1;
    bool in_string = false;
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH)
                throw ConversionError(u"line %1: arrays and objects nest deeper than %2 levels"_s.arg(line)
                                          .arg(MAX_JSON_DEPTH));
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == '\n') {
            ++line;
        }
    }
}

// A parse error of nlohmann's without its tag: "[json.exception.parse_error.101] parse error at line 3,
// column 5: ...". Bytes that are not UTF-8 are named by their offset, as everywhere else: the parser stops at
// the byte that broke the sequence (`byte` counts from 1), the offset named is where the sequence began.
QString syntax_error_text(const QByteArray& bytes, QString what, std::size_t byte)
{
    const qsizetype tag_end = what.indexOf(u"] "_s);
    if (what.startsWith(u'[') && tag_end > 0)
        what.remove(0, tag_end + 2);
    if (what.contains(u"UTF-8"_s) && byte > 0 && byte <= size_t(bytes.size())) {
        qsizetype at = qsizetype(byte) - 1;
        for (qsizetype back = 1; back <= 3 && at - back >= 0; ++back) {
            const uchar c = uchar(bytes[at - back]);
            if (c >= 0xC0) {
                if (back < (c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2))
                    at -= back;
                break;
            }
            if ((c & 0xC0) != 0x80)
                break;
        }
        what += u" (byte offset %1)"_s.arg(at);
    }
    return what;
}

// The message of the JSON import, kept as the UTF-8 it is read in and decoded once at the end: half the
// memory of UTF-16 while the document is still held. The limit counts UTF-16 units, as MessageBuilder does.
class Utf8Message
{
public:
    // The room for the text is taken at once, up to `room` bytes (a message is seldom longer than its document):
    // pages never written cost no memory, while growing by doubling would hold the old text and the new at once.
    Utf8Message(qsizetype limit, qsizetype room)
        : max_size(limit)
    {
        text.reserve(std::size_t(std::min<qsizetype>(room, qsizetype(256) << 20)));
    }

    void add(std::string_view raw)
    {
        if (raw.empty())
            return;
        if (const auto declared = declared_escape(raw); declared && *declared < 0x80)
            escape = char(*declared);
        std::string escaped;
        if (holds_line_break(raw))
            escaped = escaped_line_breaks(raw, escape);
        const std::string_view content = escaped.empty() ? raw : std::string_view(escaped);
        qsizetype units = 0;
        for (const char c : content) {
            const auto byte = quint8(c);
            units += (byte & 0xC0) != 0x80; // a lead byte or ASCII starts a character
            units += byte >= 0xF0;          // beyond the BMP: a surrogate pair
        }
        const qsizetype separator = size == 0 ? 0 : 1;
        if (units > max_size - size - separator)
            throw ConversionError(u"the message would be longer than %1 characters (%2 Mi), the most an import "
                                  "builds"_s.arg(max_size)
                                      .arg(max_size >> 20));
        if (separator)
            text += '\r';
        text += content;
        size += units + separator;
    }

    std::string take() { return std::exchange(text, std::string()); }

private:
    std::string text;
    qsizetype size = 0;
    qsizetype max_size;
    char escape = '\\';
};

// The import's reading of a JSON document, in one pass of a SAX parser (nlohmann's, or RapidJSON's through
// FastJsonEvents): nothing but the contents it takes is kept. The rules are those of the whole document: the
// top level must be an object; a "segments" member that is a non-empty array gives its elements' "content"
// strings, one that is missing or empty (null, false, 0, "", [] or {}) gives the object's non-blank string
// members (the fallback), any other "segments" is refused. Since "segments" may come after the members, both
// are collected and the choice is made at the end. A failure of interpretation is kept and the parse goes on,
// so that a syntax error later in the text is still the one reported, as when the document was parsed whole
// first.
class JsonImport
{
public:
    using Json = nlohmann::json;

    JsonImport(const ImportLimits& limits, qsizetype document_size)
        : segments_message(limits.max_message, document_size)
        , fallback_message(limits.max_message, document_size)
    {
    }

    bool null() { return _scalar(u"a null"_s, true); }
    bool boolean(bool value) { return _scalar(u"a boolean"_s, !value); }
    bool number(bool zero) { return _scalar(u"a number"_s, zero); }
    bool number_integer(Json::number_integer_t value) { return number(value == 0); }
    bool number_unsigned(Json::number_unsigned_t value) { return number(value == 0); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return number(value == 0.0); }
    bool binary(Json::binary_t&) { return true; } // JSON text has none
    bool start_object(std::size_t) { return _open(true); }
    bool start_array(std::size_t) { return _open(false); }
    bool end_object() { return _close(); }
    bool end_array() { return _close(); }
    bool string(Json::string_t& value) { return string(std::string_view(value)); }
    bool key(Json::string_t& name) { return key(std::string_view(name)); }

    bool string(std::string_view value)
    {
        _resolve_pending();
        switch (_context()) {
        case Context::Top:
            top_kind = u"a string"_s;
            break;
        case Context::Member:
            if (segments_member) {
                if (value.empty())
                    segments = Segments::Empty;
                else
                    _fail(u"the member \"segments\" is a string, not an array of segments"_s);
            } else if (!failure && !is_blank(utf8_value(value))) {
                fallback_message.add(value);
            }
            break;
        case Context::Element:
            _element(u"a string"_s, false);
            break;
        case Context::Content:
            if (!value.empty() && !failure)
                segments_message.add(value);
            break;
        case Context::Other:
            break;
        }
        return true;
    }

    bool key(std::string_view name)
    {
        _resolve_pending();
        if (depth == 1 && top_object) {
            segments_member = name == "segments";
            if (!top_keys.emplace(name).second)
                _fail(u"the top-level object has the member \"%1\" twice; a name may appear once"_s.arg(
                    utf8_value(name)));
        } else if (depth == 3 && in_segments && element_open) {
            content_member = name == "content";
            if (content_member && std::exchange(content_seen, true))
                _fail(u"segments[%1] has the member \"content\" twice; a name may appear once"_s.arg(element));
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e)
    {
        syntax_error = e.what();
        if (const auto* parse = dynamic_cast<const Json::parse_error*>(&e))
            syntax_byte = parse->byte;
        return false;
    }

    // Throws ConversionError for a document that gives no message by the rules, whatever it holds.
    void check(const QByteArray& bytes) const
    {
        // Text that passes the nesting limit is refused for it even where it does not parse, as when the
        // limit was checked before parsing: the scan of the brackets, only on these paths, names the line.
        if (depth_exceeded || syntax_error)
            check_json_depth(bytes);
        if (depth_exceeded)
            throw ConversionError(u"arrays and objects nest deeper than %1 levels"_s.arg(MAX_JSON_DEPTH));
        if (syntax_error)
            throw ConversionError(syntax_error_text(bytes, QString::fromUtf8(*syntax_error), syntax_byte));
        if (!top_object)
            throw ConversionError(u"the top level is %1, not an object"_s.arg(top_kind));
        if (failure)
            throw ConversionError(*failure);
    }

    // Whether check() would throw.
    bool refused() const { return depth_exceeded || syntax_error || !top_object || failure; }

    // The contents taken, in UTF-8, once check() has passed.
    std::string take_message()
    {
        return segments == Segments::NonEmpty ? segments_message.take() : fallback_message.take();
    }

private:
    enum class Context
    {
        Top,     // the document's value
        Member,  // the value of a member of the top-level object
        Element, // an element of the "segments" array
        Content, // the "content" of such an element that is an object
        Other,   // anything deeper, never read
    };
    enum class Segments
    {
        Missing,
        Empty,
        NonEmpty,
    };
    enum class Pending
    {
        None,
        SegmentsObject, // "segments" is an object: empty or refused
        Content,        // "content" is an array or object: empty or refused
    };

    Utf8Message segments_message;
    Utf8Message fallback_message;
    std::set<std::string> top_keys;
    std::optional<std::string> syntax_error;
    std::size_t syntax_byte = 0;
    std::optional<QString> failure; // the first failure of interpretation
    QString top_kind;
    bool top_object = false;
    bool depth_exceeded = false;
    int depth = 0;
    bool segments_member = false; // the member being read at depth 1 is "segments"
    Segments segments = Segments::Missing;
    bool in_segments = false;
    qint64 element = -1; // index of the element being read
    bool element_open = false;
    bool content_member = false;
    bool content_seen = false;
    Pending pending = Pending::None;
    QString pending_kind;
    int pending_depth = 0;

    void _fail(const QString& why)
    {
        if (!failure)
            failure = why;
    }

    Context _context() const
    {
        if (depth == 0)
            return Context::Top;
        if (!top_object)
            return Context::Other;
        if (depth == 1)
            return Context::Member;
        if (depth == 2 && in_segments)
            return Context::Element;
        if (depth == 3 && in_segments && element_open && content_member)
            return Context::Content;
        return Context::Other;
    }

    // An array or object whose emptiness decides: any event inside it but its own end makes it non-empty.
    void _resolve_pending()
    {
        if (pending == Pending::None || depth != pending_depth)
            return;
        if (pending == Pending::SegmentsObject)
            _fail(u"the member \"segments\" is an object, not an array of segments"_s);
        else
            _fail(u"segments[%1].content is %2, not a string"_s.arg(element).arg(pending_kind));
        pending = Pending::None;
    }

    void _element(const QString& kind, bool object)
    {
        ++element;
        segments = Segments::NonEmpty;
        element_open = object;
        content_member = false;
        content_seen = false;
        if (!object)
            _fail(u"segments[%1] is %2, not an object"_s.arg(element).arg(kind));
    }

    bool _scalar(const QString& kind, bool empty)
    {
        _resolve_pending();
        switch (_context()) {
        case Context::Top:
            top_kind = kind;
            break;
        case Context::Member:
            if (segments_member) {
                if (empty)
                    segments = Segments::Empty;
                else
                    _fail(u"the member \"segments\" is %1, not an array of segments"_s.arg(kind));
            }
            break;
        case Context::Element:
            _element(kind, false);
            break;
        case Context::Content:
            if (!empty)
                _fail(u"segments[%1].content is %2, not a string"_s.arg(element).arg(kind));
            break;
        case Context::Other:
            break;
        }
        return true;
    }

    bool _open(bool object)
    {
        _resolve_pending();
        const QString kind = object ? u"an object"_s : u"an array"_s;
        switch (_context()) {
        case Context::Top:
            top_object = object;
            top_kind = kind;
            break;
        case Context::Member:
            if (segments_member) {
                if (object) {
                    pending = Pending::SegmentsObject;
                    pending_depth = depth + 1;
                } else {
                    in_segments = true;
                    segments = Segments::Empty; // until its first element
                }
            }
            break;
        case Context::Element:
            _element(kind, object);
            break;
        case Context::Content:
            pending = Pending::Content;
            pending_kind = kind;
            pending_depth = depth + 1;
            break;
        case Context::Other:
            break;
        }
        if (++depth > MAX_JSON_DEPTH) {
            depth_exceeded = true;
            return false;
        }
        return true;
    }

    bool _close()
    {
        if (pending != Pending::None && depth == pending_depth) {
            if (pending == Pending::SegmentsObject)
                segments = Segments::Empty;
            pending = Pending::None;
        }
        --depth;
        if (depth == 1 && in_segments && top_object)
            in_segments = false;
        else if (depth == 2 && in_segments)
            element_open = false;
        return true;
    }
};

// What the fast reading needs to know of a number, valid by the grammar, from its text alone.
struct NumberText
{
    // Zero for certain: the digits are all 0. A number whose digits are not may still convert to zero (1e-400),
    // but such a number is refused wherever its value counts, so the fast reading declines it.
    bool zero = true;
    // 10^308 or more, so perhaps past the largest double, which nlohmann's parser refuses and RapidJSON need not.
    bool huge = false;
};

NumberText read_number_text(std::string_view number)
{
    const auto digit = [&](std::size_t i) { return i < number.size() && number[i] >= '0' && number[i] <= '9'; };
    std::size_t i = number.starts_with('-') ? 1 : 0;
    const std::size_t whole = i;
    while (digit(i))
        ++i;
    std::optional<qint64> power; // of ten, of the first digit that is not 0 (a whole part has no leading 0)
    if (i > whole && number[whole] != '0')
        power = qint64(i - whole) - 1;
    if (i < number.size() && number[i] == '.') {
        const std::size_t fraction = ++i;
        for (; digit(i); ++i) {
            if (!power && number[i] != '0')
                power = -qint64(i - fraction) - 1;
        }
    }
    if (!power)
        return {};
    qint64 exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        const bool negative = ++i < number.size() && number[i] == '-';
        if (i < number.size() && (number[i] == '-' || number[i] == '+'))
            ++i;
        for (; digit(i); ++i)
            exponent = std::min<qint64>(exponent * 10 + (number[i] - '0'), qint64(1) << 40);
        if (negative)
            exponent = -exponent;
    }
    return {false, *power + exponent >= 308};
}

// Whether decoded text holds the bytes of a UTF-16 surrogate, which no UTF-8 text does: RapidJSON's decoding of
// a \u escape of a lone low surrogate, which nlohmann's parser refuses.
bool holds_encoded_surrogate(std::string_view text)
{
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const void* found = std::memchr(text.data() + i, 0xED, text.size() - i - 1);
        if (!found)
            return false;
        i = std::size_t(static_cast<const char*>(found) - text.data());
        if (quint8(text[i + 1]) >= 0xA0)
            return true;
    }
    return false;
}

// Whether JSON text may hold a \u escape (a backslash before a u, inside a string or not).
bool holds_unicode_escape(QByteArrayView bytes)
{
    const char* data = bytes.data();
    const std::size_t size = std::size_t(bytes.size());
    for (std::size_t i = 0; i + 1 < size; ++i) {
        const void* found = std::memchr(data + i, '\\', size - i - 1);
        if (!found)
            return false;
        i = std::size_t(static_cast<const char*>(found) - data) + 1;
        if (data[i] == 'u')
            return true;
    }
    return false;
}

// RapidJSON's SAX events handed to a JsonImport as nlohmann's parser hands them (both read the same grammar into
// the same events), numbers as their text. A string that holds a surrogate's bytes, or a number that may pass the
// largest double, stops the parse.
class FastJsonEvents : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, FastJsonEvents>
{
public:
    FastJsonEvents(JsonImport& import, bool unicode_escapes)
        : reading(import)
        , check_surrogates(unicode_escapes)
    {
    }

    bool Null() { return reading.null(); }
    bool Bool(bool value) { return reading.boolean(value); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        const NumberText number = read_number_text({text, length});
        return !number.huge && reading.number(number.zero);
    }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        const std::string_view value(text, length);
        return check_surrogates && holds_encoded_surrogate(value) ? false : reading.string(value);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        const std::string_view name(text, length);
        return check_surrogates && holds_encoded_surrogate(name) ? false : reading.key(name);
    }
    bool StartObject() { return reading.start_object(0); }
    bool EndObject(rapidjson::SizeType) { return reading.end_object(); }
    bool StartArray() { return reading.start_array(0); }
    bool EndArray(rapidjson::SizeType) { return reading.end_array(); }

private:
    JsonImport& reading;
    bool check_surrogates;
};

// The fast reading: RapidJSON's SAX reader, several times quicker than nlohmann's parser, feeding the same rules.
// It gives the message's UTF-8 only for a document that both parsers read alike and the rules accept; for any
// other (a syntax error, a refusal, a limit passed, a NUL byte, which RapidJSON reads as the end of the text,
// bytes that are not UTF-8, checked here all at once rather than by RapidJSON string by string) it gives nothing,
// and the complete reading decides, with its sentences and offsets.
std::optional<std::string> fast_json_utf8(const QByteArray& bytes, const ImportLimits& limits)
{
    // RapidJSON counts a string's length in 32 bits.
    if (quint64(bytes.size()) >= 0xFFFFFFFFu || first_invalid_utf8_offset(bytes) >= 0)
        return std::nullopt;
    try {
        JsonImport reading(limits, bytes.size());
        FastJsonEvents events(reading, holds_unicode_escape(bytes));
        rapidjson::Reader reader;
        rapidjson::MemoryStream stream(bytes.constData(), std::size_t(bytes.size()));
        const rapidjson::ParseResult parsed = reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, events);
        if (parsed.IsError() || stream.Tell() != std::size_t(bytes.size()) || reading.refused())
            return std::nullopt;
        return reading.take_message();
    } catch (...) {
        return std::nullopt; // the complete reading meets the same failure and names it
    }
}

std::string complete_json_utf8(const QByteArray& bytes, const ImportLimits& limits)
{
    JsonImport reading(limits, bytes.size());
    nlohmann::json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(), &reading);
    reading.check(bytes);
    return reading.take_message();
}

QString import_json(const QString& input_path, const ImportLimits& limits)
{
    QByteArray bytes = read_binary_file(input_path);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        throw ConversionError(u"the file begins with a byte-order mark (U+FEFF), which JSON text does not allow"_s);
    std::optional<std::string> message = fast_json_utf8(bytes, limits);
    if (!message)
        message = complete_json_utf8(bytes, limits);
    bytes = QByteArray(); // the text is not needed any more: its memory goes before the message is decoded
    return utf8_value(*message);
}

struct XmlField
{
    QString name;
    QString text;
};

// Field_ children placed by their numbers when every suffix is a distinct positive whole number, else in
// document order (a repeated number would otherwise lose a value); blank texts are empty fields, trailing
// empty fields are dropped.
QString join_field_children(const std::vector<XmlField>& fields, qint64 line, qsizetype max_gap)
{
    std::vector<QString> placed;
    std::vector<bool> taken;
    bool numbered = !fields.empty();
    for (const XmlField& field : fields) {
        const QStringView suffix = QStringView(field.name).mid(FIELD_PREFIX.size());
        bool digits = !suffix.isEmpty();
        for (QChar c : suffix)
            digits = digits && c >= u'0' && c <= u'9';
        const qint64 number = digits ? suffix.toLongLong() : 0;
        if (!digits || number < 1) {
            numbered = false;
            break;
        }
        if (number > MAX_FIELD_NUMBER || suffix.size() > 12)
            throw ConversionError(u"the element %1 (line %2) is numbered above %3, the highest field number read"_s
                                      .arg(field.name)
                                      .arg(line)
                                      .arg(MAX_FIELD_NUMBER));
        if (qint64(placed.size()) < number) {
            placed.resize(size_t(number));
            taken.resize(size_t(number));
        }
        if (taken[size_t(number - 1)]) {
            numbered = false;
            break;
        }
        taken[size_t(number - 1)] = true;
        placed[size_t(number - 1)] = trimmed(field.text);
    }
    if (numbered)
        return join_by_position(placed, max_gap, [&](qsizetype index, qsizetype empty) {
            throw ConversionError(gap_error(u"the element %1%2 (line %3)"_s.arg(FIELD_PREFIX).arg(index + 1).arg(line),
                                            empty, max_gap));
        });
    QStringList kept;
    for (const XmlField& field : fields) {
        if (!is_blank(field.text))
            kept << trimmed(field.text);
    }
    return kept.join(u'|');
}

QString import_xml(const QString& input_path, const ImportLimits& limits)
{
    const QByteArray bytes = read_binary_file(input_path);
    XmlAttributeGuard(MAX_XML_ATTRIBUTES).feed(bytes); // before the reader, whose check of them is quadratic
    QXmlStreamReader xml(bytes);
    xml.setEntityExpansionLimit(XML_ENTITY_EXPANSION_LIMIT);
    const auto fail = [&xml](const QString& why) {
        return ConversionError(u"%1 (line %2, column %3)"_s.arg(why).arg(xml.lineNumber()).arg(xml.columnNumber()));
    };

    MessageBuilder message(limits.max_message);
    bool hl7_root = false;
    qsizetype depth = 0;
    // The child of the root being read, and the Field_ child inside it.
    QString child_name;
    QString child_text;
    qint64 child_line = 0;
    bool child_text_done = false;
    bool use_fields = false;
    std::vector<XmlField> fields;
    bool in_field = false;
    bool field_text_done = false;

    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            // Standard safe form: no entity declarations at all, so nothing external is ever named and no
            // expansion can grow; an external DTD subset is never loaded.
            if (!xml.entityDeclarations().isEmpty())
                throw fail(u"the document declares the entity '%1' in its document type declaration; documents "
                           "that declare entities are not read"_s.arg(xml.entityDeclarations().first().name()));
            break;
        case QXmlStreamReader::EntityReference:
            throw fail(u"the entity '&%1;' is not defined in the document"_s.arg(xml.name()));
        case QXmlStreamReader::StartElement:
            if (++depth > MAX_XML_DEPTH)
                throw fail(u"elements nest deeper than %1 levels"_s.arg(MAX_XML_DEPTH));
            if (depth == 1) {
                hl7_root = xml.name() == ROOT_NAME;
            } else if (depth == 2) {
                child_name = xml.name().toString();
                child_text.clear();
                child_line = xml.lineNumber();
                child_text_done = false;
                use_fields = false;
                fields.clear();
            } else if (depth == 3) {
                if (!child_text_done) {
                    child_text_done = true;
                    use_fields = is_blank(child_text); // a child used by its text never reads its children
                }
                in_field = use_fields && xml.name().startsWith(FIELD_PREFIX);
                if (in_field) {
                    fields.push_back({xml.name().toString(), QString()});
                    field_text_done = false;
                }
            } else if (depth == 4) {
                field_text_done = true;
            }
            break;
        case QXmlStreamReader::Characters:
            if (depth == 2 && !child_text_done)
                child_text += xml.text();
            else if (depth == 3 && in_field && !field_text_done)
                fields.back().text += xml.text();
            break;
        case QXmlStreamReader::EndElement:
            if (depth == 3) {
                in_field = false;
            } else if (depth == 2) {
                if (hl7_root) {
                    if (child_name == ROOT_NAME)
                        ;
                    else if (!is_blank(child_text))
                        message.add(trimmed_view(child_text));
                    else
                        message.add(join_field_children(fields, child_line, limits.max_field_gap));
                } else {
                    const QStringView prefix = QStringView(child_name).left(code_point_prefix(child_name, 3));
                    if (!is_blank(child_text)) {
                        message.add(trimmed_view(child_text));
                    } else {
                        QString content = prefix.toString();
                        for (const XmlField& field : fields) {
                            if (!is_blank(field.text))
                                content += u'|' + trimmed(field.text);
                        }
                        message.add(content);
                    }
                }
            }
            --depth;
            break;
        default:
            break;
        }
    }
    if (xml.hasError())
        throw fail(xml.errorString());
    return std::move(message.text);
}

} // namespace

ImportResult excel_to_hl7_text(const QString& input_path, const ImportLimits& limits)
{
    return run_import(EXCEL_ERROR, EXCEL_EMPTY, [&] { return import_workbook(input_path, limits); });
}

ImportResult csv_to_hl7_text(const QString& input_path, const ImportLimits& limits)
{
    return run_import(CSV_ERROR, CSV_EMPTY, [&] { return import_csv(input_path, limits); });
}

ImportResult json_to_hl7_text(const QString& input_path, const ImportLimits& limits)
{
    return run_import(JSON_ERROR, JSON_EMPTY, [&] { return import_json(input_path, limits); });
}

ImportResult xml_to_hl7_text(const QString& input_path, const ImportLimits& limits)
{
    return run_import(XML_ERROR, XML_EMPTY, [&] { return import_xml(input_path, limits); });
}

ImportResult excel_to_hl7_text(const QString& input_path)
{
    return excel_to_hl7_text(input_path, {});
}

ImportResult csv_to_hl7_text(const QString& input_path)
{
    return csv_to_hl7_text(input_path, {});
}

ImportResult json_to_hl7_text(const QString& input_path)
{
    return json_to_hl7_text(input_path, {});
}

ImportResult xml_to_hl7_text(const QString& input_path)
{
    return xml_to_hl7_text(input_path, {});
}

std::optional<QString> json_fast_reading(const QByteArray& bytes, const ImportLimits& limits)
{
    if (const std::optional<std::string> message = fast_json_utf8(bytes, limits))
        return utf8_value(*message);
    return std::nullopt;
}

QString json_complete_reading(const QByteArray& bytes, const ImportLimits& limits)
{
    return utf8_value(complete_json_utf8(bytes, limits));
}

QString imported_message(ImportResult result)
{
    if (!result.has_message)
        throw ConversionError(result.text);
    return std::move(result.text);
}
