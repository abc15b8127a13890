/*
 * Turns a tooltip event over a table cell into a position in message text and asks
 * field_context_at what lies there. The event filter passes the pointer to tip_at, which finds the
 * character under it, joins the rows from the nearest header down to this one in a temporary
 * document, and looks up the matching position. An empty result hides the tooltip.
 */
#include "ui/table_field_tips.h"

#include "ui/field_inspection.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPlainTextDocumentLayout>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>

using namespace Qt::StringLiterals;

namespace {

// As far back as a hover in an editor looks for its MSH.
constexpr int LOOKBACK_ROWS = 4000;

} // namespace

TableFieldTips* TableFieldTips::attach(QAbstractItemView* view, int content_role, int content_column)
{
    return new TableFieldTips(view, content_role, content_column);
}

TableFieldTips::TableFieldTips(QAbstractItemView* view, int content_role, int content_column)
    : QObject(view)
    , view(view)
    , content_role(content_role)
    , content_column(content_column)
{
    // Tooltip events reach the viewport with positions in its coordinates, which is what indexAt
    // expects.
    view->viewport()->installEventFilter(this);
}

QString TableFieldTips::tip_at(const QPoint& point) const
{
    const QModelIndex index = view->indexAt(point);
    if (!index.isValid())
        return {};
    const QAbstractItemModel* model = index.model();
    const int row = index.row();

    // The character under the pointer, within the shown start of the content.
    int offset = 0;
    if (index.column() == content_column) {
        const QString shown = index.data(Qt::DisplayRole).toString();
        const QVariant font = index.data(Qt::FontRole);
        const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : view->font());
        // Qt's standard item delegate insets cell text by this much.
        const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        const int x = point.x() - view->visualRect(index).left() - margin;
        // Counts the characters that end at or left of the pointer: with 7-pixel characters and x
        // at 20, two fit (14) and a third doesn't (21), so offset is 2.
        while (offset < shown.size() && metrics.horizontalAdvance(shown.left(offset + 1)) <= x)
            ++offset;
    }

    // The rows back to the message's header, as an editor would show them.
    int first = row;
    while (first > 0 && row - first < LOOKBACK_ROWS
           && !model->index(first, 0).data(content_role).toString().startsWith(u"MSH"))
        --first;
    QString text;
    for (int r = first; r < row; ++r)
        text += model->index(r, 0).data(content_role).toString() + u'\n';
    const int line_start = int(text.size());
    text += model->index(row, 0).data(content_role).toString();

    QTextDocument document;
    document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
    document.setPlainText(text);
    // The shown text can differ in length from the real content, so the offset is capped at the
    // segment's end.
    const auto context = field_context_at(&document, line_start + std::min(offset, int(text.size()) - line_start));
    return context ? field_tooltip_text(*context) : QString();
}

bool TableFieldTips::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ToolTip && watched == view->viewport()) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = tip_at(help->pos());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, view->viewport());
        // Consumes the event even without a tip, so the view doesn't show a tooltip of its own.
        return true;
    }
    return QObject::eventFilter(watched, event);
}
