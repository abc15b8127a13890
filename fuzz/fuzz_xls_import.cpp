// The workbook import on any file taken as a legacy .xls workbook: FreeXL, which crashes on some crafted
// files, reads it in tolvane-xls-reader, so whatever the bytes, the import ends with a message or a
// sentence and the program itself never goes down.
#include "import_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const FileConverter converter;
    const QString path = dir.filePath(QStringLiteral("input.xls"));
    import_target::write_file(path, data, size);
    import_target::read_as_format(converter, import_target::Format::excel, path);
    return 0;
}
