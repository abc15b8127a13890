#pragma once

#include "core/message/hl7_parser.h"

#include <QAbstractTableModel>
#include <QPlainTextEdit>

#include <optional>
#include <vector>

class QScrollBar;

// The segment editor's message as an ordered list of records. A loaded message is held once, as its text,
// with the place of each segment line in it; a line becomes the parser's record when it is asked for, so a
// message of a million segments costs its text and 16 bytes a segment. Records made by the dialog are held
// whole.
class SegmentList
{
public:
    // Every non-blank line of message, split as HL7Parser::parse_message splits it.
    void load(QString message, const HL7Parser& parser);

    qsizetype size() const { return qsizetype(rows.size()); }
    bool empty() const { return rows.empty(); }
    SegmentRecord at(qsizetype row) const;
    QString name(qsizetype row) const;
    QStringView content(qsizetype row) const;
    // All contents, in UTF-16 units, without the separators between them.
    qsizetype content_size() const { return total_size; }

    void append(SegmentRecord record);
    void replace(qsizetype row, SegmentRecord record);
    void erase(qsizetype row);

    // The contents of rows [first, last) joined by single CRs.
    QString joined(qsizetype first, qsizetype last) const;
    QString joined() const { return joined(0, size()); }

private:
    struct Entry
    {
        qint64 begin = 0;  // in text, for a loaded line
        qint32 length = 0; // of the content
        qint32 own = -1;   // index in owned for a record made by the dialog
    };

    HL7Parser parser;
    QString text;
    std::vector<Entry> rows;
    std::vector<SegmentRecord> owned;
    qsizetype total_size = 0;
};

// The rows of the segment table: "Segment", "Content" (cut after 50 characters) and "Description"; rows
// whose name is exactly MSH are tinted. Changes go through the model so the view updates only what moved.
class SegmentTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The whole content of a row's segment, in any column.
    static constexpr int ContentRole = Qt::UserRole;

    explicit SegmentTableModel(QObject* parent = nullptr);

    const SegmentList& segments() const { return list; }

    void load(QString message, const HL7Parser& parser);
    void append(SegmentRecord record);
    void replace(int row, SegmentRecord record);
    void remove(int row);
    void refill(); // tells the view that every row may have changed

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const SegmentRecord& _record(int row) const;

    SegmentList list;
    // A view asks for each role of each cell of a row in turn: the row's record is made once.
    mutable int cached_row = -1;
    mutable SegmentRecord cached;
};

// A read-only view of the whole message, one segment a line. Up to a million characters it holds the whole
// text; a larger message is shown through a window of the segments in view, with a scroll bar of its own
// over all segments, so that showing or changing a message of 100 MB costs what fits on the screen.
class MessagePreview : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr qsizetype WHOLE_TEXT_LIMIT = 1'000'000;

    explicit MessagePreview(QWidget* parent = nullptr);

    void show_segments(const SegmentList* segments);
    bool windowed() const { return source && source->content_size() > whole_text_limit; }
    // The segment on the first line in view.
    qsizetype first_segment() const;
    void scroll_to_segment(qsizetype row);
    QScrollBar* segment_scroll_bar() const { return segment_bar; }

    qsizetype whole_text_limit = WHOLE_TEXT_LIMIT; // tests lower it

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _fill_window();
    void _place_segment_bar();

    const SegmentList* source = nullptr;
    QScrollBar* segment_bar = nullptr;
    qsizetype window_first = 0;
};
