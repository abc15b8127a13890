#pragma once

#include <QString>

#include <stdexcept>

// Raised by an operation that cannot do its job: unreadable input, unwritable output, an export that
// cannot be formed. The text is UTF-8 and meant for the user: what failed, where and why.
class ConversionError : public std::runtime_error
{
public:
    explicit ConversionError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }

    QString text() const { return QString::fromUtf8(what()); }
};

// The target of a write that must not replace an existing file is already there.
class OutputExistsError : public ConversionError
{
public:
    using ConversionError::ConversionError;
};
