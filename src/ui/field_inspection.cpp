/*
 * Names the message element at a position in an editor and offers it in a tool tip, in the context
 * menu and in a tree window. A hover or a menu reads just the segment at the position and the
 * lines above it up to the header, while the window parses a whole message into a tree model that
 * makes its nodes on demand. An event filter on the editor's viewport is the way in for tip and
 * menu, and the menu opens the window. Window and editor then follow each other: a caret move
 * selects a node, a selected node selects text, and a shared flag stops the echo. Edits restart a
 * timer that rebuilds the tree.
 */
#include "ui/field_inspection.h"

#include "core/conversion/conversion_error.h"
#include "core/fields/field_names.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <deque>

using namespace Qt::StringLiterals;

const QString FieldInspection::INSPECT_FIELDS = u"Inspect Fields…"_s;
const QString FieldInspection::COPY_FIELD_PATH = u"Copy Field Path"_s;
const QString FieldInspection::COPY_FIELD_VALUE = u"Copy Field Value"_s;

namespace {

constexpr qsizetype SHOWN_CHARACTERS = 200; // of a raw text or value in a tooltip or a tree cell
// Lines looked at above a hovered line for its MSH: a few milliseconds' worth, so a hover deep in a very
// large message still answers at once (it then tells no occurrence, and reads the delimiters and version
// from the document's first line when that is an MSH).
constexpr int LOOKBACK_BLOCKS = 4000;

QString elided(const QString& text)
{
    // The cut comes first and the replacements are one for one, so the result has at most 201
    // characters. A CR LF pair shows as two symbols.
    QString shown = text.size() > SHOWN_CHARACTERS ? text.first(SHOWN_CHARACTERS) + u'…' : text;
    // One line in a cell or a tip: line breaks of a decoded value show as the symbol for one.
    shown.replace(u'\n', u'⏎');
    shown.replace(u'\r', u'⏎');
    return shown;
}

std::vector<FieldInspection::MenuExtension>& global_extensions()
{
    // Made at the first call, so an extension can be registered during static initialisation
    // whatever the order of the source files.
    static std::vector<FieldInspection::MenuExtension> extensions;
    return extensions;
}

bool is_frame(QChar c)
{
    return c == u'\x0b' || c == u'\x1c';
}

QStringView without_frame(QStringView line, qsizetype* skipped)
{
    // Strips frame characters at both ends and reports how many went from the front, so that a
    // position in the result can be mapped back. A line of nothing else yields an empty view;
    // those inside the line stay.
    qsizetype s = 0;
    qsizetype e = line.size();
    while (s < e && is_frame(line[s]))
        ++s;
    while (e > s && is_frame(line[e - 1]))
        --e;
    *skipped = s;
    return line.sliced(s, e - s);
}

bool starts_with_name(QStringView line, QStringView name)
{
    // The names are three characters long, so the fourth must be there and be no letter or digit:
    // "MSH|" passes, "MSHA" and a bare "MSH" do not.
    return line.size() >= 4 && line.startsWith(name) && !line[3].isLetterOrNumber();
}

bool is_boundary(QStringView line)
{
    // These segments stand around messages, not in them, so the walk up from a segment stops here
    // without a header. They count even when the name stands alone on its line.
    for (QStringView name : {u"FHS", u"BHS", u"BTS", u"FTS"}) {
        if (line == name || starts_with_name(line, name))
            return true;
    }
    return false;
}

} // namespace

