#pragma once

#include "core/deid/deidentifier.h"

#include <QByteArray>
#include <QString>

class QWidget;

// "De-identify Message" in the context menu of an editable message editor (a QTextEdit or QPlainTextEdit
// with field inspection attached): the editor's text is replaced by its de-identified form as one undoable
// step, and the main window's status bar says for five seconds how much was replaced.

inline const QString DEIDENTIFY_MESSAGE = QStringLiteral("De-identify Message");

// The key of this run of the program, drawn once: the same patient gets the same surrogates in every
// editor (the left and right of a comparison alike) until the program ends.
QByteArray session_deidentification_key();

void add_deidentify_action(QWidget* editor);

// Does what the menu entry does; returns the counts (for the status line and tests).
DeidentificationReport deidentify_editor(QWidget* editor);
QString deidentified_status_text(const DeidentificationReport& report);
