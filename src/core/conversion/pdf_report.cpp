#include "core/conversion/pdf_report.h"

#include "core/conversion/conversion_error.h"
#include "core/message/code_points.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString REPORT_TITLE = u"HL7 Message Report"_s;
const QString NOT_GIVEN = u"not given"_s;

constexpr int RESOLUTION = 1200; // dots per inch of the PDF's coordinates; 72 points to the inch
constexpr double PAGE_WIDTH = 612;
constexpr double PAGE_HEIGHT = 792;
constexpr double MARGIN = 54;
constexpr double FOOTER_FROM_BOTTOM = 30;
constexpr double CONTENT_INDENT = 10;
constexpr double SEGMENT_GAP = 7;
constexpr double HEADING_GAP = 1.5;
constexpr qsizetype NAME_LIMIT = 40;

const QColor TEXT_COLOUR(0x2D, 0x34, 0x36);
const QColor ACCENT_COLOUR(0x6C, 0x5C, 0xE7);
const QColor MUTED_COLOUR(0x63, 0x6E, 0x72);
const QColor CODE_COLOUR(0xE7, 0x4C, 0x3C);
const QColor RULE_COLOUR(0xB2, 0xBE, 0xC3);

QFont report_font(bool monospaced, double points, bool bold)
{
    QFont font;
    if (monospaced) {
        font.setFamilies({u"DejaVu Sans Mono"_s, u"Consolas"_s, u"Liberation Mono"_s, u"Courier New"_s});
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
    } else {
        font.setFamilies({u"DejaVu Sans"_s, u"Segoe UI"_s, u"Arial"_s});
        font.setStyleHint(QFont::SansSerif);
    }
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setKerning(false);
    // Glyph positions are computed here from the advances, so the text must not be shaped differently.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

// How a character is shown in one font: as a glyph of the font's own face (drawn as a glyph run, with
// advances on a grid of whole device units, which keeps the PDF's text operators short), as text that Qt
// shapes with its fallback fonts (a character of another face, or one carrying combining marks), or by its
// code because no font can draw it or it would not be seen (controls, format characters, unassigned and
// private code points).
enum class Kind : quint8
{
    Unknown,
    Glyph,
    Text,
    Mark,
    Code,
};

struct GlyphInfo
{
    Kind kind = Kind::Unknown;
    quint32 index = 0;
    double advance = 0;
};

QString code_of(char32_t c)
{
    const auto hex = [c](int digits) { return QString::number(uint(c), 16).toUpper().rightJustified(digits, u'0'); };
    if (c < 0x100)
        return u"\\x"_s + hex(2);
    if (c < 0x10000)
        return u"\\u"_s + hex(4);
    return u"\\U"_s + hex(8);
}

class Glyphs
{
public:
    // `font` is bound to the PDF writer, so its metrics and glyphs are those of the page.
    Glyphs(const QFont& font, const QPaintDevice* device)
        : font(font)
        , metrics(font, device)
        , raw(QRawFont::fromFont(font))
        , bmp(0x10000)
    {
        const GlyphInfo& zero = info(u'0');
        cell = zero.kind == Kind::Glyph ? zero.advance : std::round(metrics.horizontalAdvance(u'0'));
    }

    const GlyphInfo& info(char32_t c)
    {
        if (c >= 0x10000) {
            // Qt's PDF text layer maps glyphs back to BMP characters only: an astral character drawn as
            // itself would be lost to copying and searching, so it is shown by its code.
            static const GlyphInfo astral{Kind::Code, 0, 0};
            return astral;
        }
        GlyphInfo& known = bmp[c];
        if (known.kind == Kind::Unknown)
            known = _classify(c);
        return known;
    }

    double advance(QStringView text) const { return metrics.horizontalAdvance(text.toString()); }

    QFont font;
    QFontMetricsF metrics;
    QRawFont raw;
    double cell = 0;

private:
    std::vector<GlyphInfo> bmp;

    GlyphInfo _classify(char32_t c) const
    {
        const GlyphInfo code{Kind::Code, 0, 0};
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return code;
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return code;
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            return metrics.inFontUcs4(c) ? GlyphInfo{Kind::Mark, 0, 0} : code;
        default:
            break;
        }
        if (QChar::isNonCharacter(c))
            return code;
        if (raw.isValid() && raw.supportsCharacter(c)) {
            const QChar ch{char16_t(c)}; // c is in the BMP here
            quint32 index = 0;
            int count = 1;
            QPointF advance;
            if (raw.glyphIndexesForChars(&ch, 1, &index, &count) && count == 1 && index != 0
                && raw.advancesForGlyphIndexes(&index, &advance, 1)) {
                // Whole device units (1/1200 inch): no visible difference, much shorter PDF operators.
                double width = std::round(advance.x());
                if (cell > 0 && std::abs(width - cell) <= 1)
                    width = cell;
                return {Kind::Glyph, index, width};
            }
        }
        if (!metrics.inFontUcs4(c))
            return code;
        return {Kind::Text, 0, metrics.horizontalAdvance(QChar(char16_t(c)))};
    }
};

