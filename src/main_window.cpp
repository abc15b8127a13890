/*
 * Builds the main window and wires its parts together. The constructor first creates the widgets,
 * then styles the window, then centres it, so the centring works on the size set earlier. While
 * the widgets are built, the diff tab's signal and the tab widget's signal are both tied to the
 * status bar, which shows a comparison's outcome and drops it on a tab change. The About box is
 * built anew at each request and blocks its caller until closed.
 */
#include "main_window.h"

#include "ui/batch_converter_tab.h"
#include "ui/converter_tab.h"
#include "ui/diff_viewer_tab.h"
#include "ui/segment_editor_tab.h"
#include "ui/styles.h"
#include "ui/validator_tab.h"
#include "version.h"

#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// These constants have external linkage because the header declares them extern; without that
// include, const would keep them local to this file. APP_VERSION is built during static
// initialisation, so another file's static initialiser may find it still empty.
const QString APP_NAME = u"Tolvane by Corvell"_s;
const QString APP_VERSION = QString::fromLatin1(TOLVANE_VERSION);
const QString MAKER_WEB_ADDRESS = u"https://corvell.dev"_s;
const QString MAKER_WEB_DOMAIN = u"corvell.dev"_s;

namespace {

// How long the status bar shows the outcome of a comparison.
constexpr int COMPARISON_MESSAGE_MS = 10000;

} // namespace

MainWindow::MainWindow()
{
    setup_ui();
    apply_styles();
    center_window();
}

void MainWindow::setup_ui()
{
    setWindowTitle(APP_NAME);
    // The size is what center_window later works with; the position 50, 50 remains if there is no
    // primary screen.
    setGeometry(50, 50, 1200, 750);

    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);

    create_toolbar();

    tab_widget = new QTabWidget(central);
    tab_widget->setObjectName(u"tab_widget"_s);
    tab_widget->setDocumentMode(true);
    tab_widget->setStyleSheet(TAB_WIDGET_STYLE);

    // The tabs start without a parent; addTab gives each one to the tab widget, which deletes it
    // in the end. The order of the addTab calls is the order on screen, so index 0 is the
    // converter.
    converter_tab = new ConverterTab;
    validator_tab = new ValidatorTab;
    segment_editor_tab = new SegmentEditorTab;
    diff_viewer_tab = new DiffViewerTab;
    batch_converter_tab = new BatchConverterTab;
    converter_tab->setObjectName(u"converter_tab"_s);
    validator_tab->setObjectName(u"validator_tab"_s);
    segment_editor_tab->setObjectName(u"segment_editor_tab"_s);
    diff_viewer_tab->setObjectName(u"diff_viewer_tab"_s);
    batch_converter_tab->setObjectName(u"batch_converter_tab"_s);
    tab_widget->addTab(converter_tab, u"🔄 Converter"_s);
    tab_widget->addTab(validator_tab, u"✓ Validator"_s);
    tab_widget->addTab(segment_editor_tab, u"✎ Segment Editor"_s);
    tab_widget->addTab(diff_viewer_tab, u"↔ Diff Viewer"_s);
    tab_widget->addTab(batch_converter_tab, u"📦 Batch Converter"_s);
    tab_widget->setCurrentIndex(0);
    layout->addWidget(tab_widget);

    status_bar = new QStatusBar(this);
    status_bar->setObjectName(u"status_bar"_s);
    setStatusBar(status_bar);
    // Shown without a timeout, this stays until another message replaces it. It does not come back
    // once a timed message has run out; the bar is then empty.
    status_bar->showMessage(u"Ready"_s);
    status_bar->setStyleSheet(u"QStatusBar { background-color: #181825; color: #CDD6F4; font-size: 9pt; }"_s);
    // A comparison's outcome belongs to the diff tab: it goes after a while or when another tab is chosen.
    connect(diff_viewer_tab, &DiffViewerTab::comparison_finished, status_bar,
            [this](const QString& message) { status_bar->showMessage(message, COMPARISON_MESSAGE_MS); });
    // Connected after the tabs are added, so filling the tab widget does not run this. The prefix
    // test spares messages of other kinds, and it must match how the diff tab begins its text: an
    // outcome worded otherwise stays until its 10 seconds are over.
    connect(tab_widget, &QTabWidget::currentChanged, status_bar, [this] {
        if (status_bar->currentMessage().startsWith(u"Comparison complete: "))
            status_bar->clearMessage();
    });

    auto* version_label = new QLabel(u"v%1"_s.arg(APP_VERSION), status_bar);
    version_label->setObjectName(u"version_label"_s);
    version_label->setStyleSheet(u"color: #6C5CE7; padding: 0px 8px; font-size: 9pt;"_s);
    // A permanent widget sits at the right end and is not covered by temporary messages.
    status_bar->addPermanentWidget(version_label);
}