std::optional<FieldContext> field_context_at(const QTextDocument* document, int position)
{
    if (!document)
        return std::nullopt;
    const QTextBlock block = document->findBlock(position);
    if (!block.isValid())
        return std::nullopt;
    const QString block_text = block.text();
    const qsizetype offset = position - block.position();
    // An offset equal to the length is accepted: it is the caret behind the last character.
    if (offset < 0 || offset > block_text.size())
        return std::nullopt;
    // A block may hold several segments separated by lone CRs.
    const qsizetype piece_start = offset == 0 ? 0 : block_text.lastIndexOf(u'\r', offset - 1) + 1;
    // The search starts at the offset itself, so a caret just before a CR belongs to the piece
    // that the CR ends. In "AB\rCD" offset 2 gives the piece from 0 to 2, and offset 3 the piece
    // from 3 to 5.
    qsizetype piece_end = block_text.indexOf(u'\r', offset);
    if (piece_end < 0)
        piece_end = block_text.size();
    qsizetype skipped = 0;
    const QStringView line = without_frame(QStringView(block_text).sliced(piece_start, piece_end - piece_start), &skipped);
    if (line.isEmpty())
        return std::nullopt;

    FieldContext context;
    context.line = line.toString();
    // Skipped frame characters are added, so that a document position minus this one is an index
    // into line.
    context.line_position = block.position() + int(piece_start + skipped);

    // The lines above, back to the message's MSH: its delimiters and version, and how many segments of the
    // hovered one's name come before it. Only the start of each line is kept until the separator is known.
    std::vector<QString> above;
    std::optional<QString> header;
    bool limited = false; // the MSH lies further above than the lines looked at
    // A hovered header is its own source of delimiters; nothing above is read, and its occurrence
    // comes out as 1.
    if (line.startsWith(u"MSH") && delimiters_from_header(line)) {
        header = context.line;
    } else {
        // Takes one line above and tells whether to go on. Blank lines are passed over and
        // segments are kept for counting; a usable header or a boundary ends the walk. An MSH
        // whose delimiters cannot be read is kept like an ordinary segment.
        auto look = [&](QStringView text) {
            qsizetype s = 0;
            const QStringView l = without_frame(text, &s);
            if (l.isEmpty())
                return true;
            if (l.startsWith(u"MSH") && delimiters_from_header(l)) {
                header = l.toString();
                return false;
            }
            if (is_boundary(l))
                return false;
            // Sixteen characters are enough to compare the short names later, and keep thousands
            // of long lines from being copied.
            above.push_back(l.first(std::min<qsizetype>(l.size(), 16)).toString());
            return true;
        };
        bool go_on = true;
        // Earlier pieces of the same block, last first.
        QStringView before = QStringView(block_text).first(piece_start);
        // What lies before the piece ends in a CR. For "A|1\rB|2\rC|3" with the caret in the last
        // piece, the rounds look at "B|2" and then at "A|1", and end when nothing is left.
        while (go_on && !before.isEmpty()) {
            before.chop(1); // the CR
            const qsizetype cut = before.lastIndexOf(u'\r') + 1;
            go_on = look(before.sliced(cut));
            before = before.first(cut);
        }
        QTextBlock previous = block.previous();
        // The limit counts blocks, not the pieces within them.
        for (int n = 0; go_on && previous.isValid() && n < LOOKBACK_BLOCKS; ++n, previous = previous.previous()) {
            // Held in a variable for the whole round, because rest is a view into it.
            const QString text = previous.text();
            QStringView rest = text;
            // Pieces of a block from its last.
            for (;;) {
                const qsizetype cut = rest.lastIndexOf(u'\r') + 1;
                go_on = look(rest.sliced(cut));
                if (!go_on || cut == 0)
                    break;
                rest = rest.first(cut - 1);
            }
        }
        // Set only when the count ran out with blocks still above. A walk that met a header or
        // boundary, or reached the top of the document, has seen the whole message so far.
        limited = go_on && previous.isValid();
    }
    if (limited) {
        const QString first = document->firstBlock().text();
        if (first.startsWith(u"MSH") && delimiters_from_header(first))
            header = first;
    }
    // Without a header the context keeps its default delimiters and version, and the segment is
    // still parsed.
    if (header) {
        context.delimiters = delimiters_from_header(*header).value_or(Delimiters{});
        context.version = header_version(*header, context.delimiters);
    }
    context.segment = parse_segment_structure(line, context.delimiters);
    int occurrence = 1;
    // The names can be cut out now that the field separator is known. Two OBX lines above a
    // hovered OBX make it occurrence 3.
    for (const QString& start : above) {
        if (segment_name_of(start, context.delimiters.field) == context.segment.name)
            ++occurrence;
    }
    // Zero stands for an unknown occurrence, as segments of the same name may lie above the lines
    // looked at.
    context.segment.occurrence = limited ? 0 : occurrence;
    context.hit = element_at(context.segment, position - context.line_position);
    if (context.hit) {
        context.path = format_field_path(context.hit->path);
        context.name = element_name(context.hit->path, names_version(context.version));
        context.raw = context.line.sliced(context.hit->start, context.hit->end - context.hit->start);
        // Only a leaf is decoded. In an element with parts, a decoded separator character could
        // not be told from a real one, so its raw text stands as the value.
        context.value = context.hit->leaf ? decode_value(context.raw, context.delimiters) : context.raw;
    }
    return context;
}

