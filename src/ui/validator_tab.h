#pragma once

#include <QWidget>

class UserDialogs;

class ValidatorTab : public QWidget
{
    Q_OBJECT

public:
    explicit ValidatorTab(QWidget* parent = nullptr, UserDialogs* dialogs = nullptr);

private:
    UserDialogs* dialogs;
};
