#pragma once

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QtGlobal>

// The sample messages the tests read: the made-up ones of tests/data/messages (written by its
// make_messages.py), and also every .hl7 file of the folder that the environment variable TOLVANE_CORPUS
// names, when it names one (a public corpus of real-world samples kept outside the repository).
struct SampleMessage
{
    QString name; // the file name; "corpus/" before it for a file of TOLVANE_CORPUS
    QString path;
};

inline QString sample_message_path(const QString& name)
{
    return QStringLiteral(TOLVANE_TEST_DATA "/messages/") + name;
}

inline QList<SampleMessage> sample_messages()
{
    QList<SampleMessage> messages;
    const QDir own(QStringLiteral(TOLVANE_TEST_DATA "/messages"));
    for (const QString& name : own.entryList({QStringLiteral("*.hl7")}, QDir::Files, QDir::Name))
        messages.append({name, own.filePath(name)});
    if (messages.isEmpty())
        qFatal("no sample messages in %s", qPrintable(own.path()));

    const QString corpus_path = qEnvironmentVariable("TOLVANE_CORPUS");
    if (!corpus_path.isEmpty()) {
        const QDir corpus(corpus_path);
        if (!QFileInfo(corpus_path).isDir())
            qFatal("TOLVANE_CORPUS names %s, which is not a folder", qPrintable(corpus_path));
        const QStringList names = corpus.entryList({QStringLiteral("*.hl7")}, QDir::Files, QDir::Name);
        if (names.isEmpty())
            qFatal("TOLVANE_CORPUS names %s, which holds no .hl7 file", qPrintable(corpus_path));
        for (const QString& name : names)
            messages.append({QStringLiteral("corpus/") + name, corpus.filePath(name)});
    }
    return messages;
}
