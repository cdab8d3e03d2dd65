/*
 * Draws a coloured border around a screen area out of up to four separate borderless windows, one
 * for each side. The constructor works out the strips, drops those that no screen shows, and sets
 * up the rest without showing them; show() then brings them up together. The vector owns the
 * windows, so the pointers windows() gives out last only as long as this object.
 */
#include "record/RecordingFrame.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>

namespace ivoreld
{

RecordingFrame::RecordingFrame(const QRect &area)
{
    const int t = kThickness;
    // With an area at 100,100 of 200x50 and a thickness of 2, outer is 98,98 of 204x54. The top
    // and bottom strips take its full width and so the corners; QRect's bottom() is the last row
    // inside, 149, so the bottom strip starts at 150.
    const QRect outer = area.adjusted(-t, -t, t, t);
    const QList<QRect> strips {
        QRect(outer.left(), outer.top(), outer.width(), t),
        QRect(outer.left(), area.bottom() + 1, outer.width(), t),
        QRect(outer.left(), area.top(), t, area.height()),
        QRect(area.right() + 1, area.top(), t, area.height()),
    };
    for (const QRect &strip : strips) {
        // A strip wholly off every screen (the area fills a screen edge) would only be a stray window.
        bool onScreen = false;
        for (const QScreen *screen : QGuiApplication::screens())
            onScreen |= screen->geometry().intersects(strip);
        if (!onScreen)
            continue;
        // Kept away from the window manager: it would frame, place or focus the strips otherwise.
        auto widget = std::make_unique<QWidget>(nullptr,
            Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint
                | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
        widget->setObjectName(QStringLiteral("RecordingFrame"));
        widget->setWindowTitle(QStringLiteral("Ivoreld recording frame"));
        widget->setAttribute(Qt::WA_ShowWithoutActivating);
        widget->setAutoFillBackground(true);
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, QColor(239, 68, 68));
        widget->setPalette(palette);
        widget->setGeometry(strip);
        m_strips.push_back(std::move(widget));
    }
}

RecordingFrame::~RecordingFrame() = default;

void RecordingFrame::show()
{
    for (const std::unique_ptr<QWidget> &strip : m_strips)
        strip->show();
}

QList<QWidget *> RecordingFrame::windows() const
{
    QList<QWidget *> windows;
    for (const std::unique_ptr<QWidget> &strip : m_strips)
        windows.append(strip.get());
    return windows;
}

} // namespace ivoreld
