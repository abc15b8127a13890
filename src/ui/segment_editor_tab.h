#pragma once

#include <QWidget>

class UserDialogs;

class SegmentEditorTab : public QWidget
{
    Q_OBJECT

public:
    explicit SegmentEditorTab(QWidget* parent = nullptr, UserDialogs* dialogs = nullptr);

private:
    UserDialogs* dialogs;
};
