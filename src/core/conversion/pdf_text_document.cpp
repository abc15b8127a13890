/*
 * Turns positioned glyphs and ruled lines into the bytes of a PDF and hands them to a caller's
 * sink in order. PdfFaces::add() numbers the font faces; PdfPageContent writes a page's operators
 * against those numbers, which gives glyphs their codes, and compresses them; PdfTextDocument
 * numbers the objects, notes their byte offsets and writes them. Pages may arrive in any order and
 * wait for their turn. Fonts come last, since a subset can be cut only when the glyphs on the
 * pages are known, so finish() must follow the making and adding of the last page.
 */
#include "core/conversion/pdf_text_document.h"

#include "core/message/parallel_work.h"

#include <QString>

#include <hb-ot.h>
#include <hb-subset.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <new>
#include <cstring>
#include <stdexcept>

namespace {

// A number as PDF writes it: at most `decimals` places, no trailing zeros, no exponent.
void append_number(std::string& out, double value, int decimals = 3)
{
    char digits[64];
    // Anything that would round to zero becomes plain 0, so that no sign is left over: -0.0004 at
    // three places is below 0.0005 and comes out as "0".
    if (std::abs(value) < 0.5 * std::pow(10.0, -decimals))
        value = 0;
    auto [end, error] = std::to_chars(digits, digits + sizeof(digits), value, std::chars_format::fixed, decimals);
    // A value whose digits do not fit the buffer is written as 0, which keeps the operator or
    // dictionary around it well formed.
    if (error != std::errc()) {
        out += '0';
        return;
    }
    // Zeros may be cut only behind a decimal point: 12.500 becomes "12.5" and 12.000 becomes "12",
    // but with no decimals asked for, 100 would shrink to "1".
    if (decimals > 0) {
        while (end[-1] == '0')
            --end;
        if (end[-1] == '.')
            --end;
    }
    // A negative value just at the rounding limit can pass the first test and still print as "-0".
    if (end - digits == 2 && digits[0] == '-' && digits[1] == '0')
        out += '0';
    else
        out.append(digits, size_t(end - digits));
}

void append_integer(std::string& out, long long value)
{
    // A 64-bit value takes at most 19 digits and a sign, so the conversion cannot run out of room
    // and `error` needs no test.
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof(digits), value);
    out.append(digits, size_t(end - digits));
}

void append_hex4(std::string& out, unsigned value)
{
    // Writes the low 16 bits; higher bits are dropped, so callers split larger characters into
    // surrogates first.
    static const char HEX[] = "0123456789ABCDEF";
    out += HEX[(value >> 12) & 0xF];
    out += HEX[(value >> 8) & 0xF];
    out += HEX[(value >> 4) & 0xF];
    out += HEX[value & 0xF];
}

// A character as UTF-16BE, in hex.
void append_utf16(std::string& out, char32_t c)
{
    // Characters above U+FFFF become a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper
    // bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
    if (c >= 0x10000) {
        c -= 0x10000;
        append_hex4(out, unsigned(0xD800 + (c >> 10)));
        append_hex4(out, unsigned(0xDC00 + (c & 0x3FF)));
    } else {
        append_hex4(out, unsigned(c));
    }
}

// A text string: UTF-16BE with its byte order mark, in hex.
void append_text_string(std::string& out, std::string_view utf8)
{
    out += "<FEFF";
    // QString already holds UTF-16, so a surrogate pair comes through as two units and needs no
    // splitting here. "A" gives <FEFF0041>, and an empty text gives <FEFF>.
    for (const QChar unit : QString::fromUtf8(utf8.data(), qsizetype(utf8.size())))
        append_hex4(out, unit.unicode());
    out += '>';
}

// zlib's compressor, made once a thread and reset for each stream: making one takes some 256 KiB, which the
// system would hand out afresh, page by page, for every page of a report.
class Deflater
{
public:
    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater()
    {
        // deflateEnd() may be given only a stream that deflateInit() has set up, which `ready`
        // records.
        if (ready)
            deflateEnd(&stream);
    }

