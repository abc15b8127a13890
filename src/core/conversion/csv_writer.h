#pragma once

#include <QString>
#include <QStringView>

// Writing CSV (RFC 4180 with LF line ends): a value is quoted only when it holds a comma, a double quote,
// a CR or an LF, and a quote inside it is doubled; every other value is written bare.
void append_csv_value(QString& out, QStringView value);
