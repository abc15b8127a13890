#include "core/conversion/pdf_report.h"

#include "core/conversion/conversion_error.h"
#include "core/message/code_points.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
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
// A long content that is not plain text is laid out in pieces of this many characters, so a segment that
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

    Coverage()
    {
        FcConfig* config = FcInitLoadConfigAndFonts();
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

// Printable ASCII only: every character a glyph of the monospaced face, one cell wide.
bool is_plain(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

// The glyphs of one font's own face for the characters it has, found once each: a line of such
// characters is drawn without shaping, as one run of glyphs with the text it stands for.
class GlyphCache
{
public:
    void load(PangoContext* context, const PangoFontDescription* description)
    {
        font = pango_context_load_font(context, description);
        if (font && PANGO_IS_CAIRO_FONT(font))
            scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
        if (scaled && cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS)
            scaled = nullptr;
    }

    ~GlyphCache()
    {
        if (font)
            g_object_unref(font);
    }

    // Index and advance of a BMP character's glyph, or false when the face has none.
    bool glyph(char16_t c, unsigned long& index, double& advance)
    {
        if (!scaled)
            return false;
        Entry& entry = entries[c];
        if (entry.state == 0) {
            entry.state = 2;
            std::string utf8;
            append_utf8_char(utf8, c);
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

    cairo_scaled_font_t* scaled = nullptr;

private:
    static void append_utf8_char(std::string& out, char16_t c)
    {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }

    struct Entry
    {
        quint8 state = 0; // 0 unknown, 1 has a glyph, 2 has none
        unsigned long index = 0;
        double advance = 0;
    };
    PangoFont* font = nullptr;
    std::vector<Entry> entries = std::vector<Entry>(0x10000);
};

struct Font
{
    PangoFontDescription* description = nullptr;
    double ascent = 0;
    double height = 0; // line spacing
    double cell = 0;   // advance of a digit: the cell of the monospaced face
    GlyphCache glyphs;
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

// Lays the report out page by page. run() without drawing only counts the pages; drawing, it paints them,
// each page's footer naming the count found by the first run.
class ReportLayout
{
public:
    ReportLayout(const std::vector<SegmentRecord>& records, const std::optional<QString>& message_type,
                 const std::optional<QString>& version, cairo_t* cr)
        : records(records)
        , cr(cr)
        , font_map(pango_cairo_font_map_new())
        , context(pango_font_map_create_context(font_map.get()))
        , layout(pango_layout_new(context.get()))
        , short_layout(pango_layout_new(context.get()))
    {
        PangoContext* context = this->context.get();
        pango_cairo_update_context(cr, context);
        // One unit of the PDF surface is a point: sizes in points at 72 units to the inch.
        pango_cairo_context_set_resolution(context, 72);
        // The layout's own font options: no hinting of metrics, so widths are the same at any scale.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        pango_layout_context_changed(layout.get());
        pango_layout_context_changed(short_layout.get());
        make_font(title, context, "DejaVu Sans, Segoe UI, Arial, Sans Bold 16");
        make_font(info, context, "DejaVu Sans, Segoe UI, Arial, Sans 10");
        make_font(footer, context, "DejaVu Sans, Segoe UI, Arial, Sans 8");
        make_font(heading, context, "DejaVu Sans, Segoe UI, Arial, Sans Bold 9");
        make_font(content, context, "DejaVu Sans Mono, Consolas, Liberation Mono, Monospace 8");

        info_lines = {
            u"Message type: %1"_s.arg(message_type ? *message_type : NOT_GIVEN),
            u"Version: %1"_s.arg(version ? *version : NOT_GIVEN),
            u"Segments: %1"_s.arg(records.size()),
        };
    }

    ~ReportLayout()
    {
        for (Font* font : {&title, &info, &footer, &heading, &content})
            pango_font_description_free(font->description);
    }

    int run(bool draw_pages, int total_pages)
    {
        drawing = draw_pages;
        total = total_pages;
        page = 0;
        _start_page();

        _short_line(title, TEXT_COLOUR, REPORT_TITLE, MARGIN);
        y += 4;
        for (const QString& line : info_lines)
            _short_line(info, TEXT_COLOUR, line, MARGIN);
        y += 5;
        if (drawing) {
            set_colour(cr, RULE_COLOUR);
            cairo_set_line_width(cr, 0.75);
            cairo_move_to(cr, left, y);
            cairo_line_to(cr, right, y);
            cairo_stroke(cr);
        }
        y += 4;
        if (records.empty())
            _short_line(info, MUTED_COLOUR, u"The message has no segments."_s, MARGIN);

        const double heading_height = heading.height + HEADING_GAP;
        const double width = right - left - CONTENT_INDENT;
        const qsizetype per_line = std::max<qsizetype>(1, qsizetype(std::floor(width / content.cell)));
        for (size_t i = 0; i < records.size(); ++i) {
            const SegmentRecord& record = records[i];
            const QStringView text = record.content;
            // Plain content, nearly all HL7 text, is broken by count; anything else by Pango, piece by piece.
            const bool plain = is_plain(text);
            const qsizetype first_lines = plain ? std::min<qsizetype>(1, text.size()) : _lines_of_first_piece(text, width);
            const double needed = heading_height + (first_lines == 0 ? 0 : content.height);
            if (y + SEGMENT_GAP + needed > bottom)
                _start_page();
            else
                y += SEGMENT_GAP;
            _heading(i + 1, record, false);
            if (plain) {
                for (qsizetype at = 0; at < text.size(); at += per_line) {
                    _before_line(i + 1, record);
                    const QStringView piece = text.sliced(at, std::min(per_line, text.size() - at));
                    if (drawing
                        && !_draw_glyphs(content, piece, left + CONTENT_INDENT, y + content.ascent, TEXT_COLOUR,
                                         right)) {
                        line_utf8 = piece.toLatin1();
                        pango_layout_set_font_description(layout.get(), content.description);
                        pango_layout_set_attributes(layout.get(), nullptr);
                        pango_layout_set_width(layout.get(), -1);
                        pango_layout_set_text(layout.get(), line_utf8.constData(), int(line_utf8.size()));
                        set_colour(cr, TEXT_COLOUR);
                        cairo_move_to(cr, left + CONTENT_INDENT, y + content.ascent);
                        pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(layout.get(), 0));
                    }
                    y += content.height;
                }
            } else {
                for (qsizetype at = 0; at < text.size();) {
                    qsizetype end = std::min(text.size(), at + PIECE);
                    // Not inside a surrogate pair, nor before a mark that belongs to the character before it.
                    while (end < text.size() && end > at + 1
                           && (text[end].isLowSurrogate() || QChar::isMark(text[end].unicode())))
                        --end;
                    _set_wrapped(text.sliced(at, end - at), width);
                    const int count = pango_layout_get_line_count(layout.get());
                    for (int k = 0; k < count; ++k) {
                        _before_line(i + 1, record);
                        if (drawing) {
                            cairo_move_to(cr, left + CONTENT_INDENT, y + content.ascent);
                            pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(layout.get(), k));
                        }
                        y += content.height;
                    }
                    at = end;
                }
            }
        }
        _finish_page();
        return page;
    }

private:
    const std::vector<SegmentRecord>& records;
    cairo_t* cr;
    // A font map of the report's own rather than the thread's default, which would live as long as the
    // thread: a batch worker's thread would keep its fonts' caches after the run.
    std::unique_ptr<PangoFontMap, CairoDeleter> font_map;
    std::unique_ptr<PangoContext, CairoDeleter> context;
    std::unique_ptr<PangoLayout, CairoDeleter> layout;       // the content, a wrapped piece at a time
    std::unique_ptr<PangoLayout, CairoDeleter> short_layout; // headings, titles and footers, between them
    Font title;
    Font info;
    Font footer;
    Font heading;
    Font content;
    QStringList info_lines;
    const double left = MARGIN;
    const double right = PAGE_WIDTH - MARGIN;
    const double top = MARGIN;
    const double bottom = PAGE_HEIGHT - MARGIN;

    bool drawing = false;
    int total = 0;
    int page = 0;
    double y = 0;
    Display display;
    QByteArray line_utf8;
    std::vector<cairo_glyph_t> run_glyphs;

    void make_font(Font& font, PangoContext* context, const char* text)
    {
        font.description = pango_font_description_from_string(text);
        PangoFontMetrics* metrics = pango_context_get_metrics(context, font.description, nullptr);
        font.ascent = pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE);
        font.height = pango_font_metrics_get_height(metrics) / double(PANGO_SCALE);
        if (font.height <= 0)
            font.height = (pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics))
                / double(PANGO_SCALE);
        font.cell = pango_font_metrics_get_approximate_digit_width(metrics) / double(PANGO_SCALE);
        pango_font_metrics_unref(metrics);
        font.glyphs.load(context, font.description);
    }

    // Draws text (a BMP text with no code to show) as one run of the font's own glyphs from x on, the
    // advances as the face gives them, in the page's batch; false, drawing nothing, when the face lacks one
    // of its characters or the run would pass `limit`.
    bool _draw_glyphs(Font& font, QStringView text, double x, double baseline, const Colour& colour,
                      double limit)
    {
        run_glyphs.clear();
        double pen = x;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (QChar::isSurrogate(u) || shown_by_code(u) || QChar::isMark(u))
                return false;
            unsigned long index;
            double advance;
            if (!font.glyphs.glyph(u, index, advance))
                return false;
            run_glyphs.push_back({index, pen, baseline});
            pen += advance;
        }
        if (pen > limit + 0.01)
            return false;
        if (run_glyphs.empty())
            return true;
        Batch* batch = nullptr;
        for (Batch& each : batches) {
            if (each.font == &font && each.colour == &colour)
                batch = &each;
        }
        if (!batch) {
            batches.push_back({&font, &colour, {}});
            batch = &batches.back();
        }
        batch->glyphs.insert(batch->glyphs.end(), run_glyphs.begin(), run_glyphs.end());
        return true;
    }

    // A page's glyph runs of one font and colour, drawn together when the page is done: cairo's cost is per
    // call, not per glyph, and each line still becomes one positioned run of the text object. The Unicode
    // map comes from the fonts' own character maps, so every character of these runs (all of them of the
    // face's own) copies as itself.
    struct Batch
    {
        Font* font;
        const Colour* colour;
        std::vector<cairo_glyph_t> glyphs;
    };
    std::vector<Batch> batches;

    void _flush_batches()
    {
        for (Batch& batch : batches) {
            cairo_set_scaled_font(cr, batch.font->glyphs.scaled);
            set_colour(cr, *batch.colour);
            cairo_show_glyphs(cr, batch.glyphs.data(), int(batch.glyphs.size()));
        }
        batches.clear();
    }

    // The content lines of a segment's first piece, to see whether its heading and first line fit.
    qsizetype _lines_of_first_piece(QStringView text, double width)
    {
        if (text.isEmpty())
            return 0;
        _set_wrapped(text.first(std::min(text.size(), PIECE)), width);
        return pango_layout_get_line_count(layout.get());
    }

    void _set_wrapped(QStringView text, double width)
    {
        make_display(text, display);
        pango_layout_set_font_description(layout.get(), content.description);
        pango_layout_set_width(layout.get(), int(width * PANGO_SCALE));
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_CHAR);
        pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_NONE);
        _set_text_with_codes(layout.get(), TEXT_COLOUR);
    }

    // The display text into the layout, the codes in red.
    void _set_text_with_codes(PangoLayout* target, const Colour& colour)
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

    void _before_line(size_t number, const SegmentRecord& record)
    {
        if (y + content.height > bottom) {
            _start_page();
            _heading(number, record, true);
        }
    }

    void _finish_page()
    {
        if (!drawing || page == 0)
            return;
        _flush_batches();
        const QByteArray text = u"Page %1 of %2"_s.arg(page).arg(total).toUtf8();
        pango_layout_set_font_description(short_layout.get(), footer.description);
        pango_layout_set_attributes(short_layout.get(), nullptr);
        pango_layout_set_width(short_layout.get(), -1);
        pango_layout_set_text(short_layout.get(), text.constData(), int(text.size()));
        PangoRectangle logical;
        pango_layout_get_extents(short_layout.get(), nullptr, &logical);
        set_colour(cr, MUTED_COLOUR);
        cairo_move_to(cr, (left + right - logical.width / double(PANGO_SCALE)) / 2, PAGE_HEIGHT - FOOTER_FROM_BOTTOM);
        pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(short_layout.get(), 0));
        cairo_show_page(cr);
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
            throw ConversionError(u"Cannot finish page %1 of the PDF report"_s.arg(page));
    }

    void _start_page()
    {
        _finish_page();
        ++page;
        y = top;
    }

    // One line of a proportional font from x on, cut with an ellipsis at the right margin, codes in red.
    void _short_line(Font& font, const Colour& colour, QStringView text, double x)
    {
        if (drawing && !_draw_glyphs(font, text, x, y + font.ascent, colour, right)) {
            make_display(text, display);
            pango_layout_set_font_description(short_layout.get(), font.description);
            pango_layout_set_width(short_layout.get(), int((right - x) * PANGO_SCALE));
            pango_layout_set_ellipsize(short_layout.get(), PANGO_ELLIPSIZE_END);
            _set_text_with_codes(short_layout.get(), colour);
            set_colour(cr, colour);
            cairo_move_to(cr, x, y + font.ascent);
            pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(short_layout.get(), 0));
            pango_layout_set_ellipsize(short_layout.get(), PANGO_ELLIPSIZE_NONE);
        }
        y += font.height;
    }

    void _heading(size_t number, const SegmentRecord& record, bool continued)
    {
        if (drawing) {
            // The name of a line without separators is the whole line: the heading shows its start, the
            // content below shows all of it.
            QStringView name = record.name;
            QString label = QString::number(number) + u". "_s;
            if (name.size() > NAME_LIMIT) {
                label += name.first(code_point_boundary(name, NAME_LIMIT));
                label += u'…';
            } else {
                label += name;
            }
            if (continued)
                label += u" (continued)"_s;
            else if (!record.description.isEmpty())
                label += u" — "_s + record.description;
            _short_line(heading, ACCENT_COLOUR, label, left);
            y -= heading.height;
        }
        y += heading.height + HEADING_GAP;
    }
};

} // namespace

void write_pdf_report(const std::vector<SegmentRecord>& records, const std::optional<QString>& message_type,
                      const std::optional<QString>& version, const QString& path, const QString& target)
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

    // The pages are counted first on a surface that writes nothing, then drawn on the PDF surface.
    int pages = 0;
    {
        std::unique_ptr<cairo_surface_t, CairoDeleter> counting(
            cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr));
        std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(counting.get()));
        ReportLayout layout(records, message_type, version, cr.get());
        pages = layout.run(false, 0);
    }
    std::unique_ptr<cairo_surface_t, CairoDeleter> surface(
        cairo_pdf_surface_create_for_stream(write_bytes, &output, PAGE_WIDTH, PAGE_HEIGHT));
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, REPORT_TITLE.toUtf8().constData());
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "Tolvane");
    {
        std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
        ReportLayout layout(records, message_type, version, cr.get());
        try {
            layout.run(true, pages);
        } catch (const ConversionError&) {
            throw failure(cairo_status(cr.get()));
        }
    }
    cairo_surface_finish(surface.get());
    output.flush();
    if (const cairo_status_t status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS
                                                                             || output.error != 0)
        throw failure(status);
}