    std::string operator()(std::string_view data)
    {
        // The first call allocates the compressor; later ones reset it and keep its memory. A
        // stream left half done by an exception is cleared by the same reset.
        const int status = ready ? deflateReset(&stream) : deflateInit(&stream, Z_DEFAULT_COMPRESSION);
        if (status == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (status != Z_OK)
            throw std::runtime_error("the page content cannot be compressed");
        ready = true;
        // deflateBound() gives the largest size the result can have, so the one deflate() call
        // below can finish the stream without a loop that grows the buffer.
        std::string out(deflateBound(&stream, uLong(data.size())), '\0');
        // The cast only removes const for zlib's interface; deflate() reads its input and does not
        // write to it.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        stream.avail_in = uInt(data.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = uInt(out.size());
        if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
            throw std::runtime_error("the page content cannot be compressed");
        // total_out starts from zero after an init or a reset, so it is the length of this stream
        // alone.
        out.resize(stream.total_out);
        return out;
    }

private:
    z_stream stream{};
    bool ready = false;
};

std::string deflated(std::string_view data)
{
    // With a compressor for each thread, pages and fonts can be compressed side by side without a
    // lock.
    thread_local Deflater deflater;
    return deflater(data);
}

// Owns one reference to a HarfBuzz blob and gives it back when it goes out of scope. The view from
// bytes() points into the blob, so it must not outlive this object. A table the face lacks shows
// as an empty view.
struct Blob
{
    hb_blob_t* blob;
    explicit Blob(hb_blob_t* blob)
        : blob(blob)
    {
    }
    ~Blob() { hb_blob_destroy(blob); }
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;
    std::string_view bytes() const
    {
        unsigned length = 0;
        const char* data = hb_blob_get_data(blob, &length);
        return {data, length};
    }
};

// Reads a signed big-endian 16-bit number: the bytes FF 38 give -200. A read past the end gives 0,
// so a short or absent table yields zeros instead of an access out of bounds.
int16_t be16(std::string_view table, size_t at)
{
    if (at + 2 > table.size())
        return 0;
    return int16_t(uint16_t(static_cast<unsigned char>(table[at]) << 8 | static_cast<unsigned char>(table[at + 1])));
}

// A font name as PDF takes it: printable ASCII but for its delimiters.
std::string name_token(std::string_view name)
{
    std::string out;
    for (const char c : name) {
        // The range test comes first because strchr() would also find the terminating zero of its
        // list. "Some Sans (Bold)" becomes "SomeSansBold"; a name with no usable character becomes
        // empty, and make_subset() then puts another in its place.
        if (c > 0x20 && c < 0x7F && !std::strchr("()<>[]{}/%#", c))
            out += c;
    }
    return out;
}

} // namespace

PdfFaces::~PdfFaces()
{
    // The first `count` entries are the filled ones, and each holds the reference that add() took
    // for it.
    for (int face = 0; face < count; ++face)
        hb_face_destroy(faces[face]->face);
}

int PdfFaces::add(const std::string& file, unsigned index)
{
    // The index is part of the key because one font file can hold several faces.
    const std::string key = file + '\n' + std::to_string(index);
    // Held while the face is loaded as well, so two threads that meet the same face together load
    // it once and get the same number.
    const std::lock_guard lock(adding);
    if (const auto found = numbers.find(key); found != numbers.end())
        return found->second;
    // Stays -1 unless the face is accepted. The refusal is stored in `numbers` too, so a face that
    // cannot be used is not opened again for each text that asks for it.
    int number = -1;
    // The file's bytes where they lie, mapped: tables are read from them as they are needed.
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.c_str());
    if (!blob) {
        numbers.emplace(key, number);
        return number;
    }
    hb_face_t* face = hb_face_create(blob, index);
    // The face keeps its own reference to the blob, so the mapped bytes stay until the face goes.
    hb_blob_destroy(blob);
    // Gives back this function's reference on every way out, exceptions included. An accepted face
    // lives on through the second reference taken for it below.
    struct FaceRelease
    {
        hb_face_t* face;
        ~FaceRelease() { hb_face_destroy(face); }
    } face_release{face};
    const Blob glyf(hb_face_reference_table(face, HB_TAG('g', 'l', 'y', 'f')));
    const Blob variations(hb_face_reference_table(face, HB_TAG('f', 'v', 'a', 'r')));
    const unsigned units = hb_face_get_upem(face);
    // Outlines of other kinds, and the instances of a variable face, are not embedded here.
    const unsigned glyphs_in_face = hb_face_get_glyph_count(face);
    // A face needs room in the table, a glyf table, no fvar table, and glyph numbers that fit 16
    // bits. The units are tested because the widths are divided by them.
    if (count < MOST && !glyf.bytes().empty() && variations.bytes().empty() && glyphs_in_face > 0
        && glyphs_in_face <= 0x10000 && units > 0) {
        auto each = std::make_unique<Face>();
        each->face = hb_face_reference(face);
        // A new font's scale is the face's units per em, so the advances below come in font units.
        hb_font_t* font = hb_font_create(face);
        std::vector<hb_codepoint_t> glyphs(glyphs_in_face);
        for (unsigned g = 0; g < glyphs_in_face; ++g)
            glyphs[g] = g;
        std::vector<hb_position_t> advances(glyphs_in_face);
        hb_font_get_glyph_h_advances(font, glyphs_in_face, glyphs.data(), sizeof(hb_codepoint_t), advances.data(),
                                     sizeof(hb_position_t));
        // The array starts out as zeros, which code() reads as "no code given yet".
        each->codes = std::make_unique<std::atomic<unsigned>[]>(glyphs_in_face);
        each->characters.assign(glyphs_in_face, 0);
        hb_set_t* all = hb_set_create();
        hb_face_collect_unicodes(face, all);
        // The set is walked in rising order from HB_SET_VALUE_INVALID, so the first character to
        // reach a glyph is its lowest. Where the space and the no-break space share a glyph,
        // U+0020 is kept.
        for (hb_codepoint_t c = HB_SET_VALUE_INVALID; hb_set_next(all, &c);) {
            hb_codepoint_t glyph = 0;
            if (hb_font_get_nominal_glyph(font, c, &glyph) && glyph < glyphs_in_face && each->characters[glyph] == 0)
                each->characters[glyph] = char32_t(c);
        }
        hb_set_destroy(all);
        hb_font_destroy(font);
        each->widths.resize(glyphs_in_face);
        for (unsigned g = 0; g < glyphs_in_face; ++g)
            each->widths[g] = std::round(advances[g] * 1000.0 / units * 1000) / 1000;
        number = count;
        faces[count++] = std::move(each);
    }
    numbers.emplace(key, number);
    return number;
}

