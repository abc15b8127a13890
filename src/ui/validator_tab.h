#pragma once

#include "core/validation/validator.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QTreeWidget;
class UserDialogs;

// The validator tab: validates the editor's message against a chosen version, strictly or not, and shows a
// one-line summary and one tree row for the message type, each error and each warning. Runs on the GUI thread.
class ValidatorTab : public QWidget
{
    Q_OBJECT

public:
    explicit ValidatorTab(QWidget* parent = nullptr, UserDialogs* dialogs = nullptr);

public slots:
    void validate_message();
    void clear_all();
    void load_file();

private:
    void setup_ui();
    void _validate();
    void _load_path(const QString& path);

    UserDialogs* dialogs;
    const HL7Validator validator;
    QPushButton* validate_btn = nullptr;
    QPushButton* clear_btn = nullptr;
    QPushButton* load_btn = nullptr;
    QComboBox* version_combo = nullptr;
    QCheckBox* strict_check = nullptr;
    QTextEdit* input_text = nullptr;
    QTreeWidget* results_tree = nullptr;
    QLabel* summary_label = nullptr;
    QProgressBar* progress_bar = nullptr;
};
