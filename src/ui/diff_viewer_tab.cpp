#include "ui/diff_viewer_tab.h"

#include "ui/user_dialogs.h"

DiffViewerTab::DiffViewerTab(QWidget* parent, UserDialogs* user_dialogs)
    : QWidget(parent)
    , dialogs(dialogs_or_default(user_dialogs))
{
}
