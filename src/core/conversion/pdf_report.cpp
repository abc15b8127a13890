#include "core/conversion/pdf_report.h"

#include "core/conversion/conversion_error.h"
#include "core/conversion/pdf_merge.h"
#include "core/conversion/pdf_text_document.h"
#include "core/conversion/program_modules.h"
#include "core/message/code_points.h"
#include "core/message/hl7_parser.h"
#include "core/message/parallel_work.h"
#include "core/message/segment_lines.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <latch>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Written with cairo's PDF surface and Pango: each wrapped line is one text run (one show-text operator per
// font run), the fonts are embedded as subsets with Unicode maps, so the text can be copied and searched.

namespace {

const QString REPORT_TITLE = u"HL7 Message Report"_s;
const QString NOT_GIVEN = u"not given"_s;

constexpr double PAGE_WIDTH = 612; // US Letter, in points
constexpr double PAGE_HEIGHT = 792;
constexpr double MARGIN = 54;
constexpr double FOOTER_FROM_BOTTOM = 30;
constexpr double CONTENT_INDENT = 10;
constexpr double SEGMENT_GAP = 7;
constexpr double HEADING_GAP = 1.5;
constexpr qsizetype NAME_LIMIT = 40;
// A long content that is not fixed-pitch is laid out in pieces of this many characters, so a segment that
// carries a whole document never becomes one huge layout.
constexpr qsizetype PIECE = 4096;

struct Colour
{
    double r, g, b;
};
constexpr Colour TEXT_COLOUR{0x2D / 255.0, 0x34 / 255.0, 0x36 / 255.0};
constexpr Colour ACCENT_COLOUR{0x6C / 255.0, 0x5C / 255.0, 0xE7 / 255.0};
constexpr Colour MUTED_COLOUR{0x63 / 255.0, 0x6E / 255.0, 0x72 / 255.0};
constexpr Colour CODE_COLOUR{0xE7 / 255.0, 0x4C / 255.0, 0x3C / 255.0};
constexpr Colour RULE_COLOUR{0xB2 / 255.0, 0xBE / 255.0, 0xC3 / 255.0};

guint16 channel(double value)
{
    return guint16(std::lround(value * 65535));
}

QString code_of(char32_t c)
{
    const auto hex = [c](int digits) { return QString::number(uint(c), 16).toUpper().rightJustified(digits, u'0'); };
    if (c < 0x100)
        return u"\\x"_s + hex(2);
    if (c < 0x10000)
        return u"\\u"_s + hex(4);
    return u"\\U"_s + hex(8);
}

// The characters that some installed font can draw, once per process.
class Coverage
{
public:
    static const Coverage& instance()
    {
        static const Coverage coverage;
        return coverage;
    }

    bool covers(char32_t c) const { return charset && FcCharSetHasChar(charset, c); }

    ~Coverage()
    {
        if (charset)
            FcCharSetDestroy(charset);
    }

private:
    FcCharSet* charset = nullptr;

    // The configuration Pango uses, loaded once for both.
    Coverage()
    {
        FcConfig* config = FcConfigReference(nullptr);
        if (!config)
            return;
        FcPattern* pattern = FcPatternCreate();
        FcObjectSet* objects = FcObjectSetBuild(FC_CHARSET, nullptr);
        FcFontSet* fonts = FcFontList(config, pattern, objects);
        charset = FcCharSetCreate();
        if (fonts) {
            for (int i = 0; i < fonts->nfont; ++i) {
                FcCharSet* each = nullptr;
                if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &each) == FcResultMatch)
                    FcCharSetMerge(charset, each, nullptr);
            }
            FcFontSetDestroy(fonts);
        }
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
        FcConfigDestroy(config);
    }
};

// Whether a character is shown by its code: it would not be seen (controls, format characters, separators
// of lines and paragraphs), it is no character (unassigned, private, non-characters), it lies outside the
// BMP (shown the same on every reader), or no font can draw it.
bool shown_by_code(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c >= 0x10000)
        return true;
    if (c < 0x7F)
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        break;
    }
    if (QChar::isNonCharacter(c))
        return true;
    return !Coverage::instance().covers(c);
}

// A text as drawn: UTF-8 with codes in place of what cannot be drawn, and the byte ranges of the codes.
struct Display
{
    std::string utf8;
    std::vector<std::pair<guint, guint>> codes;
    qsizetype characters = 0; // code points in utf8
};

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

void make_display(QStringView text, Display& display)
{
    display.utf8.clear();
    display.codes.clear();
    display.characters = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < size && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
        if (shown_by_code(c)) {
            const QByteArray code = code_of(c).toLatin1();
            const guint start = guint(display.utf8.size());
            display.utf8.append(code.constData(), size_t(code.size()));
            display.codes.push_back({start, guint(display.utf8.size())});
            display.characters += code.size();
        } else {
            append_utf8(display.utf8, c);
            ++display.characters;
        }
    }
}

// A character that is drawn as its own glyph, left to right, whatever stands beside it: no mark, no code,
// and of the scripts written left to right without joining (Latin, Greek, Cyrillic and the like, their
// extensions, punctuation and symbols). Anything else is laid out by Pango.
bool is_simple(char16_t c)
{
    if (QChar::isSurrogate(c) || (c >= 0x0590 && c < 0x1D00) || c >= 0x2C00)
        return false;
    return !shown_by_code(c) && !QChar::isMark(c);
}

// The glyphs of one font's own face for the characters it has, found once each: a line of such
// characters is drawn without shaping, as one run of glyphs with the text it stands for.
class GlyphCache
{
public:
    explicit GlyphCache(cairo_scaled_font_t* scaled)
        : scaled(scaled)
    {
    }

    // Index and advance of a BMP character's glyph, or false when the face has none.
    bool glyph(char16_t c, unsigned long& index, double& advance)
    {
        if (!scaled)
            return false;
        std::unique_ptr<Entry[]>& block = blocks[c >> 8];
        if (!block)
            block = std::make_unique<Entry[]>(256);
        Entry& entry = block[c & 0xFF];
        if (entry.state == 0) {
            entry.state = 2;
            std::string utf8;
            append_utf8(utf8, c);
            cairo_glyph_t* glyphs = nullptr;
            int count = 0;
            if (cairo_scaled_font_text_to_glyphs(scaled, 0, 0, utf8.data(), int(utf8.size()), &glyphs, &count,
                                                 nullptr, nullptr, nullptr)
                    == CAIRO_STATUS_SUCCESS
                && count == 1 && glyphs[0].index != 0) {
                cairo_text_extents_t extents;
                cairo_scaled_font_glyph_extents(scaled, glyphs, 1, &extents);
                entry = {1, glyphs[0].index, extents.x_advance};
            }
            cairo_glyph_free(glyphs);
        }
        index = entry.index;
        advance = entry.advance;
        return entry.state == 1;
    }

private:
    struct Entry
    {
        quint8 state = 0; // 0 unknown, 1 has a glyph, 2 has none
        unsigned long index = 0;
        double advance = 0;
    };
    cairo_scaled_font_t* scaled;
    std::unique_ptr<Entry[]> blocks[256]; // of 256 characters each, made when one of them is first asked for
};

// Content that is drawn a cell a character and so broken by count, like printable ASCII: every other
// character of it simple, with a glyph of the content face as wide as the face's digits.
class FixedPitch
{
public:
    explicit FixedPitch(cairo_scaled_font_t* content)
        : cache(content)
    {
        unsigned long index;
        has_cell = cache.glyph(u'0', index, cell);
    }