namespace {

// A colour's three components and the operator that sets it.
void append_colour(std::string& out, const PdfColour& colour, std::string_view op)
{
    append_number(out, colour.r, 6);
    out += ' ';
    append_number(out, colour.g, 6);
    out += ' ';
    append_number(out, colour.b, 6);
    out += op;
}

} // namespace

// Safe to call repeatedly: BT is written only when no text object is open, since text objects
// cannot nest.
void PdfPageContent::_begin_text_object()
{
    if (!in_text) {
        out += "BT\n";
        in_text = true;
    }
}

void PdfPageContent::_end_text_object()
{
    if (in_text) {
        out += "ET\n";
        in_text = false;
    }
}

void PdfPageContent::rule(double x0, double x1, double y, double line_width, const PdfColour& colour)
{
    // Path operators are not allowed between BT and ET, so an open text object ends first. The
    // next text call opens another, and the font and fill colour stay in force across the gap.
    _end_text_object();
    append_colour(out, colour, " RG ");
    append_number(out, line_width);
    out += " w ";
    append_number(out, x0);
    out += ' ';
    // PDF measures up from the bottom edge, callers down from the top: on a page 842 high, a y of
    // 100 is written as 742.
    append_number(out, page_height - y);
    out += " m ";
    append_number(out, x1);
    out += ' ';
    append_number(out, page_height - y);
    out += " l S\n";
}

