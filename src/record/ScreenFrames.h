#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

#include "record/FrameSource.h"

namespace ivoreld
{

// Frames of a rectangle of the X screen for a recording: the server's pixels through shared
// memory, with the pointer drawn in where the server says it is (it is never part of the screen's
// own pixels). GUI thread only: it talks on the GUI's X connection.
class ScreenFrames : public FrameSource
{
public:
    // `area` in the root window's pixels.
    ScreenFrames(const QRect &area, bool withPointer);

    // False without an X connection whose pixels can be read (a Wayland session, say).
    static bool available();

    // The next frame, 32-bit RGB of the area's size; null when the server did not give it.
    QImage grab() override;

private:
    void drawPointer(QImage &frame);

    QRect m_area;
    bool m_withPointer;
    bool m_pointerKnown = false;
    quint32 m_pointerSerial = 0;
    QImage m_pointer;
    QPoint m_hotspot;
};

} // namespace ivoreld
