// The CSV import on any file, and the CSV export of any message read back by the import.
#include "import_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return import_target::run(import_target::Format::csv, data, size);
}