void MainWindow::create_toolbar()
{
    QToolBar* toolbar = addToolBar(u"Main"_s);
    toolbar->setObjectName(u"toolbar"_s);
    toolbar->setMovable(false);
    toolbar->setIconSize(QSize(20, 20));
    toolbar->setStyleSheet(u"QToolBar { background-color: #181825; border: none; spacing: 2px; padding: 2px; }"_s);

    QAction* about = toolbar->addAction(u"ℹ️ About"_s);
    about->setObjectName(u"about_action"_s);
    connect(about, &QAction::triggered, this, &MainWindow::show_about);

    // The expanding spacer takes up the free width and so pushes the link to the toolbar's right
    // end.
    auto* spacer = new QWidget(toolbar);
    spacer->setObjectName(u"toolbar_spacer"_s);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);

    auto* link = new QLabel(toolbar);
    link->setObjectName(u"web_link"_s);
    link->setTextFormat(Qt::RichText);
    link->setText(u"<a href=\"%1\" style=\"color: #6C5CE7; text-decoration: none;\">%2</a>"_s.arg(
        MAKER_WEB_ADDRESS, MAKER_WEB_DOMAIN));
    link->setStyleSheet(u"font-size: 9pt;"_s);
    link->setOpenExternalLinks(true);
    toolbar->addWidget(link);
}

void MainWindow::apply_styles()
{
    // Set on the window, the sheet also reaches its child widgets and the About dialog; where a
    // widget has its own sheet, that one wins.
    setStyleSheet(MODERN_STYLE);
}

// QRect::center rounds down: an area of 1920 x 1080 at 0, 0 has its centre at 959, 539, so a 1200
// x 750 frame goes to 359, 164. A frame larger than the area starts above or left of it.
QPoint MainWindow::centred_position(const QRect& available, const QSize& frame_size)
{
    const QPoint centre = available.center();
    return {centre.x() - frame_size.width() / 2, centre.y() - frame_size.height() / 2};
}

void MainWindow::center_window()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The available area leaves out panels and taskbars. The window is not shown yet, so the frame
    // size may still lack the title bar and borders.
    move(centred_position(screen->availableGeometry(), frameGeometry().size()));
}

void MainWindow::show_about()
{
    // The dialog can live on the stack because exec returns only after it closes; its child
    // widgets are deleted with it.
    QDialog dialog(this);
    dialog.setObjectName(u"about_dialog"_s);
    dialog.setWindowTitle(u"About Tolvane"_s);
    dialog.setModal(true);
    dialog.setMinimumWidth(400);
    dialog.setMaximumHeight(500);

    auto* layout = new QVBoxLayout(&dialog);
    layout->setSpacing(10);

    auto* content = new QLabel(&dialog);
    content->setObjectName(u"about_text"_s);
    content->setWordWrap(true);
    content->setTextFormat(Qt::RichText);
    content->setAlignment(Qt::AlignCenter);
    content->setOpenExternalLinks(true);
    // Both %2 markers, the link's target and its text, receive the same address.
    content->setText(uR"(<div align="center">
<h2 style="color: #6C5CE7; margin: 0;">Tolvane</h2>
<p style="margin: 0;"><b>by Corvell</b></p>
<p style="margin: 0;"><b>Version %1</b></p>
<br>
<p style="margin: 0;">A professional HL7 message management tool for healthcare integration.</p>
<br>
<p style="margin: 0;"><b>Features:</b></p>
<table align="center" cellspacing="0" cellpadding="0"><tr><td>
<ul style="margin: 0; padding-left: 20px; -qt-list-indent: 1;">
<li>HL7 ↔ Multiple formats conversion</li>
<li>HL7 validation</li>
<li>Segment editing</li>
<li>Message comparison</li>
<li>Batch processing</li>
</ul>
</td></tr></table>
<br><br>
<p style="margin: 0;">Visit: <a href="%2" style="color: #6C5CE7;">%2</a></p>
</div>)"_s.arg(APP_VERSION, MAKER_WEB_ADDRESS));
    layout->addWidget(content);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    auto* close = new QPushButton(u"Close"_s, &dialog);
    close->setObjectName(u"close_btn"_s);
    close->setStyleSheet(u"padding: 5px 15px;"_s);
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    dialog.exec();
}