    bool operator()(QStringView text)
    {
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u >= 0x20 && u <= 0x7E)
                continue;
            unsigned long index;
            double advance;
            if (!has_cell || !is_simple(u) || !cache.glyph(u, index, advance) || advance != cell)
                return false;
        }
        return true;
    }

private:
    GlyphCache cache;
    bool has_cell = false;
    double cell = 0;
};

// The report's faces, in the order of FONT_TEXTS.
enum FontRole { TITLE, INFO, FOOTER, HEADING, CONTENT, FONT_ROLES };
const char* const FONT_TEXTS[FONT_ROLES] = {
    "DejaVu Sans, Segoe UI, Arial, Sans Bold 16",
    "DejaVu Sans, Segoe UI, Arial, Sans 10",
    "DejaVu Sans, Segoe UI, Arial, Sans 8",
    "DejaVu Sans, Segoe UI, Arial, Sans Bold 9",
    "DejaVu Sans Mono, Consolas, Liberation Mono, Monospace 8",
};

struct Font
{
    PangoFontDescription* description = nullptr;
    PangoFont* font = nullptr;
    cairo_scaled_font_t* scaled = nullptr; // the font's
    double ascent = 0;
    double height = 0; // line spacing
    double cell = 0;   // advance of a digit: the cell of the monospaced face
};

void set_colour(cairo_t* cr, const Colour& colour)
{
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
}

struct CairoDeleter
{
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
    void operator()(PangoContext* context) const { g_object_unref(context); }
    void operator()(PangoFontMap* map) const { g_object_unref(map); }
    void operator()(PangoAttrList* list) const { pango_attr_list_unref(list); }
};

// Where the PDF bytes go: the file, through a buffer (cairo hands over a few bytes at a time), with the
// first failed write's errno kept to name the cause.
struct Output
{
    int fd = -1;
    int error = 0;
    std::string buffer;

    bool flush()
    {
        const char* data = buffer.data();
        size_t left = buffer.size();
        while (left > 0 && error == 0) {
            const ssize_t written = ::write(fd, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                error = written < 0 ? errno : EIO;
            else {
                data += written;
                left -= size_t(written);
            }
        }
        buffer.clear();
        return error == 0;
    }
};

cairo_status_t write_bytes(void* closure, const unsigned char* data, unsigned int length)
{
    Output& out = *static_cast<Output*>(closure);
    out.buffer.append(reinterpret_cast<const char*>(data), length);
    if (out.buffer.size() >= (1 << 16) && !out.flush())
        return CAIRO_STATUS_WRITE_ERROR;
    return CAIRO_STATUS_SUCCESS;
}

// A Pango context of its own, on its own font map rather than the thread's default, which would live as
// long as the thread: a batch worker's thread would keep its fonts' caches after the run. One unit is a
// point, and metrics are not hinted, so widths are the same at any scale.
struct PangoSetup
{
    std::unique_ptr<PangoFontMap, CairoDeleter> font_map{pango_cairo_font_map_new()};
    std::unique_ptr<PangoContext, CairoDeleter> context{pango_font_map_create_context(font_map.get())};

    explicit PangoSetup(cairo_t* cr)
    {
        pango_cairo_update_context(cr, context.get());
        pango_cairo_context_set_resolution(context.get(), 72);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(context.get(), options);
        cairo_font_options_destroy(options);
    }

    std::unique_ptr<PangoLayout, CairoDeleter> new_layout() const;
};

std::unique_ptr<PangoLayout, CairoDeleter> layout_in(PangoContext* context)
{
    std::unique_ptr<PangoLayout, CairoDeleter> layout(pango_layout_new(context));
    pango_layout_context_changed(layout.get());
    return layout;
}

std::unique_ptr<PangoLayout, CairoDeleter> PangoSetup::new_layout() const
{
    return layout_in(context.get());
}

// The display text into a layout, in one colour with the codes in red.
void set_text_with_codes(PangoLayout* target, const Display& display, const Colour& colour)
{
    std::unique_ptr<PangoAttrList, CairoDeleter> attributes(pango_attr_list_new());
    PangoAttribute* base = pango_attr_foreground_new(channel(colour.r), channel(colour.g), channel(colour.b));
    pango_attr_list_insert(attributes.get(), base);
    for (const auto& [start, end] : display.codes) {
        PangoAttribute* red = pango_attr_foreground_new(channel(CODE_COLOUR.r), channel(CODE_COLOUR.g),
                                                        channel(CODE_COLOUR.b));
        red->start_index = start;
        red->end_index = end;
        pango_attr_list_insert(attributes.get(), red);
    }
    pango_layout_set_attributes(target, attributes.get());
    pango_layout_set_text(target, display.utf8.data(), int(display.utf8.size()));
}

void set_wrapped(PangoLayout* layout, const Font& content, const Display& display, double width)
{
    pango_layout_set_font_description(layout, content.description);
    pango_layout_set_width(layout, int(width * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_CHAR);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
    set_text_with_codes(layout, display, TEXT_COLOUR);
}

// What one page shows, as the layout hands it to the painter: the rule under the title, the lines that
// need Pango in the order they came, then the runs of glyphs of each font and colour (cairo's cost is per
// call, not per glyph, and each line still becomes one positioned run of the text object), the footer's
// last.
struct PangoLine
{
    enum Kind { wrapped, single, centred };
    Kind kind;
    FontRole font;
    Colour colour;
    double x;
    double baseline;
    double width;                           // wrapped: the layout's; single: to the right margin, or -1
    int line;                               // wrapped: which line of the piece's layout
    std::shared_ptr<const Display> display; // wrapped: the whole piece
};

struct GlyphRun
{
    FontRole font;
    const Colour* colour;
    std::vector<cairo_glyph_t> glyphs;
};

struct Page
{
    int number = 0;
    double rule_y = -1;
    std::vector<PangoLine> pango_lines;
    std::vector<GlyphRun> runs;
    // The hyphens Pango puts where it breaks a word of the content: drawn, but standing for no text.
    std::vector<cairo_glyph_t> hyphens;
};

// The report's faces in one Pango context, with their metrics. Pango measures a font's digits with a layout
// of its own, which is not safe beside another thread doing the same even with font maps apart (the width
// comes out 0 now and then), so the faces are loaded one report at a time. Their cairo fonts draw on any
// surface, from any thread.
class Fonts
{
public:
    explicit Fonts(PangoContext* context)
    {
        static std::mutex loading;
        const std::lock_guard lock(loading);
        for (int role = 0; role < FONT_ROLES; ++role) {
            Font& font = fonts[role];
            font.description = pango_font_description_from_string(FONT_TEXTS[role]);
            measure(context, font);
            font.font = pango_context_load_font(context, font.description);
            if (font.font && PANGO_IS_CAIRO_FONT(font.font))
                font.scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font.font));
            if (font.scaled && cairo_scaled_font_status(font.scaled) != CAIRO_STATUS_SUCCESS)
                font.scaled = nullptr;
        }
    }

    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    ~Fonts()
    {
        for (Font& font : fonts) {
            if (font.font)
                g_object_unref(font.font);
            pango_font_description_free(font.description);
        }
    }

    const Font& operator[](int role) const { return fonts[role]; }

private:
    Font fonts[FONT_ROLES];

    static void measure(PangoContext* context, Font& font)
    {
        PangoFontMetrics* metrics = pango_context_get_metrics(context, font.description, nullptr);
        font.ascent = pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE);
        font.height = pango_font_metrics_get_height(metrics) / double(PANGO_SCALE);
        if (font.height <= 0)
            font.height = (pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics))
                / double(PANGO_SCALE);
        font.cell = pango_font_metrics_get_approximate_digit_width(metrics) / double(PANGO_SCALE);
        pango_font_metrics_unref(metrics);
    }
};

