#include "core/message/message_file.h"

#include "core/message/text_file.h"

QString without_byte_order_mark(QString text)
{
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1); // moves the start of the data, copies nothing
    return text;
}

QString read_message_file(const QString& path)
{
    return without_byte_order_mark(read_text_file(path));
}