// Follows the reader's pen while writing. A glyph that falls where the pen already stands just
// adds its byte to the open string; a small difference becomes a number in the TJ array, and a
// larger one or another baseline starts a new array with its own position.
void PdfPageContent::glyphs(int face, double size, const PdfColour& colour, const PdfGlyph* shown, size_t count)
{
    if (count == 0)
        return;
    _begin_text_object();
    // The fill colour is written only when it changes; the -1 components a page starts with match
    // no real colour, so the first text sets it.
    if (colour.r != fill.r || colour.g != fill.g || colour.b != fill.b) {
        append_colour(out, colour, " rg\n");
        fill = colour;
    }
    // Turns widths, in thousandths of the size, into points: a width of 500 at size 12 is 6
    // points.
    const double scale = size / 1000;
    const std::vector<double>& widths = faces.widths(face);
    bool open = false; // a string of a TJ array is open
    double pen = 0;    // where the reader puts the next glyph
    double baseline = 0;
    for (size_t i = 0; i < count; ++i) {
        const PdfGlyph& glyph = shown[i];
        const unsigned code = faces.code(face, glyph.index);
        // One face is split into fonts of 256 codes, so code 255 is in /F0-0 and code 256 of the
        // same face in /F0-1, and passing from one to the other needs a new Tf even though the
        // face is unchanged.
        if (face != font || code / 256 != bank || size != font_size) {
            // The pen stays where it is when the font changes within a line.
            if (open)
                out += ")]TJ\n";
            out += "/F";
            append_integer(out, face);
            out += '-';
            append_integer(out, code / 256);
            out += ' ';
            append_number(out, size);
            out += " Tf\n";
            font = face;
            bank = code / 256;
            font_size = size;
            // Reopened without a Tm, because Tf leaves the text position alone; `pen` and
            // `baseline` therefore still hold.
            if (open)
                out += "[(";
        }
        const double y = page_height - glyph.y;
        const double gap = glyph.x - pen;
        // A new position is set for the first glyph, for any change of baseline, and for a gap
        // wider than the font size in either direction.
        if (!open || y != baseline || std::abs(gap) > size) {
            if (open)
                out += ")]TJ\n";
            out += "1 0 0 1 ";
            append_number(out, glyph.x);
            out += ' ';
            append_number(out, y);
            out += " Tm[(";
            open = true;
            // The position is absolute, so whatever rounding had built up in `pen` ends here.
            pen = glyph.x;
            // A smaller gap is left alone and not taken into `pen`, so small differences add up
            // until they pass the limit and are then corrected together.
            baseline = y;
        } else if (std::abs(gap) > 0.0005) {
            // The reader moves back by the number, in thousandths of the size.
            const double move = std::round(-gap / scale * 1000) / 1000;
            out += ')';
            append_number(out, move);
            out += '(';
            pen -= move * scale;
        }
        // Parentheses and the backslash have meaning inside a literal string. A bare carriage
        // return would be read as a line feed and so show another glyph. Other bytes go in as they
        // are.
        switch (const char byte = char(code % 256)) {
        case '(':
        case ')':
        case '\\':
            out += '\\';
            out += byte;
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += byte;
        }
        pen += (glyph.index < widths.size() ? widths[glyph.index] : 0) * scale;
    }
    out += ")]TJ\n";
}

void PdfPageContent::begin_text(std::string_view utf8)
{
    // The text object is opened first so that the marked content lies wholly inside it. For the
    // same reason no rule() may come before end_text(): it would write ET within the span.
    _begin_text_object();
    out += "/Span<</ActualText";
    append_text_string(out, utf8);
    out += ">>BDC\n";
}

void PdfPageContent::end_text()
{
    out += "EMC\n";
}

std::string PdfPageContent::finish()
{
    _end_text_object();
    std::string compressed = deflated(out);
    out.clear();
    // Each page's content starts from default graphics state, so the remembered font and colour
    // are forgotten; otherwise the next page could leave out a Tf or rg it needs.
    font = -1;
    bank = 0;
    font_size = 0;
    fill = {-1, -1, -1};
    return compressed;
}

PdfTextDocument::PdfTextDocument(int pages, double width, double height,
                                 std::function<void(const char*, size_t)> write)
    : pages(pages)
    , width(width)
    , height(height)
    , sink(std::move(write))
{
    // Objects 1 to 4 are the catalogue, page tree, information and resources, then come two for
    // each page. With 2 pages those are 5 to 8, and the fonts start at 9.
    offsets.assign(size_t(_first_font_object()), 0);
    // A comment of bytes above 127 tells transfer programs that the file is binary.
    _write("%PDF-1.5\n%\xB5\xED\xAE\xFB\n");
}

void PdfTextDocument::_write(std::string_view bytes)
{
    buffer.append(bytes);
    // Counts bytes still in the buffer too, so object offsets do not depend on when the buffer is
    // flushed.
    offset += bytes.size();
    if (buffer.size() >= (1 << 16))
        _flush();
}

void PdfTextDocument::_flush()
{
    if (!buffer.empty())
        sink(buffer.data(), buffer.size());
    buffer.clear();
}

void PdfTextDocument::_begin_object(int number)
{
    // The table has room for the fixed objects and the pages from the start; font objects extend
    // it as they come.
    if (size_t(number) >= offsets.size())
        offsets.resize(size_t(number) + 1, 0);
    // This is the offset the cross reference will give, so nothing may be written between this and
    // the object's head.
    offsets[size_t(number)] = offset;
    std::string head;
    append_integer(head, number);
    head += " 0 obj\n";
    _write(head);
}

void PdfTextDocument::_stream_object(int number, std::string_view dictionary, std::string_view data)
{
    _begin_object(number);
    std::string head = "<<";
    head += dictionary;
    head += "/Length ";
    append_integer(head, static_cast<long long>(data.size()));
    head += ">>\nstream\n";
    _write(head);
    _write(data);
    // The line break before endstream is not part of the data and is not counted in /Length.
    _write("\nendstream\nendobj\n");
}

