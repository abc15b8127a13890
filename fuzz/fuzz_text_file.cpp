// The strict UTF-8 reader: any bytes either decode to text that encodes back to the same bytes (line ends
// turned into LF, a byte-order mark kept) or fail with an error naming a byte offset inside the input.
#include "core/conversion/conversion_error.h"
#include "core/message/text_file.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input.hl7"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(bytes);
    }
    try {
        const QString text = read_text_file(path);
        QByteArray expected = bytes;
        expected.replace("\r\n", "\n").replace('\r', '\n');
        if (text.toUtf8() != expected)
            std::abort();
    } catch (const ConversionError& e) {
        const QString message = e.text();
        if (!message.contains(QStringLiteral("byte offset")))
            std::abort();
    }
    return 0;
}
