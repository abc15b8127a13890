// The workbook import on any file that starts like a zip archive, and, for any other input, the workbook
// export of the message read back by the import.
#include "import_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return import_target::run(import_target::Format::excel, data, size, false);
}
