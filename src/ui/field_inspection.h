#pragma once

#include "core/fields/field_engine.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractScrollArea;
class QLabel;
class QMenu;
class QModelIndex;
class QPlainTextEdit;
class QTextDocument;
class QTextEdit;
class QTimer;
class QTreeView;

// What the text at one position of a message editor is: the segment line around it (read on its own,
// with the delimiters and version of the MSH above it and its occurrence counted back to that MSH) and the
// element under the position. Built from the one line and the lines above it, never the whole text.
struct FieldContext
{
    Delimiters delimiters;
    QString version;
    int line_position = 0; // document position of the segment line's first character
    QString line;
    SegmentStructure segment;
    std::optional<ElementHit> hit;
    QString path;  // fully qualified, e.g. "PID[1]-5[1].2"
    QString name;  // "Patient Name › Given Name", empty when the table has none
    QString raw;   // the element's text as written
    QString value; // decoded, for an element without parts; the raw text otherwise

    bool found() const { return hit.has_value(); }
};

std::optional<FieldContext> field_context_at(const QTextDocument* document, int position);
// The tooltip for a context, as plain text: the path and name, the raw text and, where it differs, the value.
QString field_tooltip_text(const FieldContext& context);

class FieldInspector;

// Field inspection for one message editor (a QTextEdit or QPlainTextEdit): a tooltip on hover, the
// context-menu entries "Inspect Fields…", "Copy Field Path" and "Copy Field Value", and the Field Inspector
// window. A child of the editor, so it goes with it; it never changes the editor's text.
class FieldInspection : public QObject
{
    Q_OBJECT

public:
    // Builds more entries of the editor's context menu for the element under the click (may be absent).
    using MenuExtension = std::function<void(QMenu* menu, QWidget* editor, const std::optional<FieldContext>& context)>;

    static FieldInspection* attach(QTextEdit* editor);
    static FieldInspection* attach(QPlainTextEdit* editor);
    static FieldInspection* of(QWidget* editor); // the attachment of editor, or null

    // Entries for every attached editor's menu, added after the field entries, in order of registration.
    static void add_menu_extension(MenuExtension extension);
    void add_local_menu_extension(MenuExtension extension);

    QAbstractScrollArea* editor() const { return area; }
    QTextDocument* document() const;
    int cursor_position() const;
    void select(int start, int end); // selects [start, end) in the editor and shows it
    std::optional<FieldContext> context_at(int position) const;

    // Opens (or raises) the inspector on the message around position.
    FieldInspector* open_inspector(int position);
    FieldInspector* inspector() const { return window; }

    bool eventFilter(QObject* watched, QEvent* event) override;

    static const QString INSPECT_FIELDS;
    static const QString COPY_FIELD_PATH;
    static const QString COPY_FIELD_VALUE;

private:
    FieldInspection(QAbstractScrollArea* editor, QTextDocument* (*document_of)(QAbstractScrollArea*));
    void _show_tooltip(QObject* viewport, class QHelpEvent* event);
    void _show_menu(class QContextMenuEvent* event);
    int _position_at(const QPoint& viewport_point) const;

    QAbstractScrollArea* area;
    QObject* viewport = nullptr;
    QTextDocument* (*document_of)(QAbstractScrollArea*);
    std::vector<MenuExtension> local_extensions;
    QPointer<FieldInspector> window;
    bool resending = false;
};

// The non-modal "Field Inspector" window: a tree of one message (segments > fields > repetitions >
// components > subcomponents; columns Path, Name, Value, Raw) that follows the editor's cursor; selecting a
// node selects its text in the editor.
class FieldInspector : public QWidget
{
    Q_OBJECT

public:
    FieldInspector(FieldInspection* source, int position);
    ~FieldInspector() override;

    QTreeView* tree() const { return field_tree; }
    // The document range of the node at index, for tests and the editor selection.
    std::pair<int, int> range_of(const QModelIndex& index) const;

    QTreeView* field_tree = nullptr;
    QLabel* error_label = nullptr; // says why the tree is empty when memory ran out

private:
    void _rebuild(int position);
    void _build(int position);
    void _follow_cursor();
    void _select_at(int position);
    void _node_selected(const QModelIndex& index);

    QPointer<FieldInspection> source;
    class FieldTreeModel* model = nullptr;
    QTimer* rebuild_timer = nullptr;
    bool syncing = false;
};
