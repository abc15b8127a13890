#pragma once

#include <QSplashScreen>

// Shown while the main window is built; paints its own colours, untouched by the theme.
class SplashScreen : public QSplashScreen
{
    Q_OBJECT

public:
    SplashScreen();

    static QPixmap paint_pixmap();
};
