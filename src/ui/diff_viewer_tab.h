#pragma once

#include <QWidget>

class UserDialogs;

class DiffViewerTab : public QWidget
{
    Q_OBJECT

public:
    explicit DiffViewerTab(QWidget* parent = nullptr, UserDialogs* dialogs = nullptr);

private:
    UserDialogs* dialogs;
};
