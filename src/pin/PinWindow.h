#pragma once

#include <QImage>
#include <QList>
#include <QWidget>
#include <optional>

#include "base/CaptureMode.h"
#include "pin/PinView.h"

class QAction;

namespace ivoreld
{

// One pinned image: a frameless window that stays above ordinary windows where the desktop lets
// a program ask for that, with a thin outline around the image. Dragged anywhere it moves; the
// wheel zooms, Ctrl+wheel changes its opacity, the arrow keys move it by a pixel, a double click
// or Escape closes it. It holds the image and nothing else, and is deleted when closed.
class PinWindow : public QWidget
{
    Q_OBJECT

public:
    // The outline's width around the image, in logical units.
    static constexpr int kOutline = 1;

    // `image` carries its pixel ratio, which gives its true size; `place` is where the image itself
    // (not the outline) opens on the screen, in logical units.
    PinWindow(const QImage &image, const QRect &place);

    const QImage &image() const { return m_image; }
    const PinView &view() const { return m_view; }

Q_SIGNALS:
    // Copy, Save As, Edit and Upload go where every other image goes.
    void deliverRequested(const QImage &image, ivoreld::OutputAction action);
    void closeAllRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildActions();
    // Puts the window where the view says, with the outline around the image.
    void applyView();
    void applyOpacity();
    void setOnAllDesktops(bool all);

    QImage m_image;
    PinView m_view;
    // Where in the window the pointer took hold of it; none while it is not dragged.
    std::optional<QPointF> m_grip;
    // Fine-grained wheels send fractions of a notch: they add up until one is whole.
    int m_wheelAngle = 0;
    QList<QAction *> m_menuActions;
    // Kept, since a window that is hidden (as for a capture) and shown again starts over.
    bool m_onAllDesktops = false;
};

} // namespace ivoreld
