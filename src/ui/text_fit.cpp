/*
 * Raises a widget's maximum size to its size hint where the hint is larger, when attached and
 * again on polish, style, font and show events.
 */
#include "ui/text_fit.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace {

class TextFit : public QObject
{
public:
    explicit TextFit(QWidget* fitted)
        : QObject(fitted)
        , widget(fitted)
        , maximum(fitted->maximumSize())
    {
        widget->installEventFilter(this);
        _apply();
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Polish:
        case QEvent::StyleChange:
        case QEvent::FontChange:
        case QEvent::Show:
            _apply();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void _apply()
    {
        const QSize hint = widget->sizeHint();
        // Compares with the stored maximum, so the limit can fall again: width 100 with hint 130
        // gives 130, and a later hint of 90 gives 100.
        widget->setMaximumSize(std::max(maximum.width(), hint.width()), std::max(maximum.height(), hint.height()));
    }

    QWidget* widget;
    QSize maximum;
};

} // namespace

void keep_text_whole(QWidget* widget)
{
    new TextFit(widget); // owned by the widget
}