// One character as laid out: its place in the display text, its advance and how it is drawn.
struct Unit
{
    qsizetype start = 0;
    quint32 length = 0;
    float width = 0; // whole device units but for text that Qt shapes
    Kind kind = Kind::Glyph;
};

void add_unit(std::vector<Unit>& units, qsizetype start, qsizetype length, double width, Kind kind)
{
    units.push_back({start, quint32(length), float(width), kind});
}

struct Line
{
    size_t begin = 0;
    size_t end = 0;
};

// The display text of `text` (codes in place of what cannot be drawn) and its units.
void shape_text(QStringView text, Glyphs& glyphs, std::u16string& display, std::vector<Unit>& units)
{
    display.clear();
    units.clear();
    display.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size;) {
        char32_t c = text[i].unicode();
        qsizetype length = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < size && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(char16_t(c), text[i + 1].unicode());
            length = 2;
        }
        const QStringView piece = text.sliced(i, length);
        const GlyphInfo& info = glyphs.info(c);
        const qsizetype start = qsizetype(display.size());
        switch (info.kind) {
        case Kind::Glyph:
            add_unit(units, start, length, info.advance, Kind::Glyph);
            display.push_back(text[i].unicode());
            break;
        case Kind::Mark:
            if (!units.empty() && units.back().kind != Kind::Code) {
                // The mark and its base are shaped together, as text.
                Unit& base = units.back();
                display.append(piece.utf16(), size_t(length));
                base.length += length;
                base.kind = Kind::Text;
                base.width = glyphs.advance(QStringView(display).sliced(base.start, base.length));
                break;
            }
            add_unit(units, start, length, glyphs.advance(piece), Kind::Text);
            display.append(piece.utf16(), size_t(length));
            break;
        case Kind::Text:
            add_unit(units, start, length, info.advance, Kind::Text);
            display.append(piece.utf16(), size_t(length));
            break;
        case Kind::Unknown:
        case Kind::Code: {
            const QString code = code_of(c);
            double width = 0;
            for (QChar ch : code)
                width += glyphs.info(ch.unicode()).advance;
            add_unit(units, start, code.size(), width, Kind::Code);
            display.append(QStringView(code).utf16(), size_t(code.size()));
            break;
        }
        }
        i += length;
    }
}

// Breaks anywhere: an HL7 line may run for thousands of characters without a space.
void break_lines(const std::vector<Unit>& units, double width, std::vector<Line>& lines)
{
    lines.clear();
    size_t begin = 0;
    double x = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        if (i > begin && x + units[i].width > width) {
            lines.push_back({begin, i});
            begin = i;
            x = 0;
        }
        x += units[i].width;
    }
    if (begin < units.size())
        lines.push_back({begin, units.size()});
}

