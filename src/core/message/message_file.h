#pragma once

#include <QString>

// An HL7 message file as message text. A byte-order mark that an editor put before the first segment is
// not part of the message: one leading U+FEFF is dropped. The imports read their own formats by their own
// rules and do not come here.
QString read_message_file(const QString& path);

// The text without one leading U+FEFF.
QString without_byte_order_mark(QString text);