// The end of the piece of a content that is not fixed-pitch starting at `at`: at most PIECE characters, so
// a segment that carries a whole document never becomes one huge layout; not inside a surrogate pair, nor
// before a mark that belongs to the character before it.
qsizetype piece_end(QStringView text, qsizetype at)
{
    qsizetype end = std::min(text.size(), at + PIECE);
    while (end < text.size() && end > at + 1 && (text[end].isLowSurrogate() || QChar::isMark(text[end].unicode())))
        --end;
    return end;
}

// Pango on a surface that draws nothing, to break contents and count their lines.
struct Measuring
{
    std::unique_ptr<cairo_surface_t, CairoDeleter> surface{
        cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr)};
    std::unique_ptr<cairo_t, CairoDeleter> cr{cairo_create(surface.get())};
    PangoSetup pango{cr.get()};
    Fonts fonts{pango.context.get()};
    std::unique_ptr<PangoLayout, CairoDeleter> layout{pango.new_layout()};
};

// The contents that are not fixed-pitch, in order, each with how many lines Pango breaks each of its pieces
// into.
using WrappedLines = std::vector<std::pair<size_t, std::vector<int>>>;

// The lines of the contents that are not fixed-pitch, shared out among `threads` threads, each with a Pango
// of its own.
WrappedLines count_lines(const ReportLines& records, int threads, Measuring& first)
{
    WrappedLines lines;
    FixedPitch fixed_pitch(first.fonts[CONTENT].scaled);
    for (size_t i = 0; i < records.size(); ++i) {
        if (!fixed_pitch(records.at(i)))
            lines.emplace_back(i, std::vector<int>());
    }
    if (lines.empty())
        return lines;
    const WrappedLines& wrapped = lines;
    const double width = PAGE_WIDTH - 2 * MARGIN - CONTENT_INDENT;
    // A thread for every 64 of them at least; each thread's Pango made here, one after the other, as Pango's
    // own set-up is not safe beside another thread's work.
    const size_t helpers = std::clamp<size_t>((wrapped.size() + 63) / 64, 1, size_t(std::max(threads, 1))) - 1;
    std::vector<std::unique_ptr<Measuring>> measurings(helpers + 1);
    for (size_t t = 1; t <= helpers; ++t)
        measurings[t] = std::make_unique<Measuring>();
    const auto count = [&](size_t start, size_t step) {
        Measuring& measuring = start == 0 ? first : *measurings[start];
        PangoLayout* layout = measuring.layout.get();
        Display display;
        for (size_t n = start; n < wrapped.size(); n += step) {
            const QStringView text = records.at(wrapped[n].first);
            for (qsizetype at = 0; at < text.size();) {
                const qsizetype end = piece_end(text, at);
                make_display(text.sliced(at, end - at), display);
                set_wrapped(layout, measuring.fonts[CONTENT], display, width);
                lines[n].second.push_back(pango_layout_get_line_count(layout));
                at = end;
            }
        }
    };
    run_each(measurings.size(), [&](size_t start) { count(start, measurings.size()); });
    return lines;
}

// A failure of the PDF surface while a page was finished.
struct SurfaceFailure
{
    cairo_status_t status;
};

// Where finished pages go.
class PagePainter
{
public:
    virtual ~PagePainter() = default;
    virtual void draw(const Page& page) = 0;
    // Ends the page.
    virtual void show_page() = 0;
};

// The lines of a page that need Pango, laid out again in a Pango context of the painter's own.
class PangoLines
{
public:
    PangoLines(cairo_t* cr, const Fonts& faces)
        : pango(cr)
        , fonts(faces)
        , layout(pango.new_layout())
    {
    }

    PangoContext* context() const { return pango.context.get(); }

    // The line laid out, and where it starts; valid until the next line is laid out.
    PangoLayoutLine* lay_out(const PangoLine& line, double& x)
    {
        PangoLayout* target = layout.get();
        const Font& font = fonts[line.font];
        x = line.x;
        if (line.kind == PangoLine::wrapped) {
            if (laid_out != line.display.get()) {
                set_wrapped(target, font, *line.display, line.width);
                laid_out = line.display.get();
                keep = line.display;
            }
            return pango_layout_get_line_readonly(target, line.line);
        }
        laid_out = nullptr;
        keep.reset();
        pango_layout_set_font_description(target, font.description);
        pango_layout_set_wrap(target, PANGO_WRAP_WORD);
        pango_layout_set_width(target, line.width < 0 ? -1 : int(line.width * PANGO_SCALE));
        pango_layout_set_ellipsize(target, line.width < 0 ? PANGO_ELLIPSIZE_NONE : PANGO_ELLIPSIZE_END);
        set_text_with_codes(target, *line.display, line.colour);
        if (line.kind == PangoLine::centred) {
            PangoRectangle logical;
            pango_layout_get_extents(target, nullptr, &logical);
            x = (PAGE_WIDTH - logical.width / double(PANGO_SCALE)) / 2;
        }
        return pango_layout_get_line_readonly(target, 0);
    }

    const char* text() const { return pango_layout_get_text(layout.get()); }

private:
    PangoSetup pango;
    const Fonts& fonts;
    std::unique_ptr<PangoLayout, CairoDeleter> layout;
    const Display* laid_out = nullptr; // the wrapped piece in `layout`, kept while its lines are drawn
    std::shared_ptr<const Display> keep;
};

// Draws finished pages on a PDF surface: runs of glyphs with the report's faces, and lines that need Pango
// laid out again here, in the surface's own Pango context.
class ReportPainter : public PagePainter
{
public:
    ReportPainter(cairo_t* cr, const Fonts& faces)
        : cr(cr)
        , fonts(faces)
        , pango_lines(cr, faces)
    {
    }

    PangoContext* context() const { return pango_lines.context(); }

    // Throws SurfaceFailure when the surface has failed.
    void show_page() override
    {
        cairo_show_page(cr);
        if (const cairo_status_t status = cairo_status(cr); status != CAIRO_STATUS_SUCCESS)
            throw SurfaceFailure{status};
    }

    void draw(const Page& page) override
    {
        if (page.rule_y >= 0) {
            set_colour(cr, RULE_COLOUR);
            cairo_set_line_width(cr, 0.75);
            cairo_move_to(cr, MARGIN, page.rule_y);
            cairo_line_to(cr, PAGE_WIDTH - MARGIN, page.rule_y);
            cairo_stroke(cr);
        }
        for (const PangoLine& line : page.pango_lines) {
            double x = 0;
            PangoLayoutLine* laid_out = pango_lines.lay_out(line, x);
            set_colour(cr, line.colour);
            cairo_move_to(cr, x, line.baseline);
            pango_cairo_show_layout_line(cr, laid_out);
        }
        for (const GlyphRun& run : page.runs) {
            if (run.glyphs.empty())
                continue;
            cairo_set_scaled_font(cr, fonts[run.font].scaled);
            set_colour(cr, *run.colour);
            cairo_show_glyphs(cr, run.glyphs.data(), int(run.glyphs.size()));
        }
        if (!page.hyphens.empty()) {
            // One cluster of no text: the hyphens copy as nothing, as Pango's own do.
            cairo_text_cluster_t cluster{0, int(page.hyphens.size())};
            cairo_set_scaled_font(cr, fonts[CONTENT].scaled);
            set_colour(cr, TEXT_COLOUR);
            cairo_show_text_glyphs(cr, "", 0, page.hyphens.data(), int(page.hyphens.size()), &cluster, 1,
                                   cairo_text_cluster_flags_t(0));
        }
    }

private:
    cairo_t* cr;
    const Fonts& fonts;
    PangoLines pango_lines;
};