QString field_tooltip_text(const FieldContext& context)
{
    if (!context.found())
        return {};
    QString text = context.path;
    if (!context.name.isEmpty())
        text += u"  "_s + context.name;
    text += u"\nRaw: "_s + elided(context.raw);
    // The value gets a line of its own only where decoding changed the raw text.
    if (context.hit->leaf && context.value != context.raw)
        text += u"\nValue: "_s + elided(context.value);
    return text;
}

// ---- the tree of one message

class FieldTreeModel : public QAbstractItemModel
{
public:
    using QAbstractItemModel::QAbstractItemModel;

    // COLUMNS is the count and has to stay last; headerData lists its titles in the same order.
    enum Column { PATH, NAME, VALUE, RAW, COLUMNS };

    void reset(QString whole_text, MessageStructure structure, const MessageSpan& message_span)
    {
        // Taken before the reset begins: memory that runs out leaves the tree as it was.
        std::vector<int> fresh_segment_nodes(structure.segments.size(), -1);
        // Model indexes carry node numbers, and nodes point into message, so the nodes must go
        // together with the old message. The reset signals make attached views drop their indexes
        // before those numbers are used again.
        beginResetModel();
        text = std::move(whole_text);
        message = std::move(structure);
        span = message_span;
        version = names_version(message.version);
        nodes.clear();
        segment_nodes = std::move(fresh_segment_nodes);
        endResetModel();
    }

