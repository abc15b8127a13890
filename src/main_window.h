#pragma once

#include <QMainWindow>

class BatchConverterTab;
class ConverterTab;
class DiffViewerTab;
class QStatusBar;
class QTabWidget;
class SegmentEditorTab;
class ValidatorTab;

extern const QString APP_NAME;          // "Tolvane by Corvell"
extern const QString APP_VERSION;       // the project's version, from version.h
extern const QString MAKER_WEB_ADDRESS; // the maker's site, with its scheme
extern const QString MAKER_WEB_DOMAIN;  // the same without the scheme

// The one top-level window: a toolbar, the five tool tabs and a status bar that the tabs may write to.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow();

    QTabWidget* tab_widget = nullptr;
    ConverterTab* converter_tab = nullptr;
    ValidatorTab* validator_tab = nullptr;
    SegmentEditorTab* segment_editor_tab = nullptr;
    DiffViewerTab* diff_viewer_tab = nullptr;
    BatchConverterTab* batch_converter_tab = nullptr;
    QStatusBar* status_bar = nullptr;

    // Top-left corner that centres a frame of frame_size on the area, by Qt's rectangle centre.
    static QPoint centred_position(const QRect& available, const QSize& frame_size);

public slots:
    void show_about();

private:
    void setup_ui();
    void create_toolbar();
    void apply_styles();
    void center_window();
};
