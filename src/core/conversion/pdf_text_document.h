#pragma once

#include <hb.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A PDF document of pages of text and rules, written as it is made: the pages' content in order as each is
// finished, then the fonts, each a TrueType face embedded as a subset of the glyphs the pages show (with the
// glyphs' widths and a Unicode map, so the text can be copied and searched), then the page tree and the cross
// reference. Each glyph of a face is given a code of one byte as it is first shown (a face that shows more
// than 256 glyphs is several fonts of the one embedded face, 256 codes each), so a line of text is one string
// of a byte a glyph in one show-text operator. The pages may be made on several threads side by side.

// The faces the pages use, registered as they are first met, from any thread.
class PdfFaces
{
public:
    PdfFaces() = default;
    PdfFaces(const PdfFaces&) = delete;
    PdfFaces& operator=(const PdfFaces&) = delete;
    ~PdfFaces();

    // The number of the face at `index` in the font file `file`, read from the file as it is first met; -1 when
    // it cannot be embedded (no TrueType outlines: bitmaps, PostScript outlines) or the document has as many as
    // it takes.
    int add(const std::string& file, unsigned index);

    // A glyph's advance, in thousandths of the font's size, as the document's widths give it.
    double width(int face, unsigned glyph) const
    {
        const std::vector<double>& widths = faces[face]->widths;
        return glyph < widths.size() ? widths[glyph] : 0;
    }
    // All of a face's widths, by glyph.
    const std::vector<double>& widths(int face) const { return faces[face]->widths; }

    // A glyph's code: which of the face's fonts (code / 256) and its byte in it (code % 256).
    unsigned code(int face, unsigned glyph)
    {
        Face& each = *faces[face];
        if (glyph >= each.widths.size())
            glyph = 0;
        if (const unsigned given = each.codes[glyph].load(std::memory_order_acquire); given != 0)
            return given - 1;
        const std::lock_guard lock(each.coding);
        if (const unsigned given = each.codes[glyph].load(std::memory_order_relaxed); given != 0)
            return given - 1;
        each.glyphs.push_back(glyph);
        each.codes[glyph].store(unsigned(each.glyphs.size()), std::memory_order_release);
        return unsigned(each.glyphs.size() - 1);
    }

    // The character that the document's Unicode map gives a glyph (the lowest the face maps to it), or 0.
    char32_t character(int face, unsigned glyph) const
    {
        const std::vector<char32_t>& characters = faces[face]->characters;
        return glyph < characters.size() ? characters[glyph] : 0;
    }

private:
    friend class PdfTextDocument;
    struct Face
    {
        hb_face_t* face = nullptr;
        std::vector<double> widths;       // by glyph, rounded as written
        std::vector<char32_t> characters; // by glyph
        std::unique_ptr<std::atomic<unsigned>[]> codes; // by glyph: its code + 1, or 0 before it is first shown
        std::mutex coding;
        std::vector<unsigned> glyphs; // by code, under `coding`
    };
    // As many faces as a report may use: a page that needs more is not for this document.
    static constexpr int MOST = 64;
    mutable std::mutex adding;
    // Set under `adding`, once each, before its number is handed out: read without it by whoever has the number.
    std::unique_ptr<Face> faces[MOST];
    int count = 0;
    std::unordered_map<std::string, int> numbers;
};

struct PdfColour
{
    double r, g, b;
};

// One glyph at its place on the page, from the page's top left corner, in points.
struct PdfGlyph
{
    unsigned index;
    double x;
    double y;
};

// The content of one page, as operators.
class PdfPageContent
{
public:
    PdfPageContent(PdfFaces& faces, double page_height)
        : faces(faces)
        , page_height(page_height)
    {
    }

    void rule(double x0, double x1, double y, double line_width, const PdfColour& colour);
    // Glyphs of one face at one size and colour, each at its own place; those that follow one another on a
    // baseline at their advances become one string.
    void glyphs(int face, double size, const PdfColour& colour, const PdfGlyph* glyphs, size_t count);
    // What the glyphs shown until end_text() stand for, when the face's Unicode map cannot say it (shaped text,
    // a hyphen added where a word is broken, which stands for nothing).
    void begin_text(std::string_view utf8);
    void end_text();

    // The content, compressed, ready for the document; empties it for the next page.
    std::string finish();

private:
    PdfFaces& faces;
    double page_height;
    std::string out;
    bool in_text = false; // between BT and ET
    int font = -1;      // face
    unsigned bank = 0;  // of its fonts
    double font_size = 0;
    PdfColour fill{-1, -1, -1};

    void _begin_text_object();
    void _end_text_object();
};

class PdfTextDocument
{
public:
    // The document's bytes go to `write` in order; `pages` is its number of pages, known beforehand.
    PdfTextDocument(int pages, double width, double height, std::function<void(const char*, size_t)> write);

    // Page `number` (from 1) with its content from PdfPageContent::finish(); any thread, any order: the pages
    // are written in order as those before them come.
    void add_page(int number, std::string content);

    // Ends the document: the fonts with the glyphs the pages show, the page tree, the document information,
    // the cross reference. Every page must have been added. Throws std::runtime_error when a font cannot be
    // cut down to its glyphs.
    void finish(const PdfFaces& faces, std::string_view title, std::string_view creator);

private:
    int pages;
    double width;
    double height;
    std::function<void(const char*, size_t)> sink;
    std::mutex writing;
    int next_page = 1;
    std::vector<std::string> waiting; // pages come before those ahead of them, by number
    size_t offset = 0;
    std::vector<size_t> offsets; // of each object, by number
    std::string buffer;

    void _write(std::string_view bytes);
    void _flush();
    int _first_font_object() const { return 5 + 2 * pages; }
    void _begin_object(int number);
    void _stream_object(int number, std::string_view dictionary, std::string_view data);
    void _write_page(int number, const std::string& content);
};
