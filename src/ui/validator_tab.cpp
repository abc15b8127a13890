#include "ui/validator_tab.h"

#include "ui/user_dialogs.h"

ValidatorTab::ValidatorTab(QWidget* parent, UserDialogs* user_dialogs)
    : QWidget(parent)
    , dialogs(dialogs_or_default(user_dialogs))
{
}