// Paints units as glyph runs of the font's own face, with text drawn by Qt where that face has no glyph.
class RunPainter
{
public:
    void paint(QPainter& painter, Glyphs& glyphs, const std::u16string& display, const std::vector<Unit>& units,
               Line line, double x, double baseline, const QColor& colour)
    {
        baseline = std::round(baseline);
        x = std::round(x);
        for (size_t i = line.begin; i < line.end; ++i) {
            const Unit& unit = units[i];
            const QStringView text = QStringView(display).sliced(unit.start, unit.length);
            if (unit.kind == Kind::Text || !_has_glyphs(glyphs, text)) {
                _flush(painter, glyphs);
                painter.setFont(glyphs.font);
                painter.setPen(unit.kind == Kind::Code ? CODE_COLOUR : colour);
                painter.drawText(QPointF(x, baseline), text.toString());
            } else {
                const QColor& wanted = unit.kind == Kind::Code ? CODE_COLOUR : colour;
                if (!indexes.isEmpty() && wanted != run_colour)
                    _flush(painter, glyphs);
                run_colour = wanted;
                double glyph_x = x;
                for (qsizetype k = unit.start; k < unit.start + unit.length; ++k) {
                    const GlyphInfo& info = glyphs.info(display[size_t(k)]);
                    indexes.append(info.index);
                    positions.append(QPointF(std::round(glyph_x), baseline));
                    glyph_x += info.advance;
                }
            }
            x += unit.width;
        }
        _flush(painter, glyphs);
    }

    // A line of characters that all have glyphs of the grid's width.
    void paint_plain(QPainter& painter, Glyphs& glyphs, QStringView text, double x, double baseline,
                     const QColor& colour)
    {
        baseline = std::round(baseline);
        x = std::round(x);
        indexes.reserve(text.size());
        positions.reserve(text.size());
        for (QChar c : text) {
            indexes.append(glyphs.info(c.unicode()).index);
            positions.append(QPointF(x, baseline));
            x += glyphs.cell;
        }
        run_colour = colour;
        _flush(painter, glyphs);
    }

private:
    QList<quint32> indexes;
    QList<QPointF> positions;
    QColor run_colour;

    // A code is drawn from the face's glyphs when it has them all (it has, unless no face was found).
    static bool _has_glyphs(Glyphs& glyphs, QStringView text)
    {
        for (QChar c : text) {
            if (glyphs.info(c.unicode()).kind != Kind::Glyph)
                return false;
        }
        return true;
    }

    void _flush(QPainter& painter, const Glyphs& glyphs)
    {
        if (indexes.isEmpty())
            return;
        QGlyphRun run;
        run.setRawFont(glyphs.raw);
        run.setGlyphIndexes(indexes);
        run.setPositions(positions);
        painter.setPen(run_colour);
        painter.drawGlyphRun(QPointF(0, 0), run);
        indexes.clear();
        positions.clear();
    }
};

// A short text (a name, a message type) with codes in place of what the font cannot draw.
QString shown_text(QStringView text, Glyphs& glyphs)
{
    std::u16string display;
    std::vector<Unit> units;
    shape_text(text, glyphs, display, units);
    return QStringView(display).toString();
}

// Lays the report out page by page. run() without a painter only counts the pages; with one it paints
// them, each page's footer naming the count found by the first run.
class ReportLayout
{
public:
    ReportLayout(const std::vector<SegmentRecord>& records, const std::optional<QString>& message_type,
                 const std::optional<QString>& version, QPdfWriter& writer)
        : records(records)
        , writer(writer)
        , scale(RESOLUTION / 72.0)
        , title_font(report_font(false, 16, true), &writer)
        , info_font(report_font(false, 10, false), &writer)
        , footer_font(report_font(false, 8, false), &writer)
        , title_metrics(title_font, &writer)
        , info_metrics(info_font, &writer)
        , footer_metrics(footer_font, &writer)
        , content(QFont(report_font(true, 8, false), &writer), &writer)
        , heading(QFont(report_font(false, 9, true), &writer), &writer)
        , info(info_font, &writer)
        , left(MARGIN * scale)
        , right((PAGE_WIDTH - MARGIN) * scale)
        , top(MARGIN * scale)
        , bottom((PAGE_HEIGHT - MARGIN) * scale)
    {
        info_lines = {
            u"Message type: %1"_s.arg(message_type ? shown_text(*message_type, info) : NOT_GIVEN),
            u"Version: %1"_s.arg(version ? shown_text(*version, info) : NOT_GIVEN),
            u"Segments: %1"_s.arg(records.size()),
        };
    }

