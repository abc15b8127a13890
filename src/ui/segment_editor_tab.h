#pragma once

#include "core/message/hl7_parser.h"

#include <QDialog>
#include <QWidget>

#include <optional>
#include <vector>

class MessagePreview;
class QLineEdit;
class QPushButton;
class QTableView;
class QTextEdit;
class SegmentTableModel;
class UserDialogs;

// Lists the segments of one message file as table rows with a read-only preview of the whole message;
// segments are added, edited and deleted through SegmentDialog and the result exported as a message file.
// The segments live in the table's model; the table and the preview show them and hold no data of their own.
// A message file dropped on the table or the preview is loaded as if chosen in the file dialog.
class SegmentEditorTab : public QWidget
{
    Q_OBJECT

public:
    explicit SegmentEditorTab(QWidget* parent = nullptr, UserDialogs* dialogs = nullptr);

    void load_message();
    void add_segment();
    void edit_segment();
    void delete_segment();
    void export_message();
    void update_table();
    void update_preview();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setup_ui();
    void _load_path(const QString& path);
    int _selected_row() const;
    void _show_row(int row);

    UserDialogs* dialogs;
    HL7Parser parser;
    SegmentTableModel* segment_model = nullptr; // the message being edited, as an ordered list of records
    QPushButton* load_btn = nullptr;
    QPushButton* add_btn = nullptr;
    QPushButton* edit_btn = nullptr;
    QPushButton* delete_btn = nullptr;
    QPushButton* export_btn = nullptr;
    QTableView* segment_table = nullptr;
    MessagePreview* preview_text = nullptr;
};

// The modal dialog that makes one segment record: opened with a record it edits that record ("Edit
// Segment"), without one it makes a new one ("Add Segment"). Its records carry name, content and
// description only, each trimmed of whitespace at both ends.
class SegmentDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SegmentDialog(QWidget* parent = nullptr, const std::optional<SegmentRecord>& segment_data = std::nullopt);

    void load_segment_data();
    SegmentRecord get_segment_data() const;

private:
    void setup_ui();

    SegmentRecord segment_data;
    QLineEdit* name_input = nullptr;
    QTextEdit* content_input = nullptr;
    QLineEdit* desc_input = nullptr;
};
