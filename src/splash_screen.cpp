/*
 * Paints the splash picture in code, so no image file is needed, and hands it to a frameless
 * window kept on top. paint_pixmap is static because it runs before the base class is constructed.
 */
#include "splash_screen.h"

#include "main_window.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

using namespace Qt::StringLiterals;

namespace {

// Centres the text in a band across the full 600 pixels of the pixmap: y 80 with height 60 covers
// rows 80 to 139.
void draw_line(QPainter& painter, int y, int height, int points, bool bold, const QColor& colour,
               const QString& text)
{
    QFont font(u"Segoe UI"_s, points);
    font.setBold(bold);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QRect(0, y, 600, height), Qt::AlignCenter, text);
}

} // namespace

QPixmap SplashScreen::paint_pixmap()
{
    QPixmap pixmap(600, 400);
    pixmap.fill(QColor(30, 30, 46));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(108, 92, 231));
    painter.drawRect(0, 0, 600, 6);
    draw_line(painter, 80, 60, 28, true, QColor(255, 255, 255), u"Tolvane"_s);
    draw_line(painter, 140, 30, 14, false, QColor(200, 200, 210), u"by Corvell"_s);
    draw_line(painter, 190, 20, 10, false, QColor(160, 160, 180), u"Version %1"_s.arg(APP_VERSION));
    draw_line(painter, 260, 25, 11, false, QColor(108, 92, 231), u"Loading..."_s);
    draw_line(painter, 370, 20, 9, false, QColor(128, 128, 140), MAKER_WEB_ADDRESS);
    // Painting has to end before the pixmap is handed to the caller.
    painter.end();
    return pixmap;
}

SplashScreen::SplashScreen()
    : QSplashScreen(paint_pixmap())
{
    setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
}
