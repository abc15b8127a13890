#include "ui/segment_editor_tab.h"

#include "ui/user_dialogs.h"

SegmentEditorTab::SegmentEditorTab(QWidget* parent, UserDialogs* user_dialogs)
    : QWidget(parent)
    , dialogs(dialogs_or_default(user_dialogs))
{
}
