#pragma once

#include <QWidget>

class UserDialogs;

class ConverterTab : public QWidget
{
    Q_OBJECT

public:
    explicit ConverterTab(QWidget* parent = nullptr, UserDialogs* dialogs = nullptr);

private:
    UserDialogs* dialogs;
};
