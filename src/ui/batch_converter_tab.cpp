#include "ui/batch_converter_tab.h"

#include "ui/user_dialogs.h"

BatchConverterTab::BatchConverterTab(QWidget* parent, UserDialogs* user_dialogs)
    : QWidget(parent)
    , dialogs(dialogs_or_default(user_dialogs))
{
}
