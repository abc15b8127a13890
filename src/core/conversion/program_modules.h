#pragma once

#include <QString>
#include <QtGlobal>

// The parts of the programs that need large libraries only they use are modules beside the programs, loaded
// the first time one of their functions is called, so that no other command or start-up pays for mapping
// those libraries: tolvane-workbook (workbooks: libxlsxwriter, libzip), tolvane-pdf-merge (the parts of a long
// PDF report put together: qpdf; loaded by the PDF writer, the program of its own that draws the report,
// pdf_writer.h). A module is looked for beside the running program (a build), then in the installed
// module folder relative to it.

// The function `entry` of the module in the file `file`, its module loaded once per process and kept to its
// end. Throws ConversionError "<failure>: its module could not be loaded: <reason>" when it cannot be had.
QFunctionPointer module_function(const char* file, const char* entry, const QString& failure);
