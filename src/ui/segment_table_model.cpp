/*
 * Keeps a message as one text plus a small entry per segment, and shows it in a table and a
 * preview without building every row. An untouched entry is a place in that text and is parsed on
 * demand; an added or edited one points to a record of its own in owned. SegmentTableModel wraps
 * each change of the list in the signals its views need and caches the last record parsed.
 * MessagePreview reads the same list through a pointer: it holds the whole text or, when
 * windowed() is true, just the segments that fit its height. In that mode segment_bar counts
 * segments, and moving it refills the text.
 */
#include "ui/segment_table_model.h"

#include "core/message/code_points.h"
#include "core/message/segment_lines.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextBlock>
#include <QWheelEvent>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString MSH_NAME = u"MSH"_s;
constexpr int CONTENT_PREVIEW_LENGTH = 50;

// At most 50 code points of content; a longer one is cut after its 50th code point and gets "...".
QString content_preview(QStringView content)
{
    const qsizetype end = code_point_prefix(content, CONTENT_PREVIEW_LENGTH);
    // Content of exactly 50 code points gives an end equal to its size and is returned whole; 60
    // plain letters give 50 of them and the three dots.
    if (end >= content.size())
        return content.toString();
    return content.first(end).toString() + u"..."_s;
}

} // namespace

void SegmentList::load(QString message, const HL7Parser& message_parser)
{
    // The lines parse_message takes, each kept as its place in the text.
    const std::vector<QStringView> lines = segment_lines(message);
    std::vector<Entry> places;
    places.reserve(lines.size());
    qsizetype total = 0;
    for (const QStringView line : lines) {
        // The offset is the distance from the start of message, so the lines must be views into
        // that very string. In "MSH|a\rPID|b" the second segment is {6, 5, -1}, where -1 says it
        // has no record of its own.
        places.push_back(Entry{qint64(line.data() - message.constData()), qint32(line.size()), -1});
        total += line.size();
    }
    parser = message_parser;
    text = std::move(message); // moved, not copied: the places stay valid
    rows = std::move(places);
    // The new entries all have own at -1, so no row refers to the old records any more.
    owned.clear();
    total_size = total;
}

// The row is not checked, so callers pass one from 0 to below size(). An untouched row is parsed
// anew on every call.
SegmentRecord SegmentList::at(qsizetype row) const
{
    const Entry& entry = rows[size_t(row)];
    if (entry.own >= 0)
        return owned[size_t(entry.own)];
    return parser.parse_segment(content(row));
}

QString SegmentList::name(qsizetype row) const
{
    const Entry& entry = rows[size_t(row)];
    return entry.own >= 0 ? owned[size_t(entry.own)].name : parser.parse_segment(content(row)).name;
}

// The view points into text or into an owned record. Use it before the list is next changed.
QStringView SegmentList::content(qsizetype row) const
{
    const Entry& entry = rows[size_t(row)];
    if (entry.own >= 0)
        return owned[size_t(entry.own)].content;
    return QStringView(text).sliced(entry.begin, entry.length);
}

void SegmentList::append(SegmentRecord record)
{
    // The size is added before the move, which may leave record empty.
    total_size += record.content.size();
    owned.push_back(std::move(record));
    rows.push_back(Entry{0, 0, qint32(owned.size() - 1)});
}

void SegmentList::replace(qsizetype row, SegmentRecord record)
{
    // content(row) still gives the old content here, so this has to precede the assignment: 10
    // characters replaced by 14 add 4 to the total.
    total_size += record.content.size() - content(row).size();
    Entry& entry = rows[size_t(row)];
    if (entry.own >= 0) {
        owned[size_t(entry.own)] = std::move(record);
    } else {
        owned.push_back(std::move(record));
        // The entry keeps its place in text, but from now on own decides and that place is no
        // longer read.
        entry.own = qint32(owned.size() - 1);
    }
}

void SegmentList::erase(qsizetype row)
{
    total_size -= content(row).size();
    // A copy, because erasing from rows would leave a reference pointing at another row or past
    // the end.
    const Entry entry = rows[size_t(row)];
    rows.erase(rows.begin() + row);
    if (entry.own >= 0)
        owned[size_t(entry.own)] = SegmentRecord{}; // its place stays, so the other rows keep their indices
}