// Lays the report out page by page: without a painter only to count the pages, with one to draw the
// pages that `drawn` picks, each footer naming the count. The lines of the contents that are not fixed-pitch
// are counted beforehand; only a piece with lines on a drawn page is laid out again here.
class ReportLayout
{
public:
    // The layout follows the metrics of `faces` whatever surface it draws on, and lays lines out in `context`.
    ReportLayout(const ReportLines& records, const QStringList& info_lines, const Fonts& faces,
                 const WrappedLines& lines, PangoContext* context, PagePainter* painter,
                 std::function<bool(int)> drawn)
        : records(records)
        , info_lines(info_lines)
        , lines(lines)
        , painter(painter)
        , drawn(std::move(drawn))
        , layout(layout_in(context))
        , footer_layout(layout_in(context))
    {
        for (int role = 0; role < FONT_ROLES; ++role) {
            fonts[role] = faces[role];
            glyphs.push_back(std::make_unique<GlyphCache>(fonts[role].scaled));
        }
    }

    // The number of pages, drawing those of the painter when there is one.
    int run(int total_pages)
    {
        total = total_pages;
        page_number = 0;
        _start_page();

        _short_line(TITLE, TEXT_COLOUR, REPORT_TITLE, MARGIN);
        y += 4;
        for (const QString& line : info_lines)
            _short_line(INFO, TEXT_COLOUR, line, MARGIN);
        y += 5;
        if (drawing)
            page.rule_y = y;
        y += 4;
        if (records.size() == 0)
            _short_line(INFO, MUTED_COLOUR, u"The message has no segments."_s, MARGIN);

        const Font& heading = fonts[HEADING];
        const Font& content = fonts[CONTENT];
        const double heading_height = heading.height + HEADING_GAP;
        const qsizetype per_line = std::max<qsizetype>(1, qsizetype(std::floor(width / content.cell)));
        size_t next_wrapped = 0;
        static const std::vector<int> plain;
        for (size_t i = 0; i < records.size(); ++i) {
            const QStringView record = records.at(i);
            const QStringView text = record;
            const double needed = heading_height + (text.isEmpty() ? 0 : content.height);
            if (y + SEGMENT_GAP + needed > bottom)
                _start_page();
            else
                y += SEGMENT_GAP;
            _heading(i + 1, record, false);
            // Fixed-pitch content, nearly all HL7 text, is broken by count, a cell a character, without
            // hyphens; anything else where Pango breaks it.
            const std::vector<int>& counts
                = next_wrapped < lines.size() && lines[next_wrapped].first == i ? lines[next_wrapped++].second : plain;
            if (counts.empty()) {
                for (qsizetype at = 0; at < text.size(); at += per_line) {
                    _before_line(i + 1, record);
                    if (drawing) {
                        const QStringView piece = text.sliced(at, std::min(per_line, text.size() - at));
                        if (!_glyph_run(CONTENT, piece, left + CONTENT_INDENT, y + content.ascent, TEXT_COLOUR,
                                        right)) {
                            auto shown = std::make_shared<Display>();
                            make_display(piece, *shown);
                            page.pango_lines.push_back({PangoLine::single, CONTENT, TEXT_COLOUR,
                                                        left + CONTENT_INDENT, y + content.ascent, -1, 0,
                                                        std::move(shown)});
                        }
                    }
                    y += content.height;
                }
                continue;
            }
            qsizetype at = 0;
            for (const int count : counts) {
                const qsizetype end = piece_end(text, at);
                std::shared_ptr<Display> shown;
                for (int k = 0; k < count; ++k) {
                    _before_line(i + 1, record);
                    if (drawing) {
                        if (!shown) {
                            shown = std::make_shared<Display>();
                            make_display(text.sliced(at, end - at), *shown);
                            set_wrapped(layout.get(), content, *shown, width);
                        }
                        PangoLayoutLine* line = k < pango_layout_get_line_count(layout.get())
                            ? pango_layout_get_line_readonly(layout.get(), k)
                            : nullptr;
                        if (!line
                            || !_pango_glyphs(line, *shown, CONTENT, TEXT_COLOUR, left + CONTENT_INDENT,
                                              y + content.ascent))
                            page.pango_lines.push_back({PangoLine::wrapped, CONTENT, TEXT_COLOUR,
                                                        left + CONTENT_INDENT, y + content.ascent, width, k, shown});
                    }
                    y += content.height;
                }
                at = end;
            }
        }
        _finish_page();
        return page_number;
    }

private:
    const ReportLines& records;
    const QStringList& info_lines;
    const WrappedLines& lines;
    Font fonts[FONT_ROLES]; // the faces', not owned
    PagePainter* painter;
    std::function<bool(int)> drawn;
    std::unique_ptr<PangoLayout, CairoDeleter> layout;        // a content piece at a time
    std::unique_ptr<PangoLayout, CairoDeleter> footer_layout; // between the lines of a piece
    std::vector<std::unique_ptr<GlyphCache>> glyphs;
    const double left = MARGIN;
    const double right = PAGE_WIDTH - MARGIN;
    const double top = MARGIN;
    const double bottom = PAGE_HEIGHT - MARGIN;
    const double width = PAGE_WIDTH - 2 * MARGIN - CONTENT_INDENT; // of the content

    bool drawing = false; // the page is drawn
    int total = 0;
    int page_number = 0;
    double y = 0;
    Page page;

    // Adds the glyphs of a line of `shown` that Pango laid out, drawn from x on, to the page's runs, the
    // codes' in red, where they are the face's own glyphs of simple characters, one each, with at most a
    // hyphen that Pango put at the end; false, adding nothing, otherwise.
    bool _pango_glyphs(PangoLayoutLine* line, const Display& shown, FontRole role, const Colour& colour,
                       double x, double baseline)
    {
        const size_t plain_run = _run_index(role, colour);
        const size_t code_run = shown.codes.empty() ? plain_run : _run_index(role, CODE_COLOUR);
        const size_t plain_size = page.runs[plain_run].glyphs.size();
        const size_t code_size = page.runs[code_run].glyphs.size();
        const size_t hyphen_size = page.hyphens.size();
        const auto refuse = [&] {
            page.runs[plain_run].glyphs.resize(plain_size);
            page.runs[code_run].glyphs.resize(code_size);
            page.hyphens.resize(hyphen_size);
            return false;
        };
        GlyphCache& cache = *glyphs[role];
        const char* const utf8 = shown.utf8.data();
        auto code = std::lower_bound(shown.codes.begin(), shown.codes.end(), guint(line->start_index),
                                     [](const auto& range, guint at) { return range.second <= at; });
        int pen = 0; // in Pango units
        for (GSList* each = line->runs; each; each = each->next) {
            const PangoGlyphItem* item = static_cast<PangoGlyphItem*>(each->data);
            if (item->item->analysis.level % 2 != 0)
                return refuse();
            const PangoGlyphString* shaped = item->glyphs;
            const char* const item_text = utf8 + item->item->offset;
            const char* text = item_text;
            const char* const text_end = text + item->item->length;
            for (int g = 0; g < shaped->num_glyphs; ++g) {
                const PangoGlyphInfo& info = shaped->glyphs[g];
                const double glyph_x = x + (pen + info.geometry.x_offset) / double(PANGO_SCALE);
                const double glyph_y = baseline + info.geometry.y_offset / double(PANGO_SCALE);
                pen += info.geometry.width;
                if (text == text_end) {
                    if (g + 1 != shaped->num_glyphs || !(item->item->analysis.flags & PANGO_ANALYSIS_FLAG_NEED_HYPHEN)
                        || (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG) || info.glyph == PANGO_GLYPH_EMPTY)
                        return refuse();
                    page.hyphens.push_back({info.glyph, glyph_x, glyph_y});
                    continue;
                }
                if (shaped->log_clusters[g] != int(text - item_text))
                    return refuse();
                const gunichar c = g_utf8_get_char(text);
                unsigned long index;
                double advance;
                if (c > 0xFFFF || !is_simple(char16_t(c)) || !cache.glyph(char16_t(c), index, advance)
                    || index != info.glyph)
                    return refuse();
                const guint at = guint(text - utf8);
                while (code != shown.codes.end() && code->second <= at)
                    ++code;
                const bool in_code = code != shown.codes.end() && code->first <= at;
                page.runs[in_code ? code_run : plain_run].glyphs.push_back({index, glyph_x, glyph_y});
                text = g_utf8_next_char(text);
            }
            if (text != text_end)
                return refuse();
        }
        return true;
    }

