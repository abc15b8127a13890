#pragma once

#include <QString>

#include <new>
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

// Memory ran out where a sentence can say more than the caller could: a file too large to be read into the
// memory there is, say.
class OutOfMemoryError : public ConversionError
{
public:
    using ConversionError::ConversionError;
};

// Whether a failure is memory that ran out, said by the library (std::bad_alloc) or by us.
inline bool out_of_memory(const std::exception& failure)
{
    return dynamic_cast<const std::bad_alloc*>(&failure) || dynamic_cast<const OutOfMemoryError*>(&failure);
}

// The text to show for a failure caught at a command's or a worker's edge: a ConversionError's own words; for
// memory that ran out, what could not be done rather than the library's "std::bad_alloc". Making the text
// may itself need memory; what is caught has usually given back what it took.
inline QString failure_text(const std::exception& failure, const QString& action = QStringLiteral("finish the conversion"))
{
    if (dynamic_cast<const std::bad_alloc*>(&failure))
        return QStringLiteral("not enough memory to %1").arg(action);
    return QString::fromUtf8(failure.what());
}