// Joins the rows from first up to but not including last, with a CR between them and none at the
// end. An empty range gives an empty string.
QString SegmentList::joined(qsizetype first, qsizetype last) const
{
    qsizetype length = 0;
    // Counts one separator per row, one more than is written: "AB" and "C" reserve 5 characters
    // and give "AB\rC", which has 4.
    for (qsizetype row = first; row < last; ++row)
        length += content(row).size() + 1;
    QString result;
    result.reserve(length);
    for (qsizetype row = first; row < last; ++row) {
        if (row > first)
            result += u'\r';
        result += content(row);
    }
    return result;
}

SegmentTableModel::SegmentTableModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void SegmentTableModel::load(QString message, const HL7Parser& parser)
{
    // Made beside the rows shown, which stay as they are when memory runs out.
    SegmentList loaded;
    loaded.load(std::move(message), parser);
    beginResetModel();
    list = std::move(loaded);
    // The cached record belongs to the old list, even if its row number exists in the new one too.
    cached_row = -1;
    endResetModel();
}

void SegmentTableModel::append(SegmentRecord record)
{
    // Qt wants the insertion announced before it happens, so the new row's number is the size
    // before the append. The cache may stay, as earlier rows do not move.
    const int row = int(list.size());
    beginInsertRows({}, row, row);
    list.append(std::move(record));
    endInsertRows();
}

void SegmentTableModel::replace(int row, SegmentRecord record)
{
    list.replace(row, std::move(record));
    cached_row = -1;
    emit dataChanged(index(row, 0), index(row, 2));
}

void SegmentTableModel::remove(int row)
{
    beginRemoveRows({}, row, row);
    list.erase(row);
    // The rows after the removed one move up by one, so a cached row number could now name a
    // different segment.
    cached_row = -1;
    endRemoveRows();
}

void SegmentTableModel::refill()
{
    beginResetModel();
    cached_row = -1;
    endResetModel();
}

int SegmentTableModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children. Qt's table models answer 0 for a valid parent, or a view could take
    // the cells for a tree.
    return parent.isValid() ? 0 : int(list.size());
}

int SegmentTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

// A view asks for several columns and roles of one row in succession; the cache makes that a
// single parse. The reference is good until another row is asked for or the model changes.
const SegmentRecord& SegmentTableModel::_record(int row) const
{
    if (row != cached_row) {
        cached = list.at(row);
        cached_row = row;
    }
    return cached;
}

QVariant SegmentTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    switch (role) {
    case Qt::DisplayRole: {
        const SegmentRecord& record = _record(index.row());
        if (index.column() == 0)
            return record.name;
        if (index.column() == 1)
            return content_preview(record.content);
        return record.description;
    }
    case ContentRole:
        return _record(index.row()).content;
    case Qt::FontRole:
        if (index.column() < 2)
            return QFont(u"Consolas"_s, 10);
        return {};
    case Qt::BackgroundRole:
        if (_record(index.row()).name == MSH_NAME)
            return QBrush(QColor(108, 92, 231, 50)); // a light tint of the accent colour
        return {};
    default:
        return {};
    }
}