    const MessageStructure& structure() const { return message; }
    const MessageSpan& message_span() const { return span; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override
    {
        if (row < 0 || column < 0 || column >= COLUMNS)
            return {};
        if (!parent.isValid()) {
            if (row >= int(message.segments.size()))
                return {};
            // The index carries the node's number in nodes; asking for a segment's index makes its
            // node if there is none yet.
            return createIndex(row, column, quintptr(_segment_node(row)));
        }
        // The first request below a parent builds all its children, one level deep.
        const std::vector<int>& kids = _children(int(parent.internalId()));
        if (row >= int(kids.size()))
            return {};
        return createIndex(row, column, quintptr(kids[size_t(row)]));
    }

    QModelIndex parent(const QModelIndex& child) const override
    {
        if (!child.isValid())
            return {};
        const Node& node = nodes[child.internalId()];
        if (node.parent < 0)
            return {};
        // The parent index lies in column 0, the only column that has children here.
        return createIndex(nodes[size_t(node.parent)].row, 0, quintptr(node.parent));
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        if (!parent.isValid())
            return int(message.segments.size());
        if (parent.column() != 0)
            return 0;
        return int(_children(int(parent.internalId())).size());
    }

    int columnCount(const QModelIndex& = {}) const override { return COLUMNS; }

    bool hasChildren(const QModelIndex& parent = {}) const override
    {
        if (!parent.isValid())
            return !message.segments.empty();
        if (parent.column() != 0)
            return false;
        const Node& node = nodes[parent.internalId()];
        // Answered from the parsed structure, so a view can draw its expanders without nodes being
        // built for the level below.
        return node.level == 0 ? !message.segments[size_t(node.segment)].fields.empty() : !node.element->parts.empty();
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        const Node& node = nodes[index.internalId()];
        switch (index.column()) {
        case PATH:
            return format_field_path(node.path);
        case NAME:
            return element_name(node.path, version);
        case VALUE:
            // Only an element without parts has a value to decode; segments and composite elements
            // leave the cell empty and show their text in the raw column.
            return node.element && node.element->parts.empty() ? elided(decode_value(_raw(node), message.delimiters))
                                                               : QString();
        case RAW:
            return elided(_raw(node).toString());
        }
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        static const QString titles[COLUMNS] = {u"Path"_s, u"Name"_s, u"Value"_s, u"Raw"_s};
        return section >= 0 && section < COLUMNS ? titles[section] : QVariant();
    }

    // Document range of a node.
    std::pair<int, int> range(const QModelIndex& index) const
    {
        if (!index.isValid())
            return {0, 0};
        const Node& node = nodes[index.internalId()];
        const SegmentStructure& segment = message.segments[size_t(node.segment)];
        if (!node.element)
            return {int(segment.start), int(segment.end)};
        // Element offsets count from the segment, segment offsets from the text: a segment at 20
        // with an element from 4 to 9 gives 24 to 29.
        return {int(segment.start + node.element->start), int(segment.start + node.element->end)};
    }

    // The node of the deepest element at a document position, or an invalid index.
    QModelIndex index_at(int position) const
    {
        const auto& segments = message.segments;
        // Finds the first segment that starts after the position; the one before it is the
        // candidate. With starts 0, 30 and 70, position 45 finds 70 and steps back to 30. The
        // segments must be ordered by start.
        auto it = std::upper_bound(segments.begin(), segments.end(), qsizetype(position),
                                   [](qsizetype p, const SegmentStructure& s) { return p < s.start; });
        if (it == segments.begin())
            return {};
        --it;
        // The end itself still belongs to the segment, as the caret behind its last character;
        // beyond it lies a gap.
        if (position > it->end)
            return {};
        const int s = int(it - segments.begin());
        // Spelled with this-> because the local variable hides the method of the same name.
        QModelIndex index = this->index(s, 0);
        const std::optional<ElementHit> hit = element_at(*it, position - it->start);
        // Outside the fields, as on the segment's name, the segment's own row is the answer.
        if (!hit || !hit->path.field)
            return index;
        // Element numbers count from 1 and rows from 0. The steps down must mirror the levels that
        // _children builds, or they land on a wrong row.
        index = this->index(*hit->path.field - 1, 0, index);
        const FieldElement& field = it->fields[size_t(*hit->path.field - 1)];
        // A field with a single repetition has no repetition row; its components hang directly
        // below it.
        if (field.parts.size() > 1 && hit->path.repetition)
            index = this->index(*hit->path.repetition - 1, 0, index);
        if (hit->path.component)
            index = this->index(*hit->path.component - 1, 0, index);
        if (hit->path.subcomponent)
            index = this->index(*hit->path.subcomponent - 1, 0, index);
        return index;
    }

private:
    // One row of the tree, known by its place in nodes. Parent and children are such places too,
    // so nothing may be removed singly from nodes.
    struct Node
    {
        int parent = -1;
        int row = 0;
        int segment = 0;
        int level = 0; // 0 segment, 1 field, 2 repetition, 3 component, 4 subcomponent
        // Points into message and is valid until the next reset; null for a segment.
        const FieldElement* element = nullptr;
        FieldPath path;
        // Kept apart from children, so that an element found to have none is not built again.
        bool built = false;
        std::vector<int> children;
    };

    QStringView _raw(const Node& node) const
    {
        // The result is a view into text and lasts until the next reset.
        const SegmentStructure& segment = message.segments[size_t(node.segment)];
        const QStringView line = QStringView(text).sliced(segment.start, segment.end - segment.start);
        return node.element ? line.sliced(node.element->start, node.element->size()) : line;
    }

    int _add(Node node) const
    {
        nodes.push_back(std::move(node));
        return int(nodes.size()) - 1;
    }

    int _segment_node(int row) const
    {
        // A value of -1 means that no node was made yet. The reference stays good across _add,
        // which grows nodes and not segment_nodes.
        int& id = segment_nodes[size_t(row)];
        if (id < 0) {
            const SegmentStructure& segment = message.segments[size_t(row)];
            Node node;
            node.row = row;
            node.segment = row;
            node.path.segment = segment.name;
            node.path.occurrence = segment.occurrence;
            id = _add(std::move(node));
        }
        return id;
    }

    const std::vector<int>& _children(int id) const
    {
        if (nodes[size_t(id)].built)
            return nodes[size_t(id)].children;
        const Node parent = nodes[size_t(id)]; // copied: adding nodes may not move it (deque), but stays clear
        // Gathered apart and stored at the end: if memory runs out midway, built is still false
        // and a later call starts afresh.
        std::vector<int> kids;
        auto add = [&](int level, const FieldElement* element, FieldPath path) {
            Node node;
            node.parent = id;
            // The row is the number of children added so far, so the order of the add calls is the
            // order of the rows.
            node.row = int(kids.size());
            node.segment = parent.segment;
            node.level = level;
            node.element = element;
            node.path = std::move(path);
            kids.push_back(_add(std::move(node)));
        };
        // Serves both a repetition's own row and a field with a single repetition, whose
        // components skip that level.
        auto add_components = [&](const FieldElement& repetition, const FieldPath& base) {
            for (const FieldElement& component : repetition.parts) {
                FieldPath path = base;
                path.component = component.number;
                add(3, &component, path);
            }
        };
        const SegmentStructure& segment = message.segments[size_t(parent.segment)];
        if (parent.level == 0) {
            for (const FieldElement& field : segment.fields) {
                FieldPath path = parent.path;
                path.field = field.number;
                // The first two fields of these headers hold the delimiters themselves, so their
                // paths name no repetition.
                const bool header_field = field.number <= 2 && segment.name_end == 3
                    && (segment.name == u"MSH" || segment.name == u"FHS" || segment.name == u"BHS");
                // With at most one repetition the field's path names it already, and the paths of
                // its components inherit it. With several, it stays unset here and each repetition
                // row puts in its own number.
                if (!header_field && field.parts.size() <= 1)
                    path.repetition = 1;
                add(1, &field, path);
            }
        } else if (parent.level == 1) {
            const FieldElement& field = *parent.element;
            if (field.parts.size() > 1) {
                for (const FieldElement& repetition : field.parts) {
                    FieldPath path = parent.path;
                    path.repetition = repetition.number;
                    add(2, &repetition, path);
                }
            } else if (field.parts.size() == 1) {
                // Components are added at level 3 straight below the field, which index_at relies
                // on when it skips the repetition.
                add_components(field.parts[0], parent.path);
            }
        } else if (parent.level == 2) {
            add_components(*parent.element, parent.path);
        } else if (parent.level == 3) {
            for (const FieldElement& subcomponent : parent.element->parts) {
                FieldPath path = parent.path;
                path.subcomponent = subcomponent.number;
                add(4, &subcomponent, path);
            }
        }
        Node& node = nodes[size_t(id)];
        node.children = std::move(kids);
        node.built = true;
        return node.children;
    }

    QString text;
    MessageStructure message;
    MessageSpan span;
    int version = 251;
    // Mutable because const methods such as index and rowCount add nodes on demand. In a deque,
    // adding at the end leaves references to existing nodes valid, and so the child lists that
    // _children hands out.
    mutable std::deque<Node> nodes;
    mutable std::vector<int> segment_nodes;
};

// ---- the attachment

namespace {

QTextDocument* text_edit_document(QAbstractScrollArea* area)
{
    // The cast holds because attach passes this function only together with a QTextEdit.
    return static_cast<QTextEdit*>(area)->document();
}

QTextDocument* plain_text_edit_document(QAbstractScrollArea* area)
{
    return static_cast<QPlainTextEdit*>(area)->document();
}

const char* const ATTACHMENT = "tolvane_field_inspection";

} // namespace

FieldInspection::FieldInspection(QAbstractScrollArea* editor, QTextDocument* (*document_of)(QAbstractScrollArea*))
    : QObject(editor)
    , area(editor)
    , document_of(document_of)
{
    // The editor is the parent and so owns the attachment; the property lets it be found again
    // from the editor alone. It is stored as a plain QObject pointer, the type that the lookup
    // reads back.
    editor->setProperty(ATTACHMENT, QVariant::fromValue(static_cast<QObject*>(this)));
    viewport = editor->viewport();
    viewport->installEventFilter(this);
}

FieldInspection* FieldInspection::attach(QTextEdit* editor)
{
    // Attaching twice gives back the first attachment. A second one would filter the same
    // viewport, and tips and menus would be handled twice.
    if (FieldInspection* existing = of(editor))
        return existing;
    return new FieldInspection(editor, &text_edit_document);
}

FieldInspection* FieldInspection::attach(QPlainTextEdit* editor)
{
    if (FieldInspection* existing = of(editor))
        return existing;
    return new FieldInspection(editor, &plain_text_edit_document);
}

FieldInspection* FieldInspection::of(QWidget* editor)
{
    if (!editor)
        return nullptr;
    // An editor without the property yields a null pointer, which the cast passes on.
    return qobject_cast<FieldInspection*>(editor->property(ATTACHMENT).value<QObject*>());
}

void FieldInspection::add_menu_extension(MenuExtension extension)
{
    // The list is read whenever a menu opens, so an extension also reaches editors that were
    // attached before it was added.
    global_extensions().push_back(std::move(extension));
}

void FieldInspection::add_local_menu_extension(MenuExtension extension)
{
    local_extensions.push_back(std::move(extension));
}

QTextDocument* FieldInspection::document() const
{
    // Asked afresh at each call and not kept, since an editor can be given another document.
    return document_of(area);
}

int FieldInspection::cursor_position() const
{
    if (auto* edit = qobject_cast<QTextEdit*>(area))
        return edit->textCursor().position();
    return static_cast<QPlainTextEdit*>(area)->textCursor().position();
}

void FieldInspection::select(int start, int end)
{
    QTextCursor cursor(document());
    // The first call moves caret and anchor together, the second only the caret, so the selection
    // runs from start with the caret at end.
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    if (auto* edit = qobject_cast<QTextEdit*>(area)) {
        edit->setTextCursor(cursor);
        edit->ensureCursorVisible();
    } else {
        auto* plain = static_cast<QPlainTextEdit*>(area);
        plain->setTextCursor(cursor);
        plain->ensureCursorVisible();
    }
}

std::optional<FieldContext> FieldInspection::context_at(int position) const
{
    return field_context_at(document(), position);
}

int FieldInspection::_position_at(const QPoint& viewport_point) const
{
    if (auto* edit = qobject_cast<QTextEdit*>(area))
        return edit->cursorForPosition(viewport_point).position();
    return static_cast<QPlainTextEdit*>(area)->cursorForPosition(viewport_point).position();
}

FieldInspector* FieldInspection::open_inspector(int position)
{
    // An open inspector is only brought to the front; the position counts just for a new one.
    if (!window)
        window = new FieldInspector(this, position);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

bool FieldInspection::eventFilter(QObject* watched, QEvent* event)
{
    // Compared with the viewport held since the start: while the editor is destroyed, area is no longer
    // a scroll area to ask.
    if (watched != viewport || (event->type() != QEvent::ToolTip && event->type() != QEvent::ContextMenu))
        return QObject::eventFilter(watched, event);
    // While a tip event is being sent on, it passes this filter a second time and must go through
    // to the editor. The first pass is consumed, because _show_tooltip has already delivered the
    // event.
    if (event->type() == QEvent::ToolTip && !resending) {
        _show_tooltip(watched, static_cast<QHelpEvent*>(event));
        return true;
    }
    if (event->type() == QEvent::ContextMenu) {
        _show_menu(static_cast<QContextMenuEvent*>(event));
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void FieldInspection::_show_tooltip(QObject* viewport, QHelpEvent* event)
{
    // A tab may show tips of its own on the same editor (the diff marks): the event goes on to it first,
    // and where it showed one, that tip stands; the field's tip shows where it did not. A placeholder tip
    // tells whether it showed one.
    static const QString PLACEHOLDER = u"\u2060"_s;
    QToolTip::showText(event->globalPos(), PLACEHOLDER, area->viewport());
    // sendEvent returns after the event has been handled, so the flag covers exactly that one
    // delivery.
    resending = true;
    QCoreApplication::sendEvent(viewport, event);
    resending = false;
    const QString other = QToolTip::text();
    // A text other than the placeholder was put there during the delivery. An empty one means that
    // the placeholder was taken down, and the field's tip may show.
    if (!other.isEmpty() && other != PLACEHOLDER)
        return; // the tab's own tip stands as it is

    QString ours;
    // An exception must not leave an event handler and pass through Qt's event loop; the tip tells
    // the failure instead.
    try {
        const std::optional<FieldContext> context = context_at(_position_at(event->pos()));
        ours = context ? field_tooltip_text(*context) : QString();
    } catch (const std::exception& e) {
        ours = failure_text(e, u"name the field"_s);
    }
    // With nothing to say, the placeholder still has to be taken down. Otherwise the text is
    // escaped to HTML first, so that & or < in a message shows as it stands.
    if (ours.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(ours, Qt::WhiteSpaceNormal), area->viewport());
}

void FieldInspection::_show_menu(QContextMenuEvent* event)
{
    const QPoint document_point = event->pos()
        + QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
    QMenu* menu = nullptr;
    if (auto* edit = qobject_cast<QTextEdit*>(area))
        menu = edit->createStandardContextMenu(document_point);
    else
        menu = static_cast<QPlainTextEdit*>(area)->createStandardContextMenu(document_point);
    // A menu opened from the keyboard is about the text cursor, not about where the mouse happens
    // to be.
    const int position = event->reason() == QContextMenuEvent::Mouse ? _position_at(event->pos()) : cursor_position();
    std::optional<FieldContext> context;
    QString failure;
    try {
        context = context_at(position);
    } catch (const std::exception& e) {
        failure = failure_text(e, u"name the field"_s); // the menu goes on without the field's entries
    }
    const bool found = context && context->found();

    menu->addSeparator();
    // The reason for the missing field stands in the menu as an entry that cannot be chosen.
    if (!failure.isEmpty())
        menu->addAction(failure)->setEnabled(false);
    QAction* inspect = menu->addAction(INSPECT_FIELDS);
    inspect->setObjectName(u"inspect_fields_action"_s);
    // The position is captured by value: popup returns at once, and the entry is triggered after
    // this method has ended.
    connect(inspect, &QAction::triggered, this, [this, position] { open_inspector(position); });
    QAction* copy_path = menu->addAction(COPY_FIELD_PATH);
    copy_path->setObjectName(u"copy_field_path_action"_s);
    copy_path->setEnabled(found);
    QAction* copy_value = menu->addAction(COPY_FIELD_VALUE);
    copy_value->setObjectName(u"copy_field_value_action"_s);
    copy_value->setEnabled(found);
    if (found) {
        // Copies for the handlers, since context is gone by the time an entry is chosen.
        const QString path = context->path;
        const QString value = context->value;
        connect(copy_path, &QAction::triggered, this, [path] { QGuiApplication::clipboard()->setText(path); });
        connect(copy_value, &QAction::triggered, this, [value] { QGuiApplication::clipboard()->setText(value); });
    }
    // Extensions for all editors come before this editor's own. They are called even when no field
    // was found, so each must check the context before reading it.
    for (const MenuExtension& extension : global_extensions())
        extension(menu, area, context);
    for (const MenuExtension& extension : local_extensions)
        extension(menu, area, context);
    // Nothing else holds the menu once popup has returned, so it deletes itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---- the window

FieldInspector::FieldInspector(FieldInspection* inspection, int position)
    : QWidget(inspection->editor(), Qt::Window)
    , source(inspection)
{
    setObjectName(u"field_inspector"_s);
    setWindowTitle(u"Field Inspector"_s);
    // Closing destroys the window. As a child of the editor it also goes when the editor does.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(760, 520);
    auto* layout = new QVBoxLayout(this);
    field_tree = new QTreeView(this);
    field_tree->setObjectName(u"field_tree"_s);
    // Lets the view measure one row for all, which a message with very many rows needs.
    field_tree->setUniformRowHeights(true);
    field_tree->setAlternatingRowColors(true);
    model = new FieldTreeModel(this);
    field_tree->setModel(model);
    field_tree->header()->setStretchLastSection(true);
    layout->addWidget(field_tree);
    error_label = new QLabel(this);
    error_label->setObjectName(u"error_label"_s);
    error_label->setTextFormat(Qt::PlainText);
    error_label->setWordWrap(true);
    error_label->hide();
    layout->addWidget(error_label);

    // Each text change starts the 300 ms over, so a run of keystrokes leads to one rebuild after
    // the last of them.
    rebuild_timer = new QTimer(this);
    rebuild_timer->setSingleShot(true);
    rebuild_timer->setInterval(300);
    // The source is checked because the attachment may be gone when the time is up.
    connect(rebuild_timer, &QTimer::timeout, this, [this] {
        if (source)
            _rebuild(source->cursor_position());
    });
    QAbstractScrollArea* editor = inspection->editor();
    // The editor's own signals, not its document's: an editor may be given a new document (the diff tab
    // loads each file into one), and the inspector follows whichever it shows.
    if (auto* edit = qobject_cast<QTextEdit*>(editor)) {
        connect(edit, &QTextEdit::cursorPositionChanged, this, &FieldInspector::_follow_cursor);
        connect(edit, &QTextEdit::textChanged, rebuild_timer, qOverload<>(&QTimer::start));
    } else {
        auto* plain = static_cast<QPlainTextEdit*>(editor);
        connect(plain, &QPlainTextEdit::cursorPositionChanged, this, &FieldInspector::_follow_cursor);
        connect(plain, &QPlainTextEdit::textChanged, rebuild_timer, qOverload<>(&QTimer::start));
    }
    // Connected after setModel, which gives the view a new selection model.
    connect(field_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { _node_selected(current); });
    _rebuild(position);
    field_tree->setColumnWidth(FieldTreeModel::PATH, 160);
    field_tree->setColumnWidth(FieldTreeModel::NAME, 240);
    field_tree->setColumnWidth(FieldTreeModel::VALUE, 160);
}

FieldInspector::~FieldInspector() = default;

std::pair<int, int> FieldInspector::range_of(const QModelIndex& index) const
{
    return model->range(index);
}

void FieldInspector::_rebuild(int position)
{
    try {
        _build(position);
        error_label->hide();
    } catch (const std::exception& e) {
        // The tree shows nothing rather than a part; the editor's text is not touched.
        model->reset(QString(), MessageStructure(), MessageSpan());
        error_label->setText(u"Failed to inspect the fields: %1"_s.arg(failure_text(e, u"show the fields"_s)));
        error_label->show();
    }
}

void FieldInspector::_build(int position)
{
    if (!source)
        return;
    // The plain text has one character for each block separator, so offsets in it equal the
    // document positions that the tree and the caret use.
    QString text = source->document()->toPlainText();
    const StreamLayout layout = split_stream(text);
    std::optional<MessageSpan> span;
    // Picks the last message that starts at or before the position: with starts 0, 100 and 200,
    // position 150 gives the second. A position in the gap behind a message still gives that
    // message. The loop counts on messages ordered by start.
    for (const MessageSpan& m : layout.messages) {
        if (m.start <= position)
            span = m;
        else
            break;
    }
    MessageStructure structure;
    if (span) {
        structure = parse_message_structure(text, *span);
    } else {
        // No message starts at or before the position, so the whole text is taken as one. It is
        // parsed before the span is made, which needs the number of segments.
        structure = parse_message_structure(text);
        span = MessageSpan{0, 0, text.size(), 1, int(structure.segments.size()), 0};
    }
    // The text is moved only after parsing has read it. It goes in whole, not cut to the message,
    // because segment offsets count from the start of the text.
    model->reset(std::move(text), std::move(structure), *span);
    _select_at(source->cursor_position());
}

void FieldInspector::_follow_cursor()
{
    // While a chosen node selects its text, the caret moves because of the tree, and the tree must
    // not answer.
    if (!source || syncing)
        return;
    if (rebuild_timer->isActive())
        return; // the text changed: the tree follows once rebuilt
    const int position = source->cursor_position();
    const MessageSpan& span = model->message_span();
    // One position past the end still counts as inside: for a span from 0 to 50, position 51 keeps
    // the tree and 52 rebuilds it. A span whose index is 0 is not checked for leaving.
    if (span.index > 0 && (position < span.start || position > span.end + 1)) {
        // The cursor went to another message of the text (or outside one).
        _rebuild(position);
        return;
    }
    _select_at(position);
}

void FieldInspector::_select_at(int position)
{
    const QModelIndex index = model->index_at(position);
    // Between segments there is nothing to point at, and the last selected node stays.
    if (!index.isValid())
        return;
    // Setting the current row calls _node_selected, which would select the element's text and so
    // move the caret that the user has just placed.
    syncing = true;
    field_tree->setCurrentIndex(index);
    field_tree->scrollTo(index);
    syncing = false;
}

void FieldInspector::_node_selected(const QModelIndex& index)
{
    if (syncing || !source || !index.isValid())
        return;
    const auto [start, end] = model->range(index);
    // Selecting puts the caret at the end of the range. Without the flag _follow_cursor would
    // answer that move, and the tree would jump from a chosen field to the deepest element at its
    // end.
    syncing = true;
    source->select(start, end);
    syncing = false;
}
