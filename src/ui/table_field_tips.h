#pragma once

#include <QObject>

class QAbstractItemView;

// The field tooltip of the message editors on a table of segments: hovering over a row's content names
// the element under the pointer ("PID[1]-5[1].2  Patient Name › Given Name", its raw text and value); on
// the other columns, the segment. The row's whole segment comes from content_role; the delimiters,
// version and occurrence from the rows back to its MSH. A child of the view; it never changes the model.
class TableFieldTips : public QObject
{
    Q_OBJECT

public:
    static TableFieldTips* attach(QAbstractItemView* view, int content_role, int content_column);

    bool eventFilter(QObject* watched, QEvent* event) override;
    // The tooltip for a point of the view's viewport, empty where there is none.
    QString tip_at(const QPoint& point) const;

private:
    TableFieldTips(QAbstractItemView* view, int content_role, int content_column);

    QAbstractItemView* view;
    int content_role;
    int content_column;
};