    // Adds text (simple characters only) as one run of the font's own glyphs from x on, the advances as
    // the face gives them, to the page's runs; false, adding nothing, when the face lacks one of its
    // characters or the run would pass `limit`. The Unicode map comes from the fonts' own character maps,
    // so every character of these runs copies as itself.
    bool _glyph_run(FontRole role, QStringView text, double x, double baseline, const Colour& colour,
                    double limit)
    {
        GlyphRun* run = &page.runs[_run_index(role, colour)];
        GlyphCache& cache = *glyphs[role];
        const size_t first = run->glyphs.size();
        double pen = x;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            unsigned long index;
            double advance;
            const bool printable_ascii = u >= 0x20 && u <= 0x7E; // simple, asked for first
            if ((!printable_ascii && !is_simple(u)) || !cache.glyph(u, index, advance)) {
                run->glyphs.resize(first);
                return false;
            }
            run->glyphs.push_back({index, pen, baseline});
            pen += advance;
        }
        if (pen > limit + 0.01) {
            run->glyphs.resize(first);
            return false;
        }
        return true;
    }

    size_t _run_index(FontRole role, const Colour& colour)
    {
        for (size_t i = 0; i < page.runs.size(); ++i) {
            if (page.runs[i].font == role && page.runs[i].colour == &colour)
                return i;
        }
        page.runs.push_back({role, &colour, {}});
        return page.runs.size() - 1;
    }

    void _before_line(size_t number, QStringView record)
    {
        if (y + fonts[CONTENT].height > bottom) {
            _start_page();
            _heading(number, record, true);
        }
    }

    void _finish_page()
    {
        if (!drawing || page_number == 0)
            return;
        const QString text = u"Page %1 of %2"_s.arg(page_number).arg(total);
        const double baseline = PAGE_HEIGHT - FOOTER_FROM_BOTTOM;
        // Laid out by Pango and put in the middle, by its logical width.
        auto shown = std::make_shared<Display>();
        make_display(text, *shown);
        PangoLayout* target = footer_layout.get();
        pango_layout_set_font_description(target, fonts[FOOTER].description);
        pango_layout_set_width(target, -1);
        set_text_with_codes(target, *shown, MUTED_COLOUR);
        PangoRectangle logical;
        pango_layout_get_extents(target, nullptr, &logical);
        const double x = (left + right - logical.width / double(PANGO_SCALE)) / 2;
        if (!_pango_glyphs(pango_layout_get_line_readonly(target, 0), *shown, FOOTER, MUTED_COLOUR, x,
                           baseline))
            page.pango_lines.push_back({PangoLine::centred, FOOTER, MUTED_COLOUR, 0, baseline, -1, 0, std::move(shown)});
        page.number = page_number;
        painter->draw(page);
        painter->show_page();
        page = Page{};
    }

    void _start_page()
    {
        _finish_page();
        ++page_number;
        y = top;
        drawing = painter && drawn(page_number);
    }

    // One line of a proportional font from x on, cut with an ellipsis at the right margin, codes in red.
    void _short_line(FontRole role, const Colour& colour, QStringView text, double x)
    {
        const Font& font = fonts[role];
        if (drawing && !_glyph_run(role, text, x, y + font.ascent, colour, right)) {
            auto shown = std::make_shared<Display>();
            make_display(text, *shown);
            page.pango_lines.push_back(
                {PangoLine::single, role, colour, x, y + font.ascent, right - x, 0, std::move(shown)});
        }
        y += font.height;
    }

    void _heading(size_t number, QStringView record, bool continued)
    {
        const Font& heading = fonts[HEADING];
        if (drawing) {
            // The name of a line without separators is the whole line: the heading shows its start, the
            // content below shows all of it.
            const HL7Parser parser;
            const QString name = parser.segment_name(record);
            QString label = QString::number(number) + u". "_s;
            if (name.size() > NAME_LIMIT) {
                label += QStringView(name).first(code_point_boundary(name, NAME_LIMIT));
                label += u'…';
            } else {
                label += name;
            }
            if (continued)
                label += u" (continued)"_s;
            else if (const QString description = parser.segment_description(record); !description.isEmpty())
                label += u" — "_s + description;
            _short_line(HEADING, ACCENT_COLOUR, label, left);
            y -= heading.height;
        }
        y += heading.height + HEADING_GAP;
    }
};

// A long report is drawn in parts side by side, each on a PDF surface of its own (cairo's writing of the
// pages is most of the work), and the parts' pages are then put together in order. The pages are handed out
// CHUNK at a time to the part that comes for them, so that the parts go through the report together and
// finish together however fast each runs (one starts before another, a processor is shared).
constexpr int CHUNK = 8;
constexpr int MAX_PARTS = 4;
constexpr int PAGES_PER_PART = 64; // at least, before a report is drawn in parts
// Putting the parts together costs time and memory by the page (qpdf holds every page's objects, some 14 KB
// of them a page), drawing them by the character: a report of short segments, whose pages carry few
// characters each, is drawn faster in one part, and in a fraction of the memory.
constexpr qint64 CHARACTERS_PER_PART_PAGE = 512; // on average, at least, before a report is drawn in parts
// What the merge module and the libraries it brings take of the address space when they are mapped, at most.
constexpr size_t MERGE_MODULE_SPACE = size_t(32) << 20;

// The chunks of pages not yet handed to a part, from the first on.
struct Chunks
{
    std::atomic<int> next{0};
};

// Takes the chunks of pages for one part as its layout comes to them: every chunk up to the one last taken
// has been handed out, so the next one to be had is never behind the layout.
struct ChunkTaker
{
    Chunks& chunks;
    int taken = -1; // the chunk last taken

    bool operator()(int page)
    {
        const int chunk = (page - 1) / CHUNK;
        if (chunk > taken)
            taken = chunks.next++;
        return chunk == taken;
    }
};