    int run(QPainter* painter_to_use, int total_pages)
    {
        painter = painter_to_use;
        total = total_pages;
        page = 0;
        _start_page();

        _text_line(title_font, title_metrics, TEXT_COLOUR, REPORT_TITLE);
        y += 4 * scale;
        for (const QString& line : info_lines)
            _text_line(info_font, info_metrics, TEXT_COLOUR, line);
        y += 5 * scale;
        if (painter) {
            painter->setPen(QPen(RULE_COLOUR, 0.75 * scale));
            painter->drawLine(QPointF(left, y), QPointF(right, y));
        }
        y += 4 * scale;
        if (records.empty())
            _text_line(info_font, info_metrics, MUTED_COLOUR, u"The message has no segments."_s);

        const double line_height = content.metrics.lineSpacing();
        const double heading_height = heading.metrics.lineSpacing() + HEADING_GAP * scale;
        const double width = right - left - CONTENT_INDENT * scale;
        const qsizetype per_line = std::max<qsizetype>(1, qsizetype(std::floor(width / content.cell)));
        for (size_t i = 0; i < records.size(); ++i) {
            const SegmentRecord& record = records[i];
            // Content of plain glyphs of the grid's width, nearly all HL7 text, is broken by count; anything
            // else is laid out character by character.
            const bool plain = _is_plain(record.content);
            size_t line_count;
            if (plain) {
                line_count = size_t((record.content.size() + per_line - 1) / per_line);
            } else {
                shape_text(record.content, content, display, units);
                break_lines(units, width, lines);
                line_count = lines.size();
            }
            const double needed = heading_height + (line_count == 0 ? 0 : line_height);
            if (y + SEGMENT_GAP * scale + needed > bottom)
                _start_page();
            else
                y += SEGMENT_GAP * scale;
            _heading(i + 1, record, false);
            for (size_t k = 0; k < line_count; ++k) {
                if (y + line_height > bottom) {
                    _start_page();
                    _heading(i + 1, record, true);
                }
                const double x = left + CONTENT_INDENT * scale;
                const double baseline = y + content.metrics.ascent();
                if (painter && plain)
                    runs.paint_plain(*painter, content,
                                     QStringView(record.content).sliced(qsizetype(k) * per_line).first(
                                         std::min(per_line, record.content.size() - qsizetype(k) * per_line)),
                                     x, baseline, TEXT_COLOUR);
                else if (painter)
                    runs.paint(*painter, content, display, units, lines[k], x, baseline, TEXT_COLOUR);
                y += line_height;
            }
        }
        return page;
    }

private:
    const std::vector<SegmentRecord>& records;
    QPdfWriter& writer;
    const double scale;
    const QFont title_font;
    const QFont info_font;
    const QFont footer_font;
    const QFontMetricsF title_metrics;
    const QFontMetricsF info_metrics;
    const QFontMetricsF footer_metrics;
    Glyphs content;
    Glyphs heading;
    Glyphs info;
    const double left;
    const double right;
    const double top;
    const double bottom;
    QStringList info_lines;

    QPainter* painter = nullptr;
    int total = 0;
    int page = 0;
    double y = 0;
    RunPainter runs;
    // One segment's layout at a time, reused from segment to segment.
    std::u16string display;
    std::vector<Unit> units;
    std::vector<Line> lines;
    std::u16string short_display;
    std::vector<Unit> short_units;

    void _start_page()
    {
        ++page;
        y = top;
        if (!painter)
            return;
        if (page > 1 && !writer.newPage())
            throw ConversionError(u"Cannot start page %1 of the PDF report"_s.arg(page));
        const QString footer = u"Page %1 of %2"_s.arg(page).arg(total);
        painter->setFont(footer_font);
        painter->setPen(MUTED_COLOUR);
        const double x = (left + right - footer_metrics.horizontalAdvance(footer)) / 2;
        painter->drawText(QPointF(x, (PAGE_HEIGHT - FOOTER_FROM_BOTTOM) * scale), footer);
    }

    void _text_line(const QFont& font, const QFontMetricsF& metrics, const QColor& colour, const QString& text)
    {
        if (painter) {
            painter->setFont(font);
            painter->setPen(colour);
            painter->drawText(QPointF(left, y + metrics.ascent()),
                              metrics.elidedText(text, Qt::ElideRight, right - left));
        }
        y += metrics.lineSpacing();
    }

