// The JSON import's two readings on any text: a message the fast reading gives, the complete reading gives too.
#include "core/conversion/conversion_error.h"
#include "core/conversion/imports.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QString> fast = json_fast_reading(bytes);
    if (!fast)
        return 0;
    try {
        if (json_complete_reading(bytes) == *fast)
            return 0;
    } catch (const ConversionError&) {
    }
    std::fprintf(stderr, "the fast reading gives a message that the complete reading does not\n");
    std::abort();
}
