/*
 * Shows modal Qt message boxes and file dialogs and turns their outcome into plain values. The
 * message methods share show_box, which fixes the text format, and the file methods share run,
 * which themes the completer and reports whether the user accepted. A rejected file dialog yields
 * an empty string or list, so callers need no separate status.
 */
#include "ui/user_dialogs.h"

#include "ui/styles.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QMessageBox>

namespace {

// Runs a file dialog as the static functions would. The completer's pop-up of Qt's own dialog is a window
// without a parent, out of reach of the main window's theme, so it takes the theme itself.
bool run(QFileDialog& dialog)
{
    // Has to come before exec(), which returns only after the dialog has closed. popup() makes the
    // list view if there is none yet, and returns null for a completer that completes inline.
    for (QCompleter* completer : dialog.findChildren<QCompleter*>()) {
        if (QAbstractItemView* popup = completer->popup())
            popup->setStyleSheet(MODERN_STYLE);
    }
    return dialog.exec() == QDialog::Accepted;
}

QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                     const QString& text, QMessageBox::StandardButtons buttons)
{
    // Plain text: file names, paths and message text that look like HTML are shown as they stand.
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    return QMessageBox::StandardButton(box.exec());
}

} // namespace

void QtUserDialogs::information(QWidget* parent, const QString& title, const QString& text)
{
    show_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
}

void QtUserDialogs::warning(QWidget* parent, const QString& title, const QString& text)
{
    show_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
}

void QtUserDialogs::critical(QWidget* parent, const QString& title, const QString& text)
{
    show_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok);
}

bool QtUserDialogs::question(QWidget* parent, const QString& title, const QString& text)
{
    // Escape or closing the box counts as No, the only button with a rejecting role, so just an
    // explicit Yes gives true.
    return show_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes;
}

QString QtUserDialogs::open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                      const QString& filter)
{
    QFileDialog dialog(parent, caption, dir, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // value(0) gives an empty string for an empty list, where first() would need at least one
    // entry.
    return run(dialog) ? dialog.selectedFiles().value(0) : QString();
}

QStringList QtUserDialogs::open_file_names(QWidget* parent, const QString& caption, const QString& dir,
                                           const QString& filter)
{
    QFileDialog dialog(parent, caption, dir, filter);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    return run(dialog) ? dialog.selectedFiles() : QStringList();
}

QString QtUserDialogs::save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                      const QString& filter)
{
    QFileDialog dialog(parent, caption, dir, filter);
    // The file mode stays at its default, which lets the user type a name that does not exist yet.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    return run(dialog) ? dialog.selectedFiles().value(0) : QString();
}

QString QtUserDialogs::existing_directory(QWidget* parent, const QString& caption, const QString& dir)
{
    QFileDialog dialog(parent, caption, dir);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    return run(dialog) ? dialog.selectedFiles().value(0) : QString();
}

UserDialogs* dialogs_or_default(UserDialogs* dialogs)
{
    // Built on the first call that reaches it and kept until the program ends. The returned
    // pointer passes no ownership, so a caller must not delete it.
    static QtUserDialogs real;
    return dialogs ? dialogs : &real;
}
