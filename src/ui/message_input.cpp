/*
 * Turns an editor's document or a file on disk into message text for the tabs, and reports a
 * failed read through the dialogs the caller passes in.
 */
#include "ui/message_input.h"

#include "core/conversion/conversion_error.h"
#include "core/message/message_file.h"
#include "ui/user_dialogs.h"

#include <QTextDocument>

#include <exception>

using namespace Qt::StringLiterals;

QString editor_text(const QTextDocument* document)
{
    QString text = document->toRawText();
    // toRawText() ends blocks with U+2029; a U+2028 typed inside a block is left alone.
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

std::optional<QString> load_message_file(UserDialogs* dialogs, QWidget* parent, const QString& path,
                                         LoadFailureBox box)
{
    try {
        return read_message_file(path);
    } catch (const std::exception& e) {
        const QString text = u"Failed to load file: %1"_s.arg(failure_text(e, u"load the file"_s));
        if (box == LoadFailureBox::critical)
            dialogs->critical(parent, u"Error"_s, text);
        else
            dialogs->warning(parent, u"Error"_s, text);
        // The box has been answered by now, so the caller can stop without a word.
        return std::nullopt;
    }
}

QString name_after_last_slash(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}
