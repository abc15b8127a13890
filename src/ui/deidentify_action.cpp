/*
 * Replaces an editor's text by what Deidentifier makes of it and offers this as an entry in the
 * field-inspection menu. The entry calls deidentify_editor, which reads the raw document text,
 * runs a new Deidentifier over it with the key shared by the whole process, and writes the result
 * back if it differs. The outcome goes to the status bar when the editor's window is a
 * QMainWindow. An unsuitable editor or a failure gives an empty report.
 */
#include "ui/deidentify_action.h"

#include "core/conversion/conversion_error.h"
#include "ui/field_inspection.h"

#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

using namespace Qt::StringLiterals;

namespace {

constexpr int STATUS_MS = 5000;
const QString DEIDENTIFY_FAILED = u"De-identification failed: %1"_s;

QTextDocument* document_of(QWidget* editor)
{
    if (auto* text = qobject_cast<QTextEdit*>(editor))
        return text->document();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(editor))
        return plain->document();
    return nullptr;
}

bool read_only(QWidget* editor)
{
    if (auto* text = qobject_cast<QTextEdit*>(editor))
        return text->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(editor))
        return plain->isReadOnly();
    // Any other widget, or null, counts as read-only, so deidentify_editor leaves it alone.
    return true;
}

} // namespace

QByteArray session_deidentification_key()
{
    static const QByteArray key = SurrogateGenerator::random_key();
    return key;
}

QString deidentified_status_text(const DeidentificationReport& report)
{
    return u"De-identified: %1 values replaced, %2 in free text"_s.arg(report.values).arg(report.residues);
}

DeidentificationReport deidentify_editor(QWidget* editor)
{
    QTextDocument* document = document_of(editor);
    if (!document || read_only(editor))
        return {};
    auto* window = qobject_cast<QMainWindow*>(editor->window());
    // Counted before the edit: the handler below undoes only when this number has grown, so a
    // failure before the replacement leaves the user's earlier edits in place.
    const int undo_steps = document->availableUndoSteps();
    try {
        // The raw text: no-break spaces and line separators stay what they are; blocks end at U+2029.
        QString text = document->toRawText();
        text.replace(QChar::ParagraphSeparator, u'\n');
        Deidentifier deidentifier(session_deidentification_key());
        const QString result = deidentifier.deidentify_text(text);
        if (result != text) {
            QTextCursor cursor(document);
            cursor.beginEditBlock(); // one step for Ctrl+Z
            cursor.select(QTextCursor::Document);
            try {
                // Each LF in the result starts a new block, which undoes the mapping of U+2029 to
                // LF above.
                cursor.insertText(result);
            } catch (...) {
                // Closed before the exception goes on, so the outer handler undoes a finished
                // step.
                cursor.endEditBlock();
                throw;
            }
            cursor.endEditBlock();
        }
        if (window)
            window->statusBar()->showMessage(deidentified_status_text(deidentifier.report()), STATUS_MS);
        return deidentifier.report();
    } catch (const std::exception& e) {
        // Memory ran out: a replacement begun is taken back, so the editor holds the text it had.
        if (document->availableUndoSteps() > undo_steps)
            document->undo();
        if (window)
            window->statusBar()->showMessage(
                DEIDENTIFY_FAILED.arg(failure_text(e, u"de-identify the message"_s)), STATUS_MS);
        return {};
    }
}

void add_deidentify_action(QWidget* editor)
{
    // Called for its effect: the static key is drawn while the editor is set up, not at the first
    // click.
    session_deidentification_key();
    FieldInspection* inspection = FieldInspection::of(editor);
    if (!inspection)
        return;
    inspection->add_local_menu_extension([](QMenu* menu, QWidget* target, const std::optional<FieldContext>&) {
        QAction* action = menu->addAction(DEIDENTIFY_MESSAGE);
        action->setObjectName(u"deidentify_action"_s);
        action->setEnabled(!read_only(target) && document_of(target) && !document_of(target)->isEmpty());
        QObject::connect(action, &QAction::triggered, target, [target] { deidentify_editor(target); });
    });
}