// One part of the report on a PDF surface of its own that writes to `output`: the chunks of pages it takes
// from `chunks` as its layout comes to them, the next one each time it has drawn one.
class ReportPart
{
public:
    ReportPart(const ReportLines& records, const QStringList& info_lines, const Fonts& measures,
               const WrappedLines& lines, Chunks& chunks, Output& output)
        : output(output)
        , taker{chunks}
        , surface(cairo_pdf_surface_create_for_stream(write_bytes, &output, PAGE_WIDTH, PAGE_HEIGHT))
        , cr(cairo_create(surface.get()))
        , painter(cr.get(), measures)
        , layout(records, info_lines, measures, lines, painter.context(), &painter,
                 [this](int page) {
                     if (!taker(page))
                         return false;
                     pages.push_back(page);
                     return true;
                 })
    {
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, REPORT_TITLE.toUtf8().constData());
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "Tolvane");
    }

    // The pages it draws, in order.
    const std::vector<int>& drawn_pages() const { return pages; }

    // Draws the pages and finishes the surface; its status.
    cairo_status_t draw(int total)
    {
        try {
            layout.run(total);
        } catch (const SurfaceFailure& failure) {
            return failure.status;
        }
        cr.reset();
        cairo_surface_finish(surface.get());
        output.flush();
        return cairo_surface_status(surface.get());
    }

private:
    Output& output;
    ChunkTaker taker;
    std::vector<int> pages;
    std::unique_ptr<cairo_surface_t, CairoDeleter> surface;
    std::unique_ptr<cairo_t, CairoDeleter> cr;
    ReportPainter painter;
    ReportLayout layout;
};

// A report the document of pdf_text_document.h cannot show as cairo would: a face that is not TrueType, an
// unknown glyph, a face made bold or slanted by the drawing.
struct NotForTextDocument
{
};

PdfColour pdf_colour(const Colour& colour)
{
    return {colour.r, colour.g, colour.b};
}

// The number of a Pango font's face in `faces`; throws NotForTextDocument when it cannot be embedded as it is.
int face_number(PangoFont* font, PdfFaces& faces, double& size)
{
    if (!font || !PANGO_IS_FC_FONT(font) || !PANGO_IS_CAIRO_FONT(font))
        throw NotForTextDocument{};
    FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
    FcChar8* file = nullptr;
    int index = 0;
    FcBool bold = FcFalse;
    FcMatrix* matrix = nullptr;
    if (!pattern || FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch
        || FcPatternGetInteger(pattern, FC_INDEX, 0, &index) != FcResultMatch
        || (FcPatternGetBool(pattern, FC_EMBOLDEN, 0, &bold) == FcResultMatch && bold)
        || (FcPatternGetMatrix(pattern, FC_MATRIX, 0, &matrix) == FcResultMatch
            && (matrix->xx != 1 || matrix->xy != 0 || matrix->yx != 0 || matrix->yy != 1)))
        throw NotForTextDocument{};
    cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
    cairo_matrix_t font_matrix;
    if (!scaled || cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS)
        throw NotForTextDocument{};
    cairo_scaled_font_get_font_matrix(scaled, &font_matrix);
    if (font_matrix.xy != 0 || font_matrix.yx != 0 || font_matrix.xx != font_matrix.yy || font_matrix.xx <= 0)
        throw NotForTextDocument{};
    size = font_matrix.xx;
    const int number = faces.add(reinterpret_cast<const char*>(file), unsigned(index));
    if (number < 0)
        throw NotForTextDocument{};
    return number;
}

// The report's faces in the text document, with their sizes, found before the pages are drawn.
struct DocumentFaces
{
    int number[FONT_ROLES];
    double size[FONT_ROLES];

    DocumentFaces(const Fonts& fonts, PdfFaces& faces)
    {
        for (int role = 0; role < FONT_ROLES; ++role)
            number[role] = face_number(fonts[role].font, faces, size[role]);
    }
};

// Draws finished pages as the text document's pages: the runs of glyphs as they are, the lines that need
// Pango laid out again here and shown glyph by glyph with the text each run stands for.
class DocumentPainter : public PagePainter
{
public:
    DocumentPainter(cairo_t* cr, const Fonts& faces, const DocumentFaces& numbers, PdfFaces& document_faces,
                    PdfTextDocument& document)
        : pango_lines(cr, faces)
        , numbers(numbers)
        , document_faces(document_faces)
        , document(document)
        , content(document_faces, PAGE_HEIGHT)
    {
    }

    PangoContext* context() const { return pango_lines.context(); }

    void draw(const Page& page) override
    {
        number = page.number;
        if (page.rule_y >= 0)
            content.rule(MARGIN, PAGE_WIDTH - MARGIN, page.rule_y, 0.75, pdf_colour(RULE_COLOUR));
        for (const PangoLine& line : page.pango_lines)
            _draw(line);
        for (const GlyphRun& run : page.runs)
            _show(numbers.number[run.font], numbers.size[run.font], pdf_colour(*run.colour), run.glyphs);
        if (!page.hyphens.empty()) {
            // The hyphens copy as nothing, as Pango's own do.
            content.begin_text({});
            _show(numbers.number[CONTENT], numbers.size[CONTENT], pdf_colour(TEXT_COLOUR), page.hyphens);
            content.end_text();
        }
    }

    void show_page() override { document.add_page(number, content.finish()); }

private:
    PangoLines pango_lines;
    const DocumentFaces& numbers;
    PdfFaces& document_faces;
    PdfTextDocument& document;
    PdfPageContent content;
    int number = 0;
    std::vector<PdfGlyph> shown;
    std::vector<PdfGlyph> placed; // a run's glyphs, in their order
    std::vector<std::pair<PangoFont*, std::pair<int, double>>> fonts; // the Pango fonts met, with face and size

    template <typename Glyph>
    void _show(int face, double size, const PdfColour& colour, const std::vector<Glyph>& glyphs)
    {
        shown.clear();
        for (const Glyph& glyph : glyphs)
            shown.push_back({unsigned(glyph.index), glyph.x, glyph.y});
        content.glyphs(face, size, colour, shown.data(), shown.size());
    }

    std::pair<int, double> _face_of(PangoFont* font)
    {
        for (const auto& [met, face] : fonts) {
            if (met == font)
                return face;
        }
        double size = 0;
        const int face = face_number(font, document_faces, size);
        fonts.push_back({font, {face, size}});
        return {face, size};
    }

    void _draw(const PangoLine& line)
    {
        double x = 0;
        PangoLayoutLine* laid_out = pango_lines.lay_out(line, x);
        const char* text = pango_lines.text();
        int pen = 0; // in Pango units
        for (GSList* each = laid_out->runs; each; each = each->next) {
            PangoGlyphItem* item = static_cast<PangoGlyphItem*>(each->data);
            const PangoGlyphString* glyphs = item->glyphs;
            const auto [face, size] = _face_of(item->item->analysis.font);
            PdfColour colour = pdf_colour(line.colour);
            for (GSList* attribute = item->item->analysis.extra_attrs; attribute; attribute = attribute->next) {
                const PangoAttribute* given = static_cast<PangoAttribute*>(attribute->data);
                if (given->klass->type == PANGO_ATTR_FOREGROUND) {
                    const PangoColor& c = reinterpret_cast<const PangoAttrColor*>(given)->color;
                    colour = {c.red / 65535.0, c.green / 65535.0, c.blue / 65535.0};
                }
            }
            placed.clear();
            for (int g = 0; g < glyphs->num_glyphs; ++g) {
                const PangoGlyphInfo& info = glyphs->glyphs[g];
                if (info.glyph != PANGO_GLYPH_EMPTY && (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG))
                    throw NotForTextDocument{};
                placed.push_back({unsigned(info.glyph), x + (pen + info.geometry.x_offset) / double(PANGO_SCALE),
                                  line.baseline + info.geometry.y_offset / double(PANGO_SCALE)});
                pen += info.geometry.width;
            }
            // Cluster by cluster from left to right (the glyphs' order): a glyph that stands for one character
            // that the Unicode map gives it is shown as it is, any other cluster with the text it stands for.
            shown.clear();
            const bool right_to_left = item->item->analysis.level % 2 != 0;
            PangoGlyphItemIter cluster;
            for (bool more = right_to_left ? pango_glyph_item_iter_init_end(&cluster, item, text)
                                           : pango_glyph_item_iter_init_start(&cluster, item, text);
                 more; more = right_to_left ? pango_glyph_item_iter_prev_cluster(&cluster)
                                            : pango_glyph_item_iter_next_cluster(&cluster)) {
                const int first = std::min(cluster.start_glyph, cluster.end_glyph) + (right_to_left ? 1 : 0);
                const int end = std::max(cluster.start_glyph, cluster.end_glyph) + (right_to_left ? 1 : 0);
                const char* const from = text + cluster.start_index;
                const bool plain = end - first == 1 && cluster.end_char - cluster.start_char == 1
                    && placed[size_t(first)].index != PANGO_GLYPH_EMPTY
                    && document_faces.character(face, placed[size_t(first)].index) == g_utf8_get_char(from);
                if (plain) {
                    shown.push_back(placed[size_t(first)]);
                    continue;
                }
                content.glyphs(face, size, colour, shown.data(), shown.size());
                shown.clear();
                for (int g = first; g < end; ++g) {
                    if (placed[size_t(g)].index != PANGO_GLYPH_EMPTY)
                        shown.push_back(placed[size_t(g)]);
                }
                content.begin_text(std::string_view(from, size_t(cluster.end_index - cluster.start_index)));
                content.glyphs(face, size, colour, shown.data(), shown.size());
                content.end_text();
                shown.clear();
            }
            content.glyphs(face, size, colour, shown.data(), shown.size());
        }
    }
};