void PdfTextDocument::_write_page(int number, const std::string& content)
{
    // Page 1 takes objects 5 and 6, page 2 takes 7 and 8: the page, then its content. finish()
    // uses the same formula for the page tree.
    const int page_object = 3 + 2 * number;
    _begin_object(page_object);
    std::string page = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 ";
    append_number(page, width);
    page += ' ';
    append_number(page, height);
    page += "]/Resources 4 0 R/Contents ";
    append_integer(page, page_object + 1);
    page += " 0 R>>\nendobj\n";
    _write(page);
    _stream_object(page_object + 1, "/Filter/FlateDecode", content);
}

void PdfTextDocument::add_page(int number, std::string content)
{
    // Held while the sink is called, so the sink sees one call at a time, though perhaps from
    // different threads.
    const std::lock_guard lock(writing);
    if (number != next_page) {
        if (waiting.size() <= size_t(number))
            waiting.resize(size_t(number) + 1);
        waiting[size_t(number)] = std::move(content);
        return;
    }
    _write_page(number, content);
    ++next_page;
    // An empty string marks a page that has not come. Finished content cannot be mistaken for
    // that, since even an empty page compresses to some bytes. If 2 and 3 come first, adding 1
    // writes all three.
    while (size_t(next_page) < waiting.size() && !waiting[size_t(next_page)].empty()) {
        // Swapping the content out frees its memory as soon as the page is written.
        std::string next;
        next.swap(waiting[size_t(next_page)]);
        _write_page(next_page, next);
        ++next_page;
    }
}

namespace {

// One face's subset, with what its objects say of it.
struct EmbeddedFace
{
    int number = 0;       // the face's, as the pages name it
    int first_object = 0; // its descriptor and its file, then each font's four: the font, its descendant, its
                          // codes, its Unicode map
    std::vector<unsigned> glyphs;     // the face's, by code
    std::vector<unsigned> new_glyphs; // the subset's, by code
    std::string font_file;
    // The size before compression, which the file's /Length1 must state.
    size_t font_file_size = 0;
    std::string name;
    // This and the metrics below are in thousandths of the em, the angle aside.
    double bbox[4] = {0, 0, 0, 0};
    double ascent = 0, descent = 0, cap_height = 0, italic_angle = 0;

    // Rounds up: 256 glyphs make one font, 257 make two.
    size_t fonts() const { return (glyphs.size() + 255) / 256; }
    int objects() const { return 2 + 4 * int(fonts()); }
};

// Runs for several faces at once, so it writes to `embedded` alone and only reads from `faces`.
// `embedded.number` and `embedded.glyphs` must be set before the call.
void make_subset(const PdfFaces& faces, hb_face_t* face, EmbeddedFace& embedded)
{
    hb_font_t* font = hb_font_create(face);
    struct FontRelease
    {
        hb_font_t* font;
        ~FontRelease() { hb_font_destroy(font); }
    } font_release{font};
    const double units = hb_face_get_upem(face);
    // In a face of 2048 units, 1900 becomes 928.
    const auto scaled = [units](double value) { return std::round(value * 1000 / units); };

    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    if (!input)
        throw std::bad_alloc();
    struct InputRelease
    {
        hb_subset_input_t* input;
        ~InputRelease() { hb_subset_input_destroy(input); }
    } input_release{input};
    hb_set_t* glyph_set = hb_subset_input_glyph_set(input);
    hb_set_t* unicode_set = hb_subset_input_unicode_set(input);
    // Glyph 0 stands for missing characters and belongs in a TrueType font even if no page shows
    // it.
    hb_set_add(glyph_set, 0);
    for (const unsigned g : embedded.glyphs) {
        hb_set_add(glyph_set, g);
        if (const char32_t c = faces.character(embedded.number, g); c != 0)
            hb_set_add(unicode_set, c);
    }
    // What shaping needs is not embedded.
    hb_set_t* dropped = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F')})
        hb_set_add(dropped, tag);
    hb_subset_plan_t* plan = hb_subset_plan_create_or_fail(face, input);
    if (!plan)
        throw std::runtime_error("a font cannot be cut down to the glyphs it shows");
    struct PlanRelease
    {
        hb_subset_plan_t* plan;
        ~PlanRelease() { hb_subset_plan_destroy(plan); }
    } plan_release{plan};
    // The subset numbers its glyphs anew, in their order in the face.
    const hb_map_t* renumbered = hb_subset_plan_old_to_new_glyph_mapping(plan);
    // Keeps new_glyphs parallel to glyphs. If codes 0 and 1 are glyphs 40 and 7, and the subset
    // holds just 0, 7 and 40, those become 0, 1 and 2, and new_glyphs is {2, 1}. The map belongs
    // to the plan and is not freed here.
    for (const unsigned g : embedded.glyphs) {
        const hb_codepoint_t now = hb_map_get(renumbered, g);
        if (now == HB_MAP_VALUE_INVALID)
            throw std::runtime_error("a font cannot be cut down to the glyphs it shows");
        embedded.new_glyphs.push_back(now);
    }
    hb_face_t* subset = hb_subset_plan_execute_or_fail(plan);
    if (!subset)
        throw std::runtime_error("a font cannot be cut down to the glyphs it shows");
    {
        const Blob blob(hb_face_reference_blob(subset));
        embedded.font_file_size = blob.bytes().size();
        embedded.font_file = deflated(blob.bytes());
    }
    hb_face_destroy(subset);

    char name[256];
    // Goes in as the buffer's size and comes back as the number of bytes written, so a longer name
    // is cut to fit.
    unsigned length = sizeof(name);
    if (hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &length, name) > 0)
        embedded.name = name_token(std::string_view(name, length));
    if (embedded.name.empty())
        embedded.name = "Font" + std::to_string(embedded.number);
    // A tag of six capitals from the glyphs shown, as subsets are named.
    uint32_t hash = 2166136261u;
    for (const unsigned g : embedded.glyphs)
        hash = (hash ^ g) * 16777619u;
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        tag += char('A' + hash % 26);
        hash /= 26;
    }
    embedded.name = tag + '+' + embedded.name;

    // The head table holds the box's left, bottom, right and top as four 16-bit numbers from byte
    // 36, in the order /FontBBox takes them.
    const Blob head(hb_face_reference_table(face, HB_TAG('h', 'e', 'a', 'd')));
    for (int i = 0; i < 4; ++i)
        embedded.bbox[i] = scaled(be16(head.bytes(), 36 + 2 * size_t(i)));
    hb_position_t value = 0;
    if (hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &value))
        embedded.ascent = scaled(value);
    if (hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &value))
        embedded.descent = scaled(value);
    // A face that states no cap height, or one not above zero, gets its ascent instead.
    embedded.cap_height = hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_CAP_HEIGHT, &value) && value > 0
        ? scaled(value)
        : embedded.ascent;
    embedded.italic_angle = std::round(hb_style_get_value(font, HB_STYLE_TAG_SLANT_ANGLE) * 1000) / 1000;
}

