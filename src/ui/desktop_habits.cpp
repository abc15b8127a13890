/*
 * Gives buttons a shortcut with a matching tool tip, and lets a widget take dropped local files. A
 * FileDrops object filters the target's drag and drop events, accepts those that carry at least
 * one local file, and hands the paths to the callback at the drop.
 */
#include "ui/desktop_habits.h"

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

QStringList local_paths(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        // Remote URLs are skipped, so a mixed drop passes on just its local files.
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

class FileDrops : public QObject
{
public:
    FileDrops(QWidget* target, std::function<void(const QStringList&)> open_paths)
        : QObject(target)
        , open(std::move(open_paths))
    {
        target->setAcceptDrops(true);
        target->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            // Unfiltered, the event reaches the target's own handling, such as dropping text into
            // an editor.
            if (local_paths(drag->mimeData()).isEmpty())
                return false;
            drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QStringList paths = local_paths(drop->mimeData());
            if (paths.isEmpty())
                return false;
            drop->acceptProposedAction();
            open(paths);
            return true;
        }
        default:
            return false;
        }
    }

private:
    std::function<void(const QStringList&)> open;
};

} // namespace

void set_shortcut(QAbstractButton* button, const QKeySequence& keys, const QString& what)
{
    button->setShortcut(keys);
    button->setToolTip(u"%1 (%2)"_s.arg(what, keys.toString(QKeySequence::NativeText)));
}

void accept_file_drops(QWidget* target, std::function<void(const QStringList&)> open)
{
    new FileDrops(target, std::move(open)); // owned by the target
}
