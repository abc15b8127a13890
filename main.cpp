#include "core/conversion/conversion_error.h"
#include "core/message/parallel_work.h"
#include "core/message/text_file.h"
#include "main_window.h"
#include "splash_screen.h"
#include "ui/asset_paths.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <exception>

using namespace Qt::StringLiterals;

namespace {

int run_program(int argc, char* argv[])
{
    // Without a display Qt would abort with a long message; say it in one line instead.
#if defined(Q_OS_LINUX)
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("tolvane: no display available (neither DISPLAY nor WAYLAND_DISPLAY is set)\n", stderr);
        return 1;
    }
#endif
    // Closed by SIGTERM, SIGINT or SIGHUP (a logout, a kill) in the middle of a save, the program removes the
    // save's temporary file before it ends.
    remove_pending_files_on_termination();
    share_heap_under_address_limit();
    QApplication app(argc, argv);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setOrganizationName(u"Corvell"_s);
    QApplication::setApplicationVersion(APP_VERSION);

    // The desktop entry's name, so that a Wayland desktop shows the entry's icon and name for the window.
    QGuiApplication::setDesktopFileName(u"io.github.tolvane.Tolvane"_s);
    const QString icon_path = asset_path(QCoreApplication::applicationDirPath(), u"icon.png"_s);
    if (!icon_path.isEmpty())
        QApplication::setWindowIcon(QIcon(icon_path));
    else if (const QIcon themed = QIcon::fromTheme(u"tolvane"_s); !themed.isNull())
        QApplication::setWindowIcon(themed);

    SplashScreen splash;
    splash.show();

    MainWindow window;
    // Started only now that the window is built, so the splash stays up for the build time plus 2 s. A precise
    // timer: a coarse one may fire up to 5% early.
    QTimer::singleShot(2000, Qt::PreciseTimer, &window, [&splash, &window] {
        splash.close();
        window.show();
    });
    return app.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    // Every action catches its own failures; one that still comes this far (memory that ran out where no
    // action was running) ends the program with one line rather than the runtime's own words.
    try {
        return run_program(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvane: %s\n", failure_text(e, u"go on"_s).toLocal8Bit().constData());
        return 1;
    }
}
