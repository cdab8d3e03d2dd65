#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

namespace ivoreld
{

// One top-level window as the capture offers it for picking.
struct WindowInfo {
    // The outer rectangle, window manager frame included when known, in desktop logical
    // coordinates (the space of the screens' geometries).
    QRect geometry;
    QString title;
    // The class part of the window's class property; empty when missing.
    QString windowClass;
};

// Top-level windows, topmost first, as they were when the list was read.
QList<WindowInfo> listWindows();
// The same, read from the X server without asking which display system runs.
QList<WindowInfo> listWindowsNative();
// The topmost window of the list whose rectangle contains the point (edges included).
const WindowInfo *windowAt(const QList<WindowInfo> &windows, const QPoint &point);

} // namespace ivoreld
