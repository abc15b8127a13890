#pragma once

#include <QKeySequence>
#include <QString>
#include <QStringList>

#include <functional>

class QAbstractButton;
class QWidget;

// What a desktop program's user expects of every tab: keyboard shortcuts on its buttons, and files dropped
// on its editors and lists.

// Gives the button its shortcut and a tool tip that names it ("Open a message file (Ctrl+O)"). It acts
// while the button is visible and enabled, so only on the tab that is shown.
void set_shortcut(QAbstractButton* button, const QKeySequence& keys, const QString& what);

// Local files dropped on target (for an editor or a list, its viewport) go to open, in the order of the
// drop; any other drop goes on as before. Folders are passed on like files.
void accept_file_drops(QWidget* target, std::function<void(const QStringList&)> open);
