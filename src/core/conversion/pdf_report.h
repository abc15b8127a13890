#pragma once

#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The segment lines of a message as the report reads them (segment_lines()): the message's text and each
// line's place in it, eight bytes a line, so that a message of many short lines takes little more than its
// text. A line's name and description are found when its heading is drawn, as the parser finds them.
class ReportLines
{
public:
    explicit ReportLines(QString message);

    size_t size() const { return narrow.empty() ? wide.size() : narrow.size(); }
    QStringView at(size_t index) const
    {
        if (!narrow.empty())
            return QStringView(text).sliced(qsizetype(narrow[index].start), qsizetype(narrow[index].size));
        return QStringView(text).sliced(wide[index].start, wide[index].size);
    }
    // Lets go of the text and the places.
    void clear();

private:
    struct Narrow
    {
        quint32 start;
        quint32 size;
    };
    struct Wide
    {
        qsizetype start;
        qsizetype size;
    };
    QString text;
    std::vector<Narrow> narrow; // when the text is shorter than 4 Gi characters
    std::vector<Wide> wide;     // otherwise
};

class PdfReportFaces;

// The printable report of a message on US Letter pages: a title, the message type, version and segment
// count, then every segment in order with its number, name and description and its content in a monospaced
// font, wrapped anywhere to the page width, with "Page n of m" at the foot of each page. Characters that
// the fonts cannot draw, control characters among them, are shown by their code (\x0B) in red.
//
// Laid out with Pango, twice: once to count the pages and once to draw them, so that only one page's lines are
// held at a time. The pages are drawn side by side on a few threads, a few pages at a time each, and written as
// a document of our own (pdf_text_document.h) as they are finished, in order: each wrapped line one string of
// glyphs, the fonts embedded as subsets (cut by HarfBuzz) with Unicode maps, so the text can be copied and
// searched. A report that document cannot show (a face of other outlines than TrueType, a glyph no face has)
// is drawn again from the start with cairo's PDF surface, a long one in a few parts side by side, each on a
// surface of its own that streams its pages to a temporary file without a name in the temporary folder, which
// qpdf (the module of pdf_merge.h) puts together in order. Needs no QGuiApplication and runs on any thread.
// Writes the PDF to `path`; `target` is the name that error messages give. The lines are let go of once the
// pages are drawn, before the parts are put together.
// `faces` are made here when not given. `written`, when given, is called once the whole report is in the file,
// before what the drawing took is let go of (a process that ends there need not give it back). Throws
// ConversionError when the file cannot be written.
void write_pdf_report(ReportLines lines, const std::optional<QString>& message_type,
                      const std::optional<QString>& version, const QString& path, const QString& target,
                      std::unique_ptr<PdfReportFaces> faces = {}, const std::function<void()>& written = {});

// The report's faces, loaded and measured, with the system's font configuration: what a report needs before it
// sees its message, so that a caller may have them made on another thread while it reads the message. Used by
// one report, on one thread at a time.
class PdfReportFaces
{
public:
    PdfReportFaces();
    ~PdfReportFaces();
    PdfReportFaces(const PdfReportFaces&) = delete;
    PdfReportFaces& operator=(const PdfReportFaces&) = delete;

private:
    struct Measured;
    std::unique_ptr<Measured> measured;

    friend void write_pdf_report(ReportLines, const std::optional<QString>&, const std::optional<QString>&,
                                 const QString&, const QString&, std::unique_ptr<PdfReportFaces>,
                                 const std::function<void()>&);
};
