/*
 * Checks what the main window presents: tabs, status bar, toolbar, style sheet, centred position,
 * splash picture and About box, and also how asset files are found on disk. Each test creates the
 * objects it needs, so the order of the tests does not matter. Visible texts, sizes and colours
 * are compared with literal values, so changing one in the program means changing it here too. The
 * About box is modal and is read and closed from a timer that is queued before it opens.
 */
#include "main_window.h"
#include "splash_screen.h"
#include "ui/asset_paths.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

using namespace Qt::StringLiterals;

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void tabs_in_order();
    void status_bar_texts();
    void toolbar_items();
    void theme_on_the_window_itself();
    void centring_data();
    void centring();
    void splash_pixels();
    void about_dialog();
    void assets_found_data();
    void assets_found();
};

void TestMainWindow::tabs_in_order()
{
    MainWindow window;
    const QStringList labels = {u"🔄 Converter"_s, u"✓ Validator"_s, u"✎ Segment Editor"_s, u"↔ Diff Viewer"_s,
                                u"📦 Batch Converter"_s};
    // The class of each page is checked as well as its label, since a label alone would not show
    // that the right page sits behind it.
    const QStringList classes = {u"ConverterTab"_s, u"ValidatorTab"_s, u"SegmentEditorTab"_s, u"DiffViewerTab"_s,
                                 u"BatchConverterTab"_s};
    QCOMPARE(window.tab_widget->count(), 5);
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(window.tab_widget->tabText(i), labels[i]);
        QCOMPARE(window.tab_widget->widget(i)->metaObject()->className(), classes[i].toLatin1());
    }
    QCOMPARE(window.tab_widget->currentIndex(), 0);
    QVERIFY(window.tab_widget->documentMode());
    QCOMPARE(window.windowTitle(), u"Tolvane by Corvell"_s);
    QCOMPARE(window.size(), QSize(1200, 750));
}

void TestMainWindow::status_bar_texts()
{
    MainWindow window;
    // QMainWindow::statusBar() creates a new bar when none is set, so equality shows that the
    // `status_bar` member is the one installed.
    QCOMPARE(window.statusBar(), window.status_bar);
    QCOMPARE(window.status_bar->currentMessage(), u"Ready"_s);
    auto* version = window.status_bar->findChild<QLabel*>(u"version_label"_s);
    QVERIFY(version);
    QCOMPARE(version->text(), u"v1.0.0"_s);
}

void TestMainWindow::toolbar_items()
{
    MainWindow window;
    auto* toolbar = window.findChild<QToolBar*>(u"toolbar"_s);
    QVERIFY(toolbar);
    QCOMPARE(toolbar->windowTitle(), u"Main"_s);
    QVERIFY(!toolbar->isMovable());
    const QList<QAction*> actions = toolbar->actions();
    QCOMPARE(actions.size(), 3); // About, the spacer, the link
    QCOMPARE(actions[0]->text(), u"ℹ️ About"_s);
    auto* link = window.findChild<QLabel*>(u"web_link"_s);
    QVERIFY(link->openExternalLinks());
    // The link's target is the full address while its visible text is the domain. Matching the
    // closing tag as well ties the second check to the visible text, not to the href.
    QVERIFY(link->text().contains(u"href=\"%1\""_s.arg(MAKER_WEB_ADDRESS)));
    QVERIFY(link->text().contains(u">%1</a>"_s.arg(MAKER_WEB_DOMAIN)));
}

void TestMainWindow::theme_on_the_window_itself()
{
    MainWindow window;
    QVERIFY(window.styleSheet().contains(u"QMessageBox"_s));
    // The style sheet reaches the window's child dialogs by inheritance, so nothing has to be set
    // on the application.
    QVERIFY(qApp->styleSheet().isEmpty());
}

void TestMainWindow::centring_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("corner");

    // Qt's centre of an even-sized area lies half a pixel up and left of the true centre.
    QTest::newRow("1920x1080 at the origin") << QRect(0, 0, 1920, 1080) << QPoint(959 - 600, 539 - 375);
    // A width of 1921 covers pixels 0 to 1920, whose centre is 960. A width of 1920 covers 0 to
    // 1919, and 959.5 is rounded down to 959.
    QTest::newRow("odd size") << QRect(0, 0, 1921, 1081) << QPoint(960 - 600, 540 - 375);
    // The area covers y from 28 to 799, so its centre is 413 and the window's top lands at 413 -
    // 375 = 38, below the bar.
    QTest::newRow("below a top bar") << QRect(0, 28, 1280, 772) << QPoint(639 - 600, 413 - 375);
    // The area's left edge carries over into the result, x = 2279, so the window opens on the
    // screen asked for.
    QTest::newRow("second screen") << QRect(1920, 0, 1920, 1080) << QPoint(1920 + 959 - 600, 539 - 375);
}

