/*
 * Follows the package's relationships from the root to the workbook part, then to its first
 * worksheet and shared strings, and turns the worksheet's XML into rows for the caller's handler.
 * PartStream inflates a part in chunks; PartXml passes each chunk through the attribute guard and
 * then to its parser. SheetReader pulls tokens one at a time, so the sheet is not held in memory,
 * while the shared strings are loaded first because cells refer to them by index. Parts opened
 * from one Archive share its count of inflated bytes. A part needs finish() after parsing, or its
 * checksum may go unchecked.
 */
#include "core/conversion/xlsx_reader.h"

#include "core/conversion/conversion_error.h"
#include "core/conversion/import_limits.h"
#include "core/conversion/xml_attribute_guard.h"

#include <QFile>
#include <QXmlStreamReader>

#include <zip.h>

using namespace Qt::StringLiterals;

QString cell_reference(qsizetype column, qint64 row_number)
{
    QString letters;
    // Column letters are base 26 without a zero, hence the n - 1 in each step. Column 27 starts
    // with n = 28: 27 % 26 = 1 is B, then n = 27 / 26 = 1 gives A, so the result is "AB".
    for (qsizetype n = column + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(u'A' + char16_t((n - 1) % 26)));
    return letters + QString::number(row_number);
}

namespace {

// Workbook texts write a character that XML cannot hold as _xHHHH_, and a literal "_x" sequence with its
// underscore as _x005F_; spreadsheet programs and our own writer both do so.
QString decode_escapes(const QString& text)
{
    if (!text.contains(u"_x"))
        return text;
    // ASCII only: QChar::isDigit also takes other scripts' digits (U+07C2), which toUInt then reads as 0.
    const auto is_hex = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    QString decoded;
    decoded.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // An escape takes seven characters, so i + 6 must be a valid index before the others are
        // looked at; a shorter tail is copied as it stands.
        if (text[i] == u'_' && i + 6 < text.size() && text[i + 1] == u'x' && text[i + 6] == u'_'
            && is_hex(text[i + 2]) && is_hex(text[i + 3]) && is_hex(text[i + 4]) && is_hex(text[i + 5])) {
            const char16_t c = char16_t(QStringView(text).sliced(i + 2, 4).toUInt(nullptr, 16));
            if (QChar::isSurrogate(c)) { // half a character: keep the text as the file holds it
                // Only the underscore is copied here. The loop goes on from the x, so later steps
                // copy the rest, and the closing underscore may still open another escape.
                decoded += text[i];
                continue;
            }
            decoded += QChar(c);
            // Steps over the whole escape, so its result is not decoded again: "_x005F_x0041_"
            // gives "_" and then the plain "x0041_", which together are the literal text
            // "_x0041_".
            i += 6;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// The limits are checked after a chunk is inflated, so a part can pass one by up to this many
// bytes before it is refused.
constexpr qsizetype CHUNK_SIZE = 256 * 1024;
constexpr qsizetype MAX_PART_DEPTH = 256;

QString zip_error_text(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The message belongs to the error object, so it is copied into a QString before
    // zip_error_fini() releases it.
    QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// One entry of a .rels part. The target stays as written, usually relative to the folder of the
// part that refers to it, until resolve_part() makes an archive name of it.
struct Relationship
{
    QString id;
    QString type;
    QString target;
};

// A part name resolved against the folder of the part that refers to it; "/x" is from the package root.
QString resolve_part(const QString& source_folder, QStringView target)
{
    QString joined = target.startsWith(u'/') ? target.mid(1).toString() : source_folder + target.toString();
    QStringList parts;
    for (const QString& piece : joined.split(u'/', Qt::SkipEmptyParts)) {
        if (piece == u".")
            continue;
        if (piece == u"..") {
            // A ".." with no folder left to remove is dropped, so a name cannot climb above the
            // package root: "xl/" with "../../a.xml" gives "a.xml".
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts << piece;
    }
    return parts.join(u'/');
}

// The slash is kept and a part at the root gives an empty string, so a name can be appended to the
// result directly in both cases.
QString folder_of(const QString& part)
{
    const qsizetype slash = part.lastIndexOf(u'/');
    return slash < 0 ? QString() : part.left(slash + 1);
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". For a name without a slash lastIndexOf()
// is -1, so mid(0) takes the whole name.
QString rels_of(const QString& part)
{
    return folder_of(part) + u"_rels/"_s + part.mid(part.lastIndexOf(u'/') + 1) + u".rels"_s;
}

// The archive, opened read-only; parts are found by name and inflated in memory, never written anywhere.
class Archive
{
public:
    explicit Archive(const QString& path)
    {
        int code = 0;
        zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
        if (!zip)
            throw ConversionError(u"not an .xlsx workbook: %1"_s.arg(zip_error_text(code)));
        const zip_int64_t entries = zip_get_num_entries(zip, 0);
        if (entries > XlsxReader::MAX_ENTRIES) {
            zip_discard(zip); // a constructor that throws runs no destructor
            throw ConversionError(u"the archive lists %1 entries, more than the %2 a workbook is allowed"_s
                                      .arg(entries)
                                      .arg(XlsxReader::MAX_ENTRIES));
        }
    }
    // Closes the archive without writing anything back. A PartStream keeps a reference to its
    // Archive and a file handle opened from it, so the Archive must outlive it.
    ~Archive() { zip_discard(zip); }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // The index of the entry, or a negative number when there is none. Case is ignored, so a
    // relationship whose target differs from the entry's name in case still finds it.
    zip_int64_t locate(const QString& name) const
    {
        return zip_name_locate(zip, name.toUtf8().constData(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
    }

    zip_t* zip = nullptr;
    // PartStream adds to this and never takes away, so reading the same part twice counts twice.
    qint64 inflated = 0; // bytes inflated so far from every part
};

// One part inflated chunk by chunk, each chunk counted against the limits before it is used.
class PartStream
{
public:
    // The file handle is opened last: a constructor that throws runs no destructor, and up to that
    // point there is nothing to close.
    PartStream(Archive& archive_ref, const QString& part_name)
        : name(part_name)
        , archive(archive_ref)
    {
        const zip_int64_t index = archive.locate(name);
        if (index < 0)
            throw ConversionError(u"the workbook has no part %1"_s.arg(name));
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.zip, zip_uint64_t(index), 0, &stat) != 0)
            throw ConversionError(u"cannot read part %1: %2"_s.arg(name, QString::fromUtf8(zip_strerror(archive.zip))));
        // libzip marks which fields of the stat are filled in. The compressed size has to be
        // stored before the _check() below, which uses it; left at -1, it turns the ratio test
        // off.
        if (stat.valid & ZIP_STAT_COMP_SIZE)
            compressed = qint64(stat.comp_size);
        // The size the archive declares can refuse a part before a byte of it is inflated. It is
        // only a claim, so read_chunk() also counts the bytes that really come out.
        if (stat.valid & ZIP_STAT_SIZE)
            _check(qint64(stat.size), archive.inflated + qint64(stat.size));
        file = zip_fopen_index(archive.zip, zip_uint64_t(index), 0);
        if (!file)
            throw ConversionError(u"cannot read part %1: %2"_s.arg(name, QString::fromUtf8(zip_strerror(archive.zip))));
    }
    ~PartStream() { zip_fclose(file); }
    PartStream(const PartStream&) = delete;
    PartStream& operator=(const PartStream&) = delete;

    // Empty at the end of the part.
    QByteArray read_chunk()
    {
        QByteArray chunk(CHUNK_SIZE, Qt::Uninitialized);
        const zip_int64_t got = zip_fread(file, chunk.data(), zip_uint64_t(chunk.size()));
        if (got < 0) {
            if (zip_error_code_zip(zip_file_get_error(file)) == ZIP_ER_CRC)
                throw ConversionError(u"part %1 does not match its checksum (CRC-32): the workbook is damaged"_s.arg(
                    name));
            throw ConversionError(u"cannot read part %1: %2"_s.arg(name, QString::fromUtf8(zip_file_strerror(file))));
        }
        // At the end of the part got is 0, which makes the chunk empty and leaves both counts
        // unchanged.
        chunk.truncate(qsizetype(got));
        read += got;
        archive.inflated += got;
        _check(read, archive.inflated);
        return chunk;
    }

    // Reads what is left of the part: libzip checks a part's checksum once it is read to its end, so every
    // part is read whole even when the XML in it is done.
    void drain()
    {
        while (!read_chunk().isEmpty()) {
        }
    }

    const QString name;

private:
    Archive& archive;
    zip_file_t* file = nullptr;
    qint64 compressed = -1;
    qint64 read = 0;

    void _check(qint64 part_bytes, qint64 total_bytes) const
    {
        if (total_bytes > XlsxReader::MAX_UNCOMPRESSED_BYTES)
            throw ConversionError(u"the workbook inflates to more than %1 MiB (part %2); it is not read further"_s
                                      .arg(XlsxReader::MAX_UNCOMPRESSED_BYTES >> 20)
                                      .arg(name));
        // A part of 20,000 compressed bytes may give 5,000,000 (20,000 * 250). One of 1,000 bytes
        // would be held to 250,000 by the ratio alone, but the floor lets it reach 4,194,304
        // first.
        if (compressed >= 0 && part_bytes > XlsxReader::RATIO_CHECK_FLOOR
            && part_bytes > compressed * XlsxReader::MAX_COMPRESSION_RATIO)
            throw ConversionError(u"part %1 inflates to more than %2 times its compressed size; it is not read "
                                  "further"_s.arg(name)
                                      .arg(XlsxReader::MAX_COMPRESSION_RATIO));
    }
};

// QXmlStreamReader fed from a part as it inflates. Workbook parts have no document type declaration, so
// one is refused outright and no entity is ever expanded.
class PartXml
{
public:
    PartXml(Archive& archive, const QString& name)
        : stream(archive, name)
    {
    }

    // The next token, with more of the part inflated whenever the parser runs out of data. The
    // depth is updated before the return: it includes an element at its start and no longer does
    // at its end. So callers save the depth at a start element and know its matching end by depth
    // < level.
    QXmlStreamReader::TokenType next()
    {
        for (;;) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::DTD)
                fail(u"it holds a document type declaration, which workbook parts never have"_s);
            if (token == QXmlStreamReader::StartElement && ++depth > MAX_PART_DEPTH)
                fail(u"its elements nest deeper than %1 levels"_s.arg(MAX_PART_DEPTH));
            if (token == QXmlStreamReader::EndElement)
                --depth;
            if (token != QXmlStreamReader::Invalid)
                return token;
            // Running out of data is the one error the parser recovers from, once addData() gives
            // it more. After the part has ended the same error means truncated XML and goes on to
            // fail().
            if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError && !at_end) {
                const QByteArray chunk = stream.read_chunk();
                if (chunk.isEmpty()) {
                    at_end = true;
                } else {
                    try {
                        // This comes before addData(), so a chunk that breaks the attribute limit
                        // does not reach the parser. The guard does not know which part it is fed,
                        // so the name is added to its error here.
                        guard.feed(chunk);
                    } catch (const ConversionError& e) {
                        throw ConversionError(u"part %1: %2"_s.arg(stream.name, e.text()));
                    }
                    xml.addData(chunk);
                }
                continue;
            }
            fail(xml.errorString());
        }
    }

    // At a start element: its character data, up to its end (nested elements contribute their text too).
    QString read_text()
    {
        // The parser's text is appended at once, because the view it gives holds only until the
        // next token is read.
        QString text;
        const qsizetype level = depth;
        for (;;) {
            const auto token = next();
            if (token == QXmlStreamReader::Characters)
                text += xml.text();
            else if (token == QXmlStreamReader::EndElement && depth < level)
                return text;
            else if (token == QXmlStreamReader::EndDocument)
                fail(u"it ends inside an element"_s);
        }
    }

    // At a start element: moves past its matching end. The content is still parsed, so the limits
    // in next() hold inside skipped elements too.
    void skip_element()
    {
        const qsizetype level = depth;
        for (;;) {
            const auto token = next();
            if (token == QXmlStreamReader::EndElement && depth < level)
                return;
            if (token == QXmlStreamReader::EndDocument)
                fail(u"it ends inside an element"_s);
        }
    }

    // At <si> or <is>: its <t> text and the <t> of each rich-text run <r>, in order; phonetic runs left out.
    QString read_rich_text()
    {
        QString text;
        const qsizetype level = depth;
        for (;;) {
            const auto token = next();
            if (token == QXmlStreamReader::StartElement) {
                // An <r> directly below the starting element is entered rather than skipped, so
                // this same loop meets its <t>. Other elements, such as the phonetic <rPh>, are
                // skipped together with any <t> inside them.
                const QStringView name = xml.name();
                if (name == u"t")
                    text += read_text();
                else if (name != u"r" || depth != level + 1)
                    skip_element();
            } else if (token == QXmlStreamReader::EndElement && depth < level) {
                // Escapes are decoded here and not in read_text(), so shared and inline strings
                // get the same treatment while a <v> read with read_text() keeps its raw text.
                return decode_escapes(text);
            } else if (token == QXmlStreamReader::EndDocument) {
                fail(u"it ends inside an element"_s);
            }
        }
    }

    // The part read to its end, which checks its checksum; nothing after the root element is parsed.
    void finish()
    {
        // If at_end is set, read_chunk() has already met the end of the part, and the checksum was
        // compared then.
        if (!at_end)
            stream.drain();
        at_end = true;
    }

    [[noreturn]] void fail(const QString& why) const
    {
        throw ConversionError(u"part %1, line %2: %3"_s.arg(stream.name).arg(xml.lineNumber()).arg(why));
    }

    QXmlStreamReader xml;
    qsizetype depth = 0;

private:
    PartStream stream;
    XmlAttributeGuard guard{MAX_XML_ATTRIBUTES};
    bool at_end = false;
};

// The relationships in file order. A missing .rels part is no error and gives an empty list, which
// lets workbook_part() fall back to the usual name.
std::vector<Relationship> read_relationships(Archive& archive, const QString& rels_part)
{
    std::vector<Relationship> relationships;
    if (archive.locate(rels_part) < 0)
        return relationships;
    PartXml part(archive, rels_part);
    for (;;) {
        const auto token = part.next();
        if (token == QXmlStreamReader::EndDocument)
            break;
        if (token == QXmlStreamReader::StartElement && part.xml.name() == u"Relationship") {
            const QXmlStreamAttributes attributes = part.xml.attributes();
            // An external target lies outside the archive, so resolving it as a part name would be
            // wrong.
            if (attributes.value(u"TargetMode"_s) == u"External")
                continue;
            relationships.push_back({attributes.value(u"Id"_s).toString(), attributes.value(u"Type"_s).toString(),
                                     attributes.value(u"Target"_s).toString()});
        }
    }
    part.finish();
    return relationships;
}

QString workbook_part(Archive& archive)
{
    for (const Relationship& relationship : read_relationships(archive, u"_rels/.rels"_s)) {
        // Only the tail of the type is compared, so the namespace in front of it may differ
        // between workbooks.
        if (relationship.type.endsWith(u"/officeDocument"))
            return resolve_part(QString(), relationship.target);
    }
    if (archive.locate(u"xl/workbook.xml"_s) >= 0)
        return u"xl/workbook.xml"_s;
    throw ConversionError(u"the archive holds no workbook (no xl/workbook.xml)"_s);
}

// The relationship id of every <sheet> of the workbook, in workbook order.
std::vector<QString> sheet_ids(Archive& archive, const QString& workbook)
{
    std::vector<QString> ids;
    PartXml part(archive, workbook);
    for (;;) {
        const auto token = part.next();
        if (token == QXmlStreamReader::EndDocument)
            break;
        if (token == QXmlStreamReader::StartElement && part.xml.name() == u"sheet") {
            for (const QXmlStreamAttribute& attribute : part.xml.attributes()) {
                // The relationship id is the attribute written r:id. It is known by having a
                // namespace, whatever its prefix, so a plain id attribute is passed over.
                if (attribute.name() == u"id" && !attribute.namespaceUri().isEmpty())
                    ids.push_back(attribute.value().toString());
            }
        } else if (token == QXmlStreamReader::EndElement && part.xml.name() == u"sheets") {
            // The rest of the workbook part is not parsed; finish() below still reads it for the
            // checksum.
            break;
        }
    }
    part.finish();
    return ids;
}

// The strings in file order, so that a cell's zero-based index picks its string directly.
std::vector<QString> read_shared_strings(Archive& archive, const QString& name)
{
    std::vector<QString> strings;
    PartXml part(archive, name);
    for (;;) {
        const auto token = part.next();
        if (token == QXmlStreamReader::EndDocument)
            break;
        // An empty <si> adds an empty string as well; leaving it out would shift the index of
        // every string after it.
        if (token == QXmlStreamReader::StartElement && part.xml.name() == u"si")
            strings.push_back(part.read_rich_text());
    }
    part.finish();
    return strings;
}

// "C12" into column 2 and row 12; false when the text is not a cell reference.
bool parse_reference(QStringView reference, qsizetype& column, qint64& row)
{
    qsizetype i = 0;
    qint64 col = 0;
    while (i < reference.size() && reference[i] >= u'A' && reference[i] <= u'Z') {
        // "AB" gives 1 and then 1 * 26 + 2 = 28, which is column 27 counted from zero. The limit
        // is tested after each letter, so a long run of letters is refused long before col could
        // overflow.
        col = col * 26 + (reference[i].unicode() - u'A' + 1);
        if (col > XlsxReader::MAX_COLUMNS)
            return false;
        ++i;
    }
    // Letters or digits are missing. This also makes reference[i] below a valid index.
    if (i == 0 || i == reference.size())
        return false;
    bool ok = false;
    const qint64 number = reference.mid(i).toLongLong(&ok);
    // toLongLong() accepts a sign or leading spaces, so the first character is checked too: "C+12"
    // is refused. The results are assigned only after all tests pass, so a failure leaves the
    // caller's values alone.
    if (!ok || number < 1 || number > XlsxReader::MAX_ROWS || !reference[i].isDigit())
        return false;
    column = qsizetype(col - 1);
    row = number;
    return true;
}

// Walks the rows of one worksheet. It keeps references to the part, the strings and the handler,
// so all three must outlive it.
class SheetReader
{
public:
    SheetReader(PartXml& sheet_part, const std::vector<QString>& sst, const WorkbookRowHandler& handler)
        : part(sheet_part)
        , strings(sst)
        , on_row(handler)
    {
    }

    void run()
    {
        for (;;) {
            const auto token = part.next();
            if (token == QXmlStreamReader::EndDocument)
                return;
            // A sheet without <sheetData> runs to the end of the document and delivers no rows.
            if (token == QXmlStreamReader::StartElement && part.xml.name() == u"sheetData")
                break;
        }
        const qsizetype level = part.depth;
        for (;;) {
            const auto token = part.next();
            if (token == QXmlStreamReader::StartElement) {
                if (part.xml.name() == u"row")
                    _row();
                else
                    part.skip_element();
            } else if (token == QXmlStreamReader::EndElement && part.depth < level) {
                return; // the rest of the sheet holds no cells
            }
        }
    }

private:
    PartXml& part;
    const std::vector<QString>& strings;
    const WorkbookRowHandler& on_row;
    std::vector<WorkbookCell> cells;
    qint64 last_row = 0;

    void _row()
    {
        // A row without a number follows the one before it, so the first such row is 1.
        qint64 row = last_row + 1;
        const QStringView r = part.xml.attributes().value(u"r"_s);
        if (!r.isEmpty()) {
            bool ok = false;
            row = r.toLongLong(&ok);
            if (!ok || row < 1 || row > XlsxReader::MAX_ROWS)
                part.fail(u"row number '%1' is not valid"_s.arg(r));
        }
        // Row numbers must rise, which lets rows be passed on at once without sorting or merging.
        // A repeated number fails here too.
        if (row <= last_row)
            part.fail(u"row %1 comes after row %2"_s.arg(row).arg(last_row));
        // A given number was checked above; this catches an implied one, as when a row without a
        // number follows row 1048576.
        if (row > XlsxReader::MAX_ROWS)
            part.fail(u"more than %1 rows"_s.arg(XlsxReader::MAX_ROWS));
        last_row = row;
        cells.clear();
        // Starting at -1 puts a first cell without a reference in column 0.
        qsizetype last_column = -1;
        const qsizetype level = part.depth;
        for (;;) {
            const auto token = part.next();
            if (token == QXmlStreamReader::StartElement) {
                if (part.xml.name() == u"c")
                    last_column = _cell(row, last_column);
                else
                    part.skip_element();
            } else if (token == QXmlStreamReader::EndElement && part.depth < level) {
                break;
            }
        }
        // A row whose cells are all missing leaves the vector empty and is not delivered, though
        // its number still counts for the order. The vector is reused for the next row, so a
        // handler must copy whatever it keeps.
        if (!cells.empty())
            on_row(row, cells);
    }

    // Reads one <c> into the row and returns its column, from which the next cell without a
    // reference counts on. An empty cell returns its column too, so it still moves the position.
    qsizetype _cell(qint64 row, qsizetype last_column)
    {
        const QXmlStreamAttributes attributes = part.xml.attributes();
        qsizetype column = last_column + 1;
        const QStringView reference = attributes.value(u"r"_s);
        if (!reference.isEmpty()) {
            qint64 reference_row = 0;
            if (!parse_reference(reference, column, reference_row) || reference_row != row)
                part.fail(u"cell reference '%1' is not valid in row %2"_s.arg(reference).arg(row));
        }
        // A reference was already held to the limit; this stops implied columns that count on past
        // column 16383.
        if (column >= XlsxReader::MAX_COLUMNS)
            part.fail(u"row %1 has more than %2 columns"_s.arg(row).arg(XlsxReader::MAX_COLUMNS));
        const QString type = attributes.value(u"t"_s).toString();
        QString value;
        QString inline_text;
        bool has_value = false;
        bool has_inline = false;
        const qsizetype level = part.depth;
        for (;;) {
            const auto token = part.next();
            if (token == QXmlStreamReader::StartElement) {
                const QStringView name = part.xml.name();
                if (name == u"v") {
                    value = part.read_text();
                    has_value = true;
                } else if (name == u"is") {
                    inline_text = part.read_rich_text();
                    has_inline = true;
                } else {
                    part.skip_element(); // <f>: the cached value in <v> is what counts
                }
            } else if (token == QXmlStreamReader::EndElement && part.depth < level) {
                break;
            }
        }
        const QString where = cell_reference(column, row);
        WorkbookCell cell;
        // Tested before has_value, because an inline string normally comes in <is> with no <v> at
        // all and would otherwise be taken for missing.
        if (type == u"inlineStr") {
            cell = {CellKind::Text, has_inline ? inline_text : value};
        } else if (!has_value) {
            cell = {};
        } else if (type == u"s") {
            bool ok = false;
            // The index counts from zero: with 3 strings, 2 is the last that passes and 3 fails. A
            // workbook without shared strings therefore fails at its first cell of this type that
            // has a value.
            const qint64 index = QStringView(value).trimmed().toLongLong(&ok);
            if (!ok || index < 0 || index >= qint64(strings.size()))
                part.fail(u"cell %1 refers to shared string '%2', but the workbook has %3"_s.arg(where, value)
                              .arg(strings.size()));
            cell = {CellKind::Text, strings[size_t(index)]};
        } else if (type == u"str") {
            cell = {CellKind::Text, value};
        } else if (type == u"b") {
            if (value.trimmed() == u"1")
                cell = {CellKind::Boolean, u"TRUE"_s};
            else if (value.trimmed() == u"0")
                cell = {CellKind::Boolean, u"FALSE"_s};
            else
                part.fail(u"cell %1 holds the boolean '%2', which is neither 0 nor 1"_s.arg(where, value));
        } else if (type == u"e") {
            cell = {CellKind::Error, value};
        } else if (type == u"d") {
            cell = {CellKind::Date, value};
        } else if (type.isEmpty() || type == u"n") {
            cell = {CellKind::Number, value};
        } else {
            part.fail(u"cell %1 has the unknown type '%2'"_s.arg(where, type));
        }
        // An empty string counts as no value whatever the cell's type, so it neither lengthens the
        // row nor makes it worth delivering.
        if (cell.text.isEmpty())
            cell.kind = CellKind::Missing; // only empty values are missing
        if (cell.kind != CellKind::Missing) {
            // A value in column 3 of a so far empty row grows the vector to 4, with columns 0 to 2
            // missing. Cells may come in any column order; only a second value for the same column
            // is refused.
            if (qsizetype(cells.size()) <= column)
                cells.resize(size_t(column + 1));
            else if (cells[size_t(column)].kind != CellKind::Missing)
                part.fail(u"cell %1 appears twice"_s.arg(where));
            cells[size_t(column)] = std::move(cell);
        }
        return column;
    }
};

} // namespace

// Rows go out while the sheet is still being read, so a bad later row, a limit or the final
// checksum can throw after on_row has had some of them. The caller must be ready to discard those.
void XlsxReader::read_first_sheet(const QString& path, const WorkbookRowHandler& on_row)
{
    Archive archive(path);
    const QString workbook = workbook_part(archive);
    const std::vector<Relationship> relationships = read_relationships(archive, rels_of(workbook));
    const QString workbook_folder = folder_of(workbook);

    QString sheet;
    // Takes the first sheet in workbook order whose relationship is a worksheet, so a chart sheet
    // in front of it is passed over.
    for (const QString& id : sheet_ids(archive, workbook)) {
        for (const Relationship& relationship : relationships) {
            if (relationship.id == id && relationship.type.endsWith(u"/worksheet")) {
                sheet = resolve_part(workbook_folder, relationship.target);
                break;
            }
        }
        if (!sheet.isEmpty())
            break;
    }
    if (sheet.isEmpty())
        throw ConversionError(u"the workbook has no worksheet"_s);

    std::vector<QString> strings;
    for (const Relationship& relationship : relationships) {
        if (relationship.type.endsWith(u"/sharedStrings")) {
            const QString name = resolve_part(workbook_folder, relationship.target);
            // A relationship to a part that is not in the archive leaves the list empty, which
            // matters only if a cell refers to a shared string.
            if (archive.locate(name) >= 0)
                strings = read_shared_strings(archive, name);
            break;
        }
    }

    PartXml sheet_part(archive, sheet);
    SheetReader(sheet_part, strings, on_row).run();
    sheet_part.finish();
}
