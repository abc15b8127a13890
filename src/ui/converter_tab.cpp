#include "ui/converter_tab.h"

#include "ui/user_dialogs.h"

ConverterTab::ConverterTab(QWidget* parent, UserDialogs* user_dialogs)
    : QWidget(parent)
    , dialogs(dialogs_or_default(user_dialogs))
{
}
