// How much of a capture overlay one pointer move repaints, and how long that takes, on the screen
// the program runs on (bench/overlay-repaint.sh runs it on a 3840×2160 X server). Three gestures:
// moving over the desktop (crosshair and magnifier), drawing a new selection, and moving a large
// selection. Prints the median and the largest repainted area per move, against the screen.
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "capture/CaptureOverlay.h"
#include "capture/CaptureSession.h"

using namespace ivoreld;

namespace
{

// One gesture step: the area the overlay repainted, in logical pixels, and the time from sending
// the event until the event loop had run.
struct Sample {
    qint64 area = 0;
    qint64 nanoseconds = 0;
};

// Counts what the paint events of the overlay cover.
class PaintMeter : public QObject
{
public:
    std::vector<Sample> samples;
    // Filled while a step runs. The step lambda in main resets it before sending its event and
    // copies it into samples afterwards, so several paint events within one step add up.
    Sample current;

    // The rectangles of a QRegion don't overlap, so summing them gives the exact area even for a
    // scattered update; a bounding rectangle would count the untouched pixels between them.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            for (const QRect &rect : static_cast<QPaintEvent *>(event)->region())
                current.area += qint64(rect.width()) * rect.height();
        }
        // Returning false passes the event on; true would swallow the paint, and the overlay would
        // neither draw nor cost any time.
        return false;
    }
};

QImage desktopImage(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(236, 239, 244));
    QPainter painter(&image);
    for (int y = 0; y < size.height(); y += 40)
        painter.fillRect(0, y, size.width(), 20, QColor(200, 210, 225));
    return image;
}

// Takes its own copy to sort, so the caller's order is kept. An even count gives the upper of the
// two middle values: 200 samples yield index 100. Empty input yields T().
template <typename T> T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? T() : values[values.size() / 2];
}

void send(QWidget *overlay, QEvent::Type type, const QPoint &local, Qt::MouseButtons buttons)
{
    const QPointF global = overlay->mapToGlobal(QPointF(local));
    // Qt reports no button as the cause of a move; buttons held during a drag travel in the
    // separate buttons argument. A release therefore passes NoButton there, as that is the state
    // after it.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(local), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(overlay, &event);
}

// Clears the samples at the end, so each gesture starts from an empty list and its figures don't
// mix with the previous ones.
void report(const char *name, PaintMeter &meter, qint64 screenArea)
{
    std::vector<qint64> areas, times;
    for (const Sample &sample : meter.samples) {
        areas.push_back(sample.area);
        times.push_back(sample.nanoseconds);
    }
    const qint64 largest = areas.empty() ? 0 : *std::max_element(areas.begin(), areas.end());
    std::printf("%-28s moves %4zu  median area %9lld px (%5.2f%% of the screen)  largest %9lld px (%5.2f%%)  "
                "median handling and paint %.3f ms\n",
        name, meter.samples.size(), static_cast<long long>(median(areas)), 100.0 * median(areas) / screenArea,
        static_cast<long long>(largest), 100.0 * largest / screenArea, median(times) / 1e6);
    meter.samples.clear();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect geometry = screen->geometry();
    const double ratio = screen->devicePixelRatio();
    // The snapshot image is in device pixels while the geometry is logical: 1920×1080 at ratio 2
    // needs a 3840×2160 image.
    QImage pixels = desktopImage(geometry.size() * ratio);
    DesktopSnapshot snapshot({ { screen->name(), geometry, ratio, pixels } });

    CaptureSession session(snapshot, {}, CaptureSession::Mode::Region);
    session.start();
    QWidget *overlay = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<CaptureOverlay *>(widget))
            overlay = widget;
    }
    if (!overlay || !QTest::qWaitForWindowExposed(overlay)) {
        std::fprintf(stderr, "The overlay did not show\n");
        return 1;
    }
    // Lets the paints that follow showing the window settle before the filter goes in, so they
    // don't count towards the first move.
    QTest::qWait(200);

    PaintMeter meter;
    overlay->installEventFilter(&meter);
    const auto step = [&](QEvent::Type type, const QPoint &point, Qt::MouseButtons buttons) {
        meter.current = {};
        QElapsedTimer timer;
        timer.start();
        send(overlay, type, point, buttons);
        // The repaint runs from the event loop; afterwards the window is flushed to the server.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        meter.current.nanoseconds = timer.nsecsElapsed();
        // Press and release run through the same path to drive the gesture, but only moves become
        // samples.
        if (type == QEvent::MouseMove)
            meter.samples.push_back(meter.current);
    };
    // Logical pixels, the same unit as the paint regions, so the percentages hold at any device
    // pixel ratio.
    const qint64 screenArea = qint64(overlay->width()) * overlay->height();
    const int w = overlay->width(), h = overlay->height();

    for (int i = 0; i < 200; ++i)
        step(QEvent::MouseMove, QPoint(200 + i * 7, 300 + i * 4), Qt::NoButton);
    report("hover (magnifier)", meter, screenArea);

    step(QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton);
    // Multiplying before dividing keeps the integer steps even. With w = 3840, x runs from 110 to
    // 3632; i = 200 would give w - 190, which is where the release lands.
    for (int i = 0; i < 200; ++i)
        step(QEvent::MouseMove, QPoint(110 + i * (w - 300) / 200, 110 + i * (h - 300) / 200), Qt::LeftButton);
    step(QEvent::MouseButtonRelease, QPoint(w - 190, h - 190), Qt::NoButton);
    report("drawing a selection", meter, screenArea);

    // The centre lies inside the rectangle just dragged out, so this gesture depends on the one
    // before it. The moves then go left 100 and up 50, ending on the release point.
    step(QEvent::MouseButtonPress, QPoint(w / 2, h / 2), Qt::LeftButton);
    for (int i = 1; i <= 100; ++i)
        step(QEvent::MouseMove, QPoint(w / 2 - i, h / 2 - i / 2), Qt::LeftButton);
    step(QEvent::MouseButtonRelease, QPoint(w / 2 - 100, h / 2 - 50), Qt::NoButton);
    report("moving a large selection", meter, screenArea);

    for (int i = 0; i < 100; ++i)
        step(QEvent::MouseMove, QPoint(w / 2 + i * 3, h / 2 + i), Qt::NoButton);
    report("pointer over a selection", meter, screenArea);
    session.cancel();
    return 0;
}
