/*
 * Stands in for the user's side of message boxes and file dialogs, so code under test runs without
 * a window waiting for a click. A test queues its replies first, then triggers the code, then
 * reads back what was displayed and requested. Recording happens before the reply is taken, so a
 * call that finds its queue empty is still logged. Boxes and file dialogs go to separate logs,
 * each in call order; the order between the two logs is not kept.
 */
#pragma once

#include "ui/user_dialogs.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <QStringList>

// A UserDialogs that records every box and dialog and answers from queues. An unanswered question is No,
// an unanswered file dialog is Cancel.
class ScriptedDialogs : public UserDialogs
{
public:
    struct Shown
    {
        QString kind; // "information", "warning", "critical", "question"
        QString title;
        QString text;
    };
    struct Asked
    {
        QString kind; // "open", "open_many", "save", "directory"
        QString caption;
        QString dir;
        QString filter;
    };

    QList<Shown> shown;
    QList<Asked> asked;
    // Three kinds of dialog draw on this one queue, so replies must be queued in the order the
    // dialogs will open, whatever their kind.
    QQueue<QString> paths;          // answers of open_file_name, save_file_name, existing_directory
    QQueue<QStringList> path_lists; // answers of open_file_names
    QQueue<bool> answers;           // answers of question

    void information(QWidget*, const QString& title, const QString& text) override
    {
        shown.append({QStringLiteral("information"), title, text});
    }
    void warning(QWidget*, const QString& title, const QString& text) override
    {
        shown.append({QStringLiteral("warning"), title, text});
    }
    void critical(QWidget*, const QString& title, const QString& text) override
    {
        shown.append({QStringLiteral("critical"), title, text});
    }
    bool question(QWidget*, const QString& title, const QString& text) override
    {
        shown.append({QStringLiteral("question"), title, text});
        // The emptiness test comes first because dequeue() on an empty QQueue is not allowed.
        return !answers.isEmpty() && answers.dequeue();
    }
    QString open_file_name(QWidget*, const QString& caption, const QString& dir, const QString& filter) override
    {
        asked.append({QStringLiteral("open"), caption, dir, filter});
        return paths.isEmpty() ? QString() : paths.dequeue();
    }
    QStringList open_file_names(QWidget*, const QString& caption, const QString& dir,
                                const QString& filter) override
    {
        asked.append({QStringLiteral("open_many"), caption, dir, filter});
        return path_lists.isEmpty() ? QStringList() : path_lists.dequeue();
    }
    QString save_file_name(QWidget*, const QString& caption, const QString& dir, const QString& filter) override
    {
        asked.append({QStringLiteral("save"), caption, dir, filter});
        return paths.isEmpty() ? QString() : paths.dequeue();
    }
    QString existing_directory(QWidget*, const QString& caption, const QString& dir) override
    {
        asked.append({QStringLiteral("directory"), caption, dir, QString()});
        return paths.isEmpty() ? QString() : paths.dequeue();
    }
};
