// The capture overlay's magnifier as painted on the offscreen platform: its mark of the pixel
// under the pointer shows on a white screen and on a black one.
#include <QApplication>
#include <QScreen>
#include <QTest>

#include "capture/CaptureOverlay.h"
#include "capture/CaptureSession.h"
#include "capture/OverlayLayout.h"

using namespace ivoreld;

namespace
{

DesktopSnapshot snapshotOf(const QColor &colour)
{
    QList<ScreenImage> screens;
    for (QScreen *screen : QGuiApplication::screens()) {
        QImage image(screen->geometry().size(), QImage::Format_RGB32);
        image.fill(colour);
        screens.append({ screen->name(), screen->geometry(), 1.0, image });
    }
    return DesktopSnapshot(screens);
}

CaptureOverlay *visibleOverlay()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *overlay = qobject_cast<CaptureOverlay *>(widget); overlay && overlay->isVisible())
            return overlay;
    }
    return nullptr;
}

} // namespace

class tst_CaptureMagnifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void centreMarkShowsOnAnyColour_data()
    {
        QTest::addColumn<QColor>("screen");

        QTest::newRow("white") << QColor(Qt::white);
        QTest::newRow("black") << QColor(Qt::black);
        QTest::newRow("grey") << QColor(128, 128, 128);
    }

    void centreMarkShowsOnAnyColour()
    {
        QFETCH(QColor, screen);
        CaptureSession session(snapshotOf(screen), QList<WindowInfo> {}, CaptureSession::Mode::Region);
        session.start();
        CaptureOverlay *overlay = visibleOverlay();
        QVERIFY(overlay);
        const QPoint pointer(300, 200);
        QTest::mouseMove(overlay, pointer);
        const QImage painted = overlay->grab().toImage().convertToFormat(QImage::Format_RGB32);

        // The zoomed pixel under the pointer is the 8 × 8 cell in the middle of the zoom box; its
        // mark is drawn on that cell's edge and just outside it.
        const QRect box = overlay::magnifierRect(QFontMetrics(overlay->font()), pointer, overlay->size());
        const int cell = overlay::kZoomRadius * overlay::kZoomFactor;
        const QRect mark(box.topLeft() + QPoint(cell - 1, cell - 1), QSize(10, 10));
        int unlike = 0;
        for (int y = mark.top(); y <= mark.bottom(); ++y) {
            for (int x = mark.left(); x <= mark.right(); ++x) {
                const QColor seen = painted.pixelColor(x, y);
                const int difference = std::abs(seen.red() - screen.red()) + std::abs(seen.green() - screen.green())
                    + std::abs(seen.blue() - screen.blue());
                unlike += difference > 300 ? 1 : 0;
            }
        }
        // A whole ring of pixels (28 inside, 36 outside) stands out plainly from the screen's colour.
        QVERIFY2(unlike >= 28, qPrintable(QStringLiteral("%1 marked pixels").arg(unlike)));
    }
};

QTEST_MAIN(tst_CaptureMagnifier)
#include "tst_CaptureMagnifier.moc"