    // Paints a one-line text from x on, cut with an ellipsis where it would pass the right margin.
    void _short_text(Glyphs& glyphs, QStringView text, double x, double baseline, const QColor& colour)
    {
        shape_text(text, glyphs, short_display, short_units);
        double width = 0;
        for (const Unit& unit : short_units)
            width += unit.width;
        if (x + width > right) {
            const QString ellipsis = u"…"_s;
            const double ellipsis_width = glyphs.advance(ellipsis);
            size_t kept = short_units.size();
            while (kept > 0 && x + width + ellipsis_width > right)
                width -= short_units[--kept].width;
            short_units.resize(kept);
            short_display.resize(size_t(kept ? short_units[kept - 1].start + short_units[kept - 1].length : 0));
            add_unit(short_units, qsizetype(short_display.size()), ellipsis.size(), ellipsis_width, Kind::Text);
            short_display.append(QStringView(ellipsis).utf16(), size_t(ellipsis.size()));
            width += ellipsis_width;
        }
        runs.paint(*painter, glyphs, short_display, short_units, Line{0, short_units.size()}, x, baseline, colour);
    }

    bool _is_plain(QStringView text)
    {
        for (QChar c : text) {
            const GlyphInfo& info = content.info(c.unicode());
            if (info.kind != Kind::Glyph || info.advance != content.cell)
                return false;
        }
        return true;
    }

    void _heading(size_t number, const SegmentRecord& record, bool continued)
    {
        if (painter) {
            const double baseline = y + heading.metrics.ascent();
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
            // One run of one font: every run costs the PDF its own text object.
            _short_text(heading, label, left, baseline, ACCENT_COLOUR);
        }
        y += heading.metrics.lineSpacing() + HEADING_GAP * scale;
    }
};

} // namespace

void write_pdf_report(const std::vector<SegmentRecord>& records, const std::optional<QString>& message_type,
                      const std::optional<QString>& version, const QString& path, const QString& target)
{
    const QString shown_target = QDir::toNativeSeparators(target);
    // Fonts exist only within a QGuiApplication; without one Qt would abort rather than fail.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw ConversionError(u"Cannot write the PDF report %1: fonts are not available without a graphical "
                              "application"_s.arg(shown_target));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ConversionError(u"Cannot write %1: %2"_s.arg(shown_target, file.errorString()));
    {
        QPdfWriter writer(&file);
        writer.setResolution(RESOLUTION);
        writer.setTitle(REPORT_TITLE);
        writer.setCreator(u"Tolvane"_s);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(),
                                         QPageLayout::Point));
        ReportLayout layout(records, message_type, version, writer);
        const int pages = layout.run(nullptr, 0);
        QPainter painter;
        if (!painter.begin(&writer))
            throw ConversionError(u"Cannot write the PDF report %1: the PDF writer did not start"_s.arg(
                shown_target));
        // When the file itself failed (a full device), its error is the cause to name. QFile reports only
        // "Unknown error" for a failed buffered write, so the system's reason is taken from errno, which
        // the failed write set last.
        const auto device_error = [&](int code) {
            const QString cause = code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : file.errorString();
            return ConversionError(u"Cannot write %1: %2"_s.arg(shown_target, cause));
        };
        errno = 0;
        try {
            layout.run(&painter, pages);
        } catch (const ConversionError&) {
            const int code = errno;
            if (file.error() != QFileDevice::NoError)
                throw device_error(code);
            throw;
        }
        if (!painter.end()) {
            const int code = errno;
            if (file.error() != QFileDevice::NoError)
                throw device_error(code);
            throw ConversionError(u"Cannot write the PDF report %1: the PDF writer did not finish"_s.arg(
                shown_target));
        }
    }
    if (!file.flush() || file.error() != QFileDevice::NoError)
        throw ConversionError(u"Cannot write %1: %2"_s.arg(shown_target, file.errorString()));
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw ConversionError(u"Cannot write %1: %2"_s.arg(shown_target, file.errorString()));
}
