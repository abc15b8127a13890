#pragma once

#include <QWidget>

class UserDialogs;

class BatchConverterTab : public QWidget
{
    Q_OBJECT

public:
    explicit BatchConverterTab(QWidget* parent = nullptr, UserDialogs* dialogs = nullptr);

private:
    UserDialogs* dialogs;
};
