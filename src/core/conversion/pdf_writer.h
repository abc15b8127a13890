#pragma once

#include <QString>

// The PDF report (pdf_report.h) of a message file, drawn by the separate program tolvane-pdf-writer beside
// this one. cairo, Pango, fontconfig and GLib end the process when memory runs out; in a process of its
// own that only ends the writer, which the program turns into the failure: memory that ran out throws
// std::bad_alloc, as everywhere else, and any other end of the writer a ConversionError naming it. The
// writer reads and parses `input_path` as hl7_to_pdf_file does and writes the report into `path`, which
// must exist (a pending save's temporary file); `target` is the name that error messages give. It is
// killed when the thread that started it ends. Runs on any thread.
class PdfWriter
{
public:
    // The writer program, looked for in the folder of the running executable.
    static constexpr const char* WRITER_PROGRAM = "tolvane-pdf-writer";

    static void write_report(const QString& input_path, const QString& path, const QString& target);

    // While kept, the calling thread has a writer started ahead for its next report, its faces already made,
    // started again as each report begins: for threads that write report after report (a batch's lanes).
    // Not kept, the one waiting is ended. Off by default.
    static void keep_one_ready(bool kept);
};
