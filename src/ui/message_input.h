#pragma once

#include <QString>

#include <optional>

class QTextDocument;
class QWidget;
class UserDialogs;

// What the tabs share in taking a message in: an editor's text as typed, and a message file read for a tab.

// A document's text as typed or loaded: its blocks joined by LF, every other character kept. The plain-text
// view would turn no-break spaces into spaces and line separators into line ends (a new segment), so a
// message would be read differently here than from its file.
QString editor_text(const QTextDocument* document);

// How a tab reports a message file it cannot read: in a warning box or in a critical one.
enum class LoadFailureBox
{
    warning,
    critical,
};

// The text of the message file at path, or nothing once the box "Failed to load file: {reason}" titled
// "Error" has said why it cannot be read.
std::optional<QString> load_message_file(UserDialogs* dialogs, QWidget* parent, const QString& path,
                                         LoadFailureBox box);

// The part of a path after its last "/" (Qt's file dialogs use "/" on every platform); the whole path
// when it has none.
QString name_after_last_slash(const QString& path);