void TestMainWindow::centring()
{
    QFETCH(QRect, available);
    QFETCH(QPoint, corner);
    QCOMPARE(MainWindow::centred_position(available, QSize(1200, 750)), corner);
    // Odd window sizes are halved by integer division: 11 / 2 is 5, which puts the corner at 49 -
    // 5 = 44.
    QCOMPARE(MainWindow::centred_position(QRect(0, 0, 100, 100), QSize(11, 11)), QPoint(49 - 5, 49 - 5));
}

void TestMainWindow::splash_pixels()
{
    const QImage image = SplashScreen::paint_pixmap().toImage();
    QCOMPARE(image.size(), QSize(600, 400));
    QCOMPARE(image.pixelColor(300, 3), QColor(108, 92, 231));  // the accent bar along the top
    QCOMPARE(image.pixelColor(5, 200), QColor(30, 30, 46));    // background
    QCOMPARE(image.pixelColor(599, 399), QColor(30, 30, 46));
    QCOMPARE(image.pixelColor(300, 7), QColor(30, 30, 46));    // the bar is 6 px high
    // Which pixels the glyphs cover depends on the font, so any light pixel in the band from y =
    // 80 to 139 counts as the title. The background's lightness is only 38.
    bool title_drawn = false;
    for (int x = 0; x < 600 && !title_drawn; ++x) {
        for (int y = 80; y < 140 && !title_drawn; ++y)
            title_drawn = image.pixelColor(x, y).lightness() > 200;
    }
    QVERIFY(title_drawn);
    SplashScreen splash;
    // The window flags also hold the window type, so they are masked down to the two hints before
    // comparing.
    QCOMPARE(splash.windowFlags() & (Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint),
             Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
}

void TestMainWindow::about_dialog()
{
    MainWindow window;
    QString title;
    QString text;
    // show_about() returns only after the dialog closes, so the lambda has to be queued first and
    // runs in the dialog's own event loop. If no dialog is active, both strings stay empty and the
    // checks below fail.
    QTimer::singleShot(0, &window, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        title = dialog->windowTitle();
        text = dialog->findChild<QLabel*>(u"about_text"_s)->text();
        dialog->findChild<QPushButton*>(u"close_btn"_s)->click();
    });
    window.show_about();
    QCOMPARE(title, u"About Tolvane"_s);
    for (const QString& part : {u"Version 1.0.0"_s, u"HL7 ↔ Multiple formats conversion"_s, u"Batch processing"_s,
                                u"Visit: "_s, MAKER_WEB_ADDRESS})
        QVERIFY2(text.contains(part), qPrintable(part));
}

QTEST_MAIN(TestMainWindow)
void TestMainWindow::assets_found_data()
{
    QTest::addColumn<QStringList>("files"); // below a prefix that holds bin/, the executable's folder
    QTest::addColumn<QString>("found");
    QTest::newRow("build tree") << QStringList{u"bin/assets/icon.png"_s} << u"bin/assets/icon.png"_s;
    QTest::newRow("installed") << QStringList{u"share/tolvane/icon.png"_s} << u"share/tolvane/icon.png"_s;
    QTest::newRow("both: the build tree's") << QStringList{u"bin/assets/icon.png"_s, u"share/tolvane/icon.png"_s}
                                            << u"bin/assets/icon.png"_s;
    // An empty `found` means that no path is returned: a different file in the right folder is not
    // enough.
    QTest::newRow("another asset only") << QStringList{u"share/tolvane/icon.ico"_s} << QString();
    // Creating a file x below it turns icon.png into a directory, which must not be taken for the
    // icon.
    QTest::newRow("a folder of that name") << QStringList{u"share/tolvane/icon.png/x"_s} << QString();
}

// The icon is found beside the executable in a build and in the installed share folder after an install.
void TestMainWindow::assets_found()
{
    QFETCH(QStringList, files);
    QFETCH(QString, found);
    QTemporaryDir prefix;
    QVERIFY(QDir(prefix.path()).mkpath(u"bin"_s));
    for (const QString& file : files) {
        // The folders of the file are made first, because QFile::open creates a file but no
        // folders. The file stays empty, since only its existence matters.
        QVERIFY(QDir(prefix.path()).mkpath(QFileInfo(file).path()));
        QFile out(prefix.filePath(file));
        QVERIFY(out.open(QIODevice::WriteOnly));
    }
    // The share folder lies beside bin, not below it. The expected path is cleaned, so the
    // returned one must not contain ".." either.
    QCOMPARE(asset_path(prefix.filePath(u"bin"_s), u"icon.png"_s),
             found.isEmpty() ? QString() : QDir::cleanPath(prefix.filePath(found)));
}

#include "tst_main_window.moc"