// One drawing thread's share of the text document: the chunks of pages it takes as its layout comes to them.
class DocumentPart
{
public:
    DocumentPart(const ReportLines& records, const QStringList& info_lines, const Fonts& measures,
                 const WrappedLines& lines, Chunks& chunks, const DocumentFaces& numbers, PdfFaces& faces,
                 PdfTextDocument& document, std::atomic<bool>& stopped)
        : cr(cairo_create(surface.get()))
        , painter(cr.get(), measures, numbers, faces, document)
        , taker{chunks}
        , layout(records, info_lines, measures, lines, painter.context(), &painter, [this, &stopped](int page) {
            if (stopped)
                throw NotForTextDocument{};
            return taker(page);
        })
    {
    }

    void draw(int total) { layout.run(total); }

private:
    std::unique_ptr<cairo_surface_t, CairoDeleter> surface{
        cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr)};
    std::unique_ptr<cairo_t, CairoDeleter> cr;
    DocumentPainter painter;
    ChunkTaker taker;
    ReportLayout layout;
};

// The report as the text document, its pages drawn side by side by up to `threads` threads, with `written`
// called once it is all in the file; false, with the output's file to be written again, when the document
// cannot show it.
bool write_text_document(const ReportLines& records, const QStringList& info_lines, const Fonts& measures,
                         const WrappedLines& lines, int total, int threads, Output& output,
                         const std::function<void()>& written)
{
    PdfFaces faces;
    std::optional<DocumentFaces> numbers;
    try {
        numbers.emplace(measures, faces);
    } catch (const NotForTextDocument&) {
        return false;
    }
    PdfTextDocument document(total, PAGE_WIDTH, PAGE_HEIGHT, [&output](const char* data, size_t size) {
        if (output.error != 0)
            return;
        output.buffer.append(data, size);
        output.flush();
    });
    const size_t drawers = size_t(std::clamp(std::min(threads, (total + CHUNK - 1) / CHUNK), 1, MAX_PARTS));
    std::vector<std::unique_ptr<DocumentPart>> made(drawers);
    Chunks chunks;
    std::atomic<bool> stopped{false};
    std::mutex making; // Pango's set-up of one gains nothing beside another's
    run_each(drawers, [&](size_t part) {
        try {
            {
                const std::lock_guard lock(making);
                made[part] = std::make_unique<DocumentPart>(records, info_lines, measures, lines, chunks, *numbers,
                                                            faces, document, stopped);
            }
            made[part]->draw(total);
        } catch (const NotForTextDocument&) {
            stopped = true;
        }
    });
    if (stopped)
        return false;
    document.finish(faces, REPORT_TITLE.toStdString(), "Tolvane");
    if (output.error == 0 && written)
        written();
    return true;
}

// A part's file: in the temporary folder, without a name where the file system allows, so that nothing is
// left of it whatever ends the process; closed when the part is let go of. Read back through a mapping, which
// costs no memory of the process's own.
struct PartFile
{
    Output output;

    PartFile()
    {
        const QByteArray folder = QFile::encodeName(QDir::tempPath());
#ifdef O_TMPFILE
        output.fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
        if (output.fd < 0) {
            QByteArray name = folder + "/tolvane-report-XXXXXX";
            output.fd = ::mkostemp(name.data(), O_CLOEXEC);
            if (output.fd >= 0)
                ::unlink(name.constData());
        }
        if (output.fd < 0)
            throw ConversionError(u"Cannot write the PDF report: no temporary file could be created in %1: %2"_s.arg(
                QDir::toNativeSeparators(QDir::tempPath()), QString::fromLocal8Bit(std::strerror(errno))));
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile()
    {
        if (mapped != MAP_FAILED)
            ::munmap(mapped, mapped_size);
        ::close(output.fd);
    }

    struct View
    {
        const char* data;
        size_t size;
    };

    // The file's bytes, mapped: read where they lie (the system's cache of the file), not copied.
    View view()
    {
        const off_t size = ::lseek(output.fd, 0, SEEK_END);
        if (size <= 0)
            throw std::runtime_error(size < 0 ? std::strerror(errno) : "a part is empty");
        mapped_size = size_t(size);
        mapped = ::mmap(nullptr, mapped_size, PROT_READ, MAP_PRIVATE, output.fd, 0);
        if (mapped == MAP_FAILED) {
            if (errno == ENOMEM)
                throw std::bad_alloc();
            throw std::runtime_error(std::strerror(errno));
        }
        return {static_cast<const char*>(mapped), mapped_size};
    }

private:
    void* mapped = MAP_FAILED;
    size_t mapped_size = 0;
};

// Whether `size` bytes of address space can still be had (a limit on it, ulimit -v, may leave less).
bool address_space_left(size_t size)
{
    void* reserved = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED)
        return errno != ENOMEM;
    ::munmap(reserved, size);
    return true;
}

} // namespace

ReportLines::ReportLines(QString message)
    : text(std::move(message))
{
    const QStringView all(text);
    // As many places as line ends at most, so that the places are had in one piece.
    const size_t most = size_t(all.count(u'\n')) + 1;
    if (all.size() <= qsizetype(std::numeric_limits<quint32>::max())) {
        narrow.reserve(most);
        for_each_segment_line(all, LineEnds::lf_and_crlf, [&](qsizetype start, qsizetype end) {
            narrow.push_back({quint32(start), quint32(end - start)});
        });
    } else {
        wide.reserve(most);
        for_each_segment_line(all, LineEnds::lf_and_crlf,
                              [&](qsizetype start, qsizetype end) { wide.push_back({start, end - start}); });
    }
}

void ReportLines::clear()
{
    QString().swap(text);
    std::vector<Narrow>().swap(narrow);
    std::vector<Wide>().swap(wide);
}

struct PdfReportFaces::Measured
{
    Measuring measuring;
};

PdfReportFaces::PdfReportFaces()
    : measured(std::make_unique<Measured>())
{
}

PdfReportFaces::~PdfReportFaces() = default;