void append_hex2(std::string& out, unsigned value)
{
    static const char HEX[] = "0123456789ABCDEF";
    out += HEX[(value >> 4) & 0xF];
    out += HEX[value & 0xF];
}

// A CMap of one-byte codes, each line made by `entry` for a code, in blocks of at most 100 as CMaps have them.
std::string cmap(std::string_view head, std::string_view kind, size_t codes,
                 const std::function<bool(size_t, std::string&)>& entry)
{
    std::string map = "/CIDInit/ProcSet findresource begin\n12 dict begin\nbegincmap\n";
    map += head;
    map += "1 begincodespacerange\n<00><FF>\nendcodespacerange\n";
    std::string block;
    int in_block = 0;
    // A block states its number of lines before them, so they are gathered in `block` until that
    // number is known.
    const auto end_block = [&] {
        if (in_block == 0)
            return;
        append_integer(map, in_block);
        map += " begin";
        map += kind;
        map += '\n';
        map += block;
        map += "end";
        map += kind;
        map += '\n';
        block.clear();
        in_block = 0;
    };
    for (size_t code = 0; code < codes; ++code) {
        // An entry that returns false must have added nothing, as it is not counted. 250 entries
        // make blocks of 100, 100 and 50.
        if (entry(code, block) && ++in_block == 100)
            end_block();
    }
    // Writes the last, shorter block; if nothing is waiting it writes nothing, so no block of zero
    // lines appears.
    end_block();
    map += "endcmap\nCMapName currentdict/CMap defineresource pop\nend\nend\n";
    return map;
}

} // namespace

