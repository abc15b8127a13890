#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// The whole file's bytes, or nothing when it cannot be read.
inline QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes a test input and returns its path; an input that cannot be written ends the run, since no case
// that needs it could mean anything.
inline QString write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write test input %s", qPrintable(path));
    return path;
}