void write_pdf_report(ReportLines records, const std::optional<QString>& message_type,
                      const std::optional<QString>& version, const QString& path, const QString& target,
                      std::unique_ptr<PdfReportFaces> faces, const std::function<void()>& written)
{
    const QString shown_target = QDir::toNativeSeparators(target);
    Output output;
    output.fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (output.fd < 0)
        throw ConversionError(u"Cannot write %1: %2"_s.arg(shown_target, QString::fromLocal8Bit(std::strerror(errno))));
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{output.fd};

    const auto failure = [&](cairo_status_t status) {
        if (output.error != 0)
            return ConversionError(u"Cannot write %1: %2"_s.arg(shown_target,
                                                                 QString::fromLocal8Bit(std::strerror(output.error))));
        if (status == CAIRO_STATUS_NO_MEMORY)
            return ConversionError(u"Cannot write the PDF report %1: not enough memory to lay it out"_s.arg(
                shown_target));
        return ConversionError(u"Cannot write the PDF report %1: %2"_s.arg(
            shown_target, QString::fromUtf8(cairo_status_to_string(status))));
    };

    // A library's failure: the write's, when one failed; otherwise what the library says.
    const auto library_failure = [&](const std::exception& error) {
        if (output.error != 0)
            return failure(CAIRO_STATUS_WRITE_ERROR);
        return ConversionError(
            u"Cannot write the PDF report %1: %2"_s.arg(shown_target, QString::fromUtf8(error.what())));
    };

    const QStringList info_lines = {
        u"Message type: %1"_s.arg(message_type ? *message_type : NOT_GIVEN),
        u"Version: %1"_s.arg(version ? *version : NOT_GIVEN),
        u"Segments: %1"_s.arg(records.size()),
    };
    const int threads = std::clamp(available_processors(), 1, MAX_PARTS);
    // The lines of the contents that are not fixed-pitch, then the pages, counted on a surface that draws
    // nothing; then the pages drawn, in parts side by side when there are many.
    if (!faces)
        faces = std::make_unique<PdfReportFaces>();
    Measuring& measuring = faces->measured->measuring;
    WrappedLines lines = count_lines(records, threads, measuring);
    const int total = ReportLayout(records, info_lines, measuring.fonts, lines,
                                   measuring.pango.context.get(), nullptr, {})
                          .run(0);
    try {
        if (write_text_document(records, info_lines, measuring.fonts, lines, total, threads, output, written)) {
            if (output.error != 0)
                throw failure(CAIRO_STATUS_WRITE_ERROR);
            return;
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const ConversionError&) {
        throw;
    } catch (const std::runtime_error& error) {
        throw library_failure(error);
    }
    // Drawn by cairo instead, from the start of the file.
    if (output.error != 0)
        throw failure(CAIRO_STATUS_WRITE_ERROR);
    output.buffer.clear();
    if (::ftruncate(output.fd, 0) != 0 || ::lseek(output.fd, 0, SEEK_SET) != 0)
        throw ConversionError(u"Cannot write %1: %2"_s.arg(shown_target, QString::fromLocal8Bit(std::strerror(errno))));
    qint64 characters = 0;
    for (size_t i = 0; i < records.size(); ++i)
        characters += records.at(i).size();
    const bool dense = characters >= CHARACTERS_PER_PART_PAGE * total;
    const int parts = dense ? std::clamp(std::min(threads, total / PAGES_PER_PART), 1, MAX_PARTS) : 1;
    Chunks chunks;
    if (parts == 1) {
        ReportPart part(records, info_lines, measuring.fonts, lines, chunks, output);
        if (const cairo_status_t status = part.draw(total); status != CAIRO_STATUS_SUCCESS || output.error != 0)
            throw failure(status);
        if (written)
            written();
        return;
    }

    std::vector<std::unique_ptr<PartFile>> drawn;
    for (int part = 0; part < parts; ++part)
        drawn.push_back(std::make_unique<PartFile>());
    std::vector<std::unique_ptr<ReportPart>> made(static_cast<size_t>(parts));
    // Each part is made on the thread that draws it, one at a time (Pango's set-up of one gains nothing beside
    // another's), and starts drawing as soon as it is made.
    std::mutex making;
    // qpdf, which puts the parts together, is loaded while they are drawn, and once more after them when that
    // failed (the drawing may have taken the memory it needed).
    MergePdfParts merge = nullptr;
    std::exception_ptr merge_failure;
    const auto load_merge = [&] {
        try {
            merge = reinterpret_cast<MergePdfParts>(module_function(
                PDF_MERGE_MODULE_FILE, PDF_MERGE_ENTRY, u"Cannot write the PDF report %1"_s.arg(shown_target)));
            merge_failure = nullptr;
        } catch (...) {
            merge_failure = std::current_exception();
        }
    };
    std::vector<cairo_status_t> statuses(static_cast<size_t>(parts), CAIRO_STATUS_SUCCESS);
    // The module is loaded once the parts are made, as mapping it would hold their making up.
    std::latch all_made(parts);
    run_each(made.size() + 1, [&](size_t part) {
        if (part == made.size()) {
            all_made.wait();
            load_merge();
        } else {
            {
                const std::lock_guard lock(making);
                struct Made
                {
                    std::latch& all_made;
                    ~Made() { all_made.count_down(); }
                } counted{all_made};
                made[part] = std::make_unique<ReportPart>(records, info_lines, measuring.fonts, lines, chunks,
                                                          drawn[part]->output);
            }
            statuses[part] = made[part]->draw(total);
        }
    });
    // Where each page of the report lies: which part, which of its pages.
    std::vector<std::pair<size_t, size_t>> where(static_cast<size_t>(total), {made.size(), 0});
    for (size_t part = 0; part < made.size(); ++part) {
        const std::vector<int>& pages = made[part]->drawn_pages();
        for (size_t index = 0; index < pages.size(); ++index)
            where[size_t(pages[index] - 1)] = {part, index};
    }
    made.clear();
    // Putting the parts together needs memory in proportion to the pages: what the drawing needed goes first.
    records.clear();
    WrappedLines().swap(lines);
    for (size_t part = 0; part < statuses.size(); ++part) {
        if (const int error = drawn[part]->output.error; error != 0)
            throw ConversionError(u"Cannot write the PDF report %1: its part cannot be written to the temporary "
                                  "folder %2: %3"_s.arg(shown_target, QDir::toNativeSeparators(QDir::tempPath()),
                                                       QString::fromLocal8Bit(std::strerror(error))));
        if (statuses[part] != CAIRO_STATUS_SUCCESS)
            throw failure(statuses[part]);
    }
    if (!merge)
        load_merge();
    if (merge_failure) {
        // A module that cannot be mapped for want of address space is memory that ran out.
        if (!address_space_left(MERGE_MODULE_SPACE))
            throw std::bad_alloc();
        std::rethrow_exception(merge_failure);
    }
    try {
        PdfMergeJob job;
        for (const std::unique_ptr<PartFile>& part : drawn) {
            const PartFile::View view = part->view();
            job.parts.push_back({view.data, view.size});
        }
        job.pages = std::move(where);
        job.write = [&output](const unsigned char* data, size_t length) {
            if (output.error != 0)
                return;
            output.buffer.append(reinterpret_cast<const char*>(data), length);
            if (output.buffer.size() >= (1 << 16))
                output.flush();
        };
        job.written = [&] {
            if (output.flush() && written)
                written();
        };
        merge(job);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        throw library_failure(error);
    }
    if (output.error != 0)
        throw failure(CAIRO_STATUS_WRITE_ERROR);
    if (written)
        written();
}