QVariant SegmentTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 3) {
        static const QString labels[3] = {u"Segment"_s, u"Content"_s, u"Description"_s};
        return labels[section];
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags SegmentTableModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

MessagePreview::MessagePreview(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    segment_bar = new QScrollBar(Qt::Vertical, this);
    segment_bar->setObjectName(u"segment_scroll_bar"_s);
    segment_bar->hide();
    // While windowed, the bar's value is the number of the segment at the top. A value equal to
    // window_first needs no refill.
    connect(segment_bar, &QScrollBar::valueChanged, this, [this](int value) {
        if (windowed() && value != window_first) {
            window_first = value;
            _fill_window();
        }
    });
}

void MessagePreview::show_segments(const SegmentList* segments)
{
    // Keeps the pointer, not a copy, so the list must outlive its use here, and this has to be
    // called again after each change to it.
    source = segments;
    if (!source || source->empty()) {
        segment_bar->hide();
        setViewportMargins(0, 0, 0, 0);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        clear();
        return;
    }
    if (!windowed()) {
        segment_bar->hide();
        setViewportMargins(0, 0, 0, 0);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Where the user was reading stays in view after a change.
        const int position = verticalScrollBar()->value();
        setPlainText(source->joined());
        // setPlainText() has moved the view back to the top. The bar limits the old position to
        // its new range if the text became shorter.
        verticalScrollBar()->setValue(position);
        return;
    }
    // The built-in bar would measure just the few lines loaded, so segment_bar takes its place.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _place_segment_bar();
    segment_bar->show();
    _fill_window();
}

qsizetype MessagePreview::first_segment() const
{
    return windowed() ? window_first : firstVisibleBlock().blockNumber();
}

void MessagePreview::scroll_to_segment(qsizetype row)
{
    if (windowed()) {
        // The bar's valueChanged signal does the refill, and the bar limits a row outside its
        // range.
        segment_bar->setValue(int(row));
        return;
    }
    // In the whole text a segment whose content holds line breaks takes several blocks.
    qsizetype block = 0;
    // Adds up the blocks of the rows before: contents with 0 and 2 line feeds take 1 and 3 blocks,
    // so row 2 starts at block 4.
    for (qsizetype i = 0; i < row && i < source->size(); ++i)
        block += source->content(i).count(u'\n') + 1;
    verticalScrollBar()->setValue(int(block));
}

void MessagePreview::_fill_window()
{
    const qsizetype count = source->size();
    // One line more than fits, for the one partly visible at the bottom: a height of 300 at 15 a
    // line gives 21. The inner max prevents a division by zero.
    const int lines = std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing())) + 1;
    {
        // Changing the range can change the value, whose signal would call this method again
        // before the window is settled.
        const QSignalBlocker quiet(segment_bar);
        segment_bar->setRange(0, int(std::max<qsizetype>(0, count - 1)));
        segment_bar->setPageStep(lines);
        segment_bar->setSingleStep(1);
        // After a deletion the old top may be past the end: with 5 segments left, 7 becomes 4.
        window_first = std::clamp<qsizetype>(window_first, 0, std::max<qsizetype>(0, count - 1));
        segment_bar->setValue(int(window_first));
    }
    setPlainText(source->joined(window_first, std::min(count, window_first + lines)));
}

void MessagePreview::_place_segment_bar()
{
    const int width = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, segment_bar);
    setViewportMargins(0, 0, width, 0);
    const QRect area = contentsRect();
    // QRect::right() is the last pixel inside, hence the + 1: in an area from 0 to 199, a bar 15
    // wide starts at 185.
    segment_bar->setGeometry(area.right() - width + 1, area.top(), width, area.height());
}

void MessagePreview::resizeEvent(QResizeEvent* event)
{
    // The base class goes first, since the number of lines in the window follows from the
    // viewport's new height.
    QPlainTextEdit::resizeEvent(event);
    if (windowed()) {
        _place_segment_bar();
        _fill_window();
    }
}

void MessagePreview::wheelEvent(QWheelEvent* event)
{
    if (!windowed()) {
        QPlainTextEdit::wheelEvent(event);
        return;
    }
    // Qt reports 120 for a usual notch, so 120 / 40 = 3. Turning the wheel away from the user is
    // positive and must lower the value.
    const int steps = event->angleDelta().y() / 40; // three segments a notch, as a text view scrolls lines
    segment_bar->setValue(segment_bar->value() - steps);
    event->accept();
}

void MessagePreview::keyPressEvent(QKeyEvent* event)
{
    // The base class would scroll within the loaded window alone, so these keys move segment_bar
    // instead. Home and End without Control still go to the text view.
    if (windowed()) {
        const bool control = event->modifiers() & Qt::ControlModifier;
        switch (event->key()) {
        case Qt::Key_Up:
            segment_bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
            return;
        case Qt::Key_Down:
            segment_bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            return;
        case Qt::Key_PageUp:
            segment_bar->triggerAction(QAbstractSlider::SliderPageStepSub);
            return;
        case Qt::Key_PageDown:
            segment_bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            return;
        case Qt::Key_Home:
            if (control) {
                segment_bar->triggerAction(QAbstractSlider::SliderToMinimum);
                return;
            }
            break;
        case Qt::Key_End:
            if (control) {
                segment_bar->triggerAction(QAbstractSlider::SliderToMaximum);
                return;
            }
            break;
        default:
            break;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}