void PdfTextDocument::finish(const PdfFaces& faces, std::string_view title, std::string_view creator)
{
    const std::lock_guard lock(writing);
    // next_page passes the last page only once all before it are written, so a gap is found here
    // before any font work starts.
    if (next_page != pages + 1)
        throw std::logic_error("a page of the document is missing");
    std::vector<EmbeddedFace> embedded;
    int next_object = _first_font_object();
    // Object numbers are given out here, before the parallel work, so they do not depend on which
    // subset is done first. A face with 300 glyphs takes 2 + 4 * 2 = 10 of them.
    for (int face = 0; face < faces.count; ++face) {
        PdfFaces::Face& each = *faces.faces[face];
        const std::lock_guard coding(each.coding);
        // A face that was registered but never shown gets no objects.
        if (each.glyphs.empty())
            continue;
        EmbeddedFace shown;
        shown.number = face;
        shown.first_object = next_object;
        // Glyphs that get a code after this copy would be missing from the font, so the pages'
        // content must be complete by now.
        shown.glyphs = each.glyphs;
        next_object += shown.objects();
        embedded.push_back(std::move(shown));
    }
    // The vector has its final size, and each task fills only its own entry. Writing waits until
    // afterwards because objects must go out one at a time.
    run_each(embedded.size(), [&](size_t i) { make_subset(faces, faces.faces[embedded[i].number]->face, embedded[i]); });

    for (const EmbeddedFace& face : embedded) {
        const int descriptor = face.first_object;
        std::string text;
        _begin_object(descriptor);
        text = "<</Type/FontDescriptor/FontName/" + face.name + "/Flags 4/FontBBox[";
        for (int i = 0; i < 4; ++i) {
            if (i > 0)
                text += ' ';
            append_number(text, face.bbox[i]);
        }
        text += "]/ItalicAngle ";
        append_number(text, face.italic_angle);
        text += "/Ascent ";
        append_number(text, face.ascent);
        text += "/Descent ";
        append_number(text, face.descent);
        text += "/CapHeight ";
        append_number(text, face.cap_height);
        text += "/StemV 80/FontFile2 ";
        append_integer(text, descriptor + 1);
        text += " 0 R>>\nendobj\n";
        _write(text);
        text = "/Filter/FlateDecode/Length1 ";
        append_integer(text, static_cast<long long>(face.font_file_size));
        _stream_object(descriptor + 1, text, face.font_file);

        for (size_t bank = 0; bank < face.fonts(); ++bank) {
            // With the descriptor at 20, bank 1 has its font at 26, its descendant at 27, its
            // codes at 28 and its Unicode map at 29.
            const int object = descriptor + 2 + 4 * int(bank);
            const size_t first = bank * 256;
            // The last bank may be short: of 300 glyphs, bank 1 has 44.
            const size_t codes = std::min<size_t>(256, face.glyphs.size() - first);
            const unsigned* glyphs = face.glyphs.data() + first;
            std::string cmap_name = "Tolvane-F";
            append_integer(cmap_name, face.number);
            cmap_name += '-';
            append_integer(cmap_name, static_cast<long long>(bank));

            _begin_object(object);
            text = "<</Type/Font/Subtype/Type0/BaseFont/" + face.name + "/Encoding ";
            append_integer(text, object + 2);
            text += " 0 R/DescendantFonts[";
            append_integer(text, object + 1);
            text += " 0 R]/ToUnicode ";
            append_integer(text, object + 3);
            text += " 0 R>>\nendobj\n";
            _write(text);

            // Its glyphs by number (the font's CIDs are the subset's glyph numbers), each with its width.
            std::vector<std::pair<unsigned, unsigned>> sorted; // the subset's glyph, the face's
            for (size_t code = first; code < first + codes; ++code)
                sorted.push_back({face.new_glyphs[code], face.glyphs[code]});
            // Codes follow the order of first showing, so sorting by subset glyph is what brings
            // neighbouring numbers together for the runs below.
            std::sort(sorted.begin(), sorted.end());
            _begin_object(object + 1);
            text = "<</Type/Font/Subtype/CIDFontType2/BaseFont/" + face.name
                + "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>/FontDescriptor ";
            append_integer(text, descriptor);
            text += " 0 R/CIDToGIDMap/Identity/DW 0/W[";
            // Consecutive glyphs share one list of widths: glyphs 3, 4 and 7 are written as 3[a
            // b]7[c]. A glyph left out would fall back to /DW 0 and not advance.
            for (size_t i = 0; i < sorted.size();) {
                size_t end = i + 1;
                while (end < sorted.size() && sorted[end].first == sorted[end - 1].first + 1)
                    ++end;
                append_integer(text, sorted[i].first);
                text += '[';
                for (size_t k = i; k < end; ++k) {
                    if (k > i)
                        text += ' ';
                    // Widths are kept by the face's own glyph number, hence the second of the
                    // pair.
                    append_number(text, faces.width(face.number, sorted[k].second));
                }
                text += ']';
                i = end;
            }
            text += "]>>\nendobj\n";
            _write(text);

            const std::string head = "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>def\n"
                                     "/CMapName/" + cmap_name + " def\n/CMapType 1 def\n";
            // Maps a byte of the page's strings to the subset's glyph number. Codes start from 0
            // in each bank, so `first` is added to find the glyph.
            const std::string codes_map = cmap(head, "cidchar", codes, [&](size_t code, std::string& out) {
                out += '<';
                append_hex2(out, unsigned(code));
                out += "> ";
                append_integer(out, face.new_glyphs[first + code]);
                out += '\n';
                return true;
            });
            text = "/Type/CMap/CMapName/" + cmap_name
                + "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>/Filter/FlateDecode";
            _stream_object(object + 2, text, deflated(codes_map));

            const std::string unicode_head = "/CIDSystemInfo<</Registry(Adobe)/Ordering(UCS)/Supplement 0>>def\n"
                                             "/CMapName/Adobe-Identity-UCS def\n/CMapType 2 def\n";
            const std::string unicode_map = cmap(unicode_head, "bfchar", codes, [&](size_t code, std::string& out) {
                const char32_t c = faces.character(face.number, glyphs[code]);
                // A glyph no character maps to is left out; its text can come only from the
                // /ActualText that begin_text() writes.
                if (c == 0)
                    return false;
                out += '<';
                append_hex2(out, unsigned(code));
                out += "><";
                append_utf16(out, c);
                out += ">\n";
                return true;
            });
            _stream_object(object + 3, "/Filter/FlateDecode", deflated(unicode_map));
        }
    }

    std::string text;
    // All pages refer to this one resource object, which can be written only now that the fonts
    // are known. The names must match those glyphs() writes before Tf.
    _begin_object(4);
    text = "<</Font<<";
    for (const EmbeddedFace& face : embedded) {
        for (size_t bank = 0; bank < face.fonts(); ++bank) {
            text += "/F";
            append_integer(text, face.number);
            text += '-';
            append_integer(text, static_cast<long long>(bank));
            text += ' ';
            append_integer(text, face.first_object + 2 + 4 * int(bank));
            text += " 0 R";
        }
    }
    text += ">>>>\nendobj\n";
    _write(text);

    _begin_object(2);
    text = "<</Type/Pages/Kids[";
    for (int page = 1; page <= pages; ++page) {
        if (page > 1)
            text += (page - 1) % 16 == 0 ? '\n' : ' ';
        append_integer(text, 3 + 2 * page);
        text += " 0 R";
        // Passes a long list on in pieces; the object simply continues with the next write.
        if (text.size() >= (1 << 16)) {
            _write(text);
            text.clear();
        }
    }
    text += "]/Count ";
    append_integer(text, pages);
    text += ">>\nendobj\n";
    _write(text);

    _begin_object(1);
    _write("<</Type/Catalog/Pages 2 0 R>>\nendobj\n");

    _begin_object(3);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[64];
    // The offset from UTC in minutes. The sign is printed apart and the parts are taken from the
    // absolute value: 330 gives +05'30' and -210 gives -03'30'.
    const long zone = local.tm_gmtoff / 60;
    std::snprintf(date, sizeof(date), "D:%04d%02d%02d%02d%02d%02d%c%02ld'%02ld'", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, zone < 0 ? '-' : '+',
                  std::abs(zone) / 60, std::abs(zone) % 60);
    text = "<</Title";
    append_text_string(text, title);
    text += "/Creator";
    append_text_string(text, creator);
    text += "/Producer";
    append_text_string(text, creator);
    text += "/CreationDate(";
    text += date;
    text += ")>>\nendobj\n";
    _write(text);

    // Taken before the table's first byte is written, since startxref must point at the word xref
    // itself.
    const size_t cross_reference = offset;
    text = "xref\n0 ";
    append_integer(text, static_cast<long long>(offsets.size()));
    text += "\n0000000000 65535 f \n";
    for (size_t object = 1; object < offsets.size(); ++object) {
        char entry[24];
        // Entries must be exactly 20 bytes, the space before the line break included, because
        // readers find an object's entry by multiplying its number.
        std::snprintf(entry, sizeof(entry), "%010zu 00000 n \n", offsets[object]);
        text += entry;
        if (text.size() >= (1 << 16)) {
            _write(text);
            text.clear();
        }
    }
    text += "trailer\n<</Size ";
    append_integer(text, static_cast<long long>(offsets.size()));
    text += "/Root 1 0 R/Info 3 0 R>>\nstartxref\n";
    append_integer(text, static_cast<long long>(cross_reference));
    text += "\n%%EOF\n";
    _write(text);
    // What is left in the buffer is usually below the size at which _write() flushes by itself, so
    // without this the end of the file would be lost.
    _flush();
}
