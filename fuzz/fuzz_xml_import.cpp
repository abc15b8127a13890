// The XML import on any file, and the XML export of any message read back by the import.
#include "import_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return import_target::run(import_target::Format::xml, data, size);
}
