// The zoom, opacity and placement of a pin, as plain calls: the bounds a user runs into with the
// wheel, the point that stays under the pointer, and where a file's pin opens.
#include <QTest>

#include "pin/PinView.h"

using namespace ivoreld;

// QTest pairs each slot with the _data slot of the same name and runs it once per row. Each test
// that needs a view builds its own, so no zoom or opacity carries over between rows.
class tst_PinView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void zoomStepsAlongRoundPercentages_data()
    {
        QTest::addColumn<qreal>("from");
        QTest::addColumn<int>("notches");
        QTest::addColumn<qreal>("limit");
        QTest::addColumn<qreal>("expected");
        QTest::newRow("in from 100") << 1.0 << 1 << 8.0 << 1.25;
        // One notch is one rung of a fixed ladder, not a fixed factor: the first goes from 1.0 to
        // 1.25, the third lands on 2.0.
        QTest::newRow("three in reach 200") << 1.0 << 3 << 8.0 << 2.0;
        QTest::newRow("out from 100") << 1.0 << -1 << 8.0 << 0.75;
        QTest::newRow("in stops at 800") << 6.0 << 5 << 8.0 << 8.0;
        QTest::newRow("out stops at 10") << 0.15 << -4 << 8.0 << 0.1;
        // A zoom of 1.1 lies between the rungs 1.0 and 1.25, so a single notch goes to whichever
        // neighbour is in its direction.
        QTest::newRow("off the ladder goes to the next rung") << 1.1 << 1 << 8.0 << 1.25;
        QTest::newRow("off the ladder down") << 1.1 << -1 << 8.0 << 1.0;
        // The limit need not be a rung: the step from 2.0 is cut short at 2.5, and a further notch
        // stays there.
        QTest::newRow("limit below the next rung") << 2.0 << 1 << 2.5 << 2.5;
        QTest::newRow("at the limit stays") << 2.5 << 1 << 2.5 << 2.5;
        // Zero notches must return the value untouched, not snapped to the nearest rung.
        QTest::newRow("no notches") << 0.33 << 0 << 8.0 << 0.33;
    }
    void zoomStepsAlongRoundPercentages()
    {
        QFETCH(qreal, from);
        QFETCH(int, notches);
        QFETCH(qreal, limit);
        QFETCH(qreal, expected);
        QCOMPARE(PinView::nextZoom(from, notches, limit), expected);
    }

    // The image point under the pointer stays under it, and the rectangle grows with the zoom.
    void zoomKeepsThePointUnderThePointer()
    {
        PinView view(QSizeF(300, 200), QPointF(100, 100));
        const QPointF pointer(160, 150); // 60, 50 into the image
        QVERIFY(view.zoomBy(3, pointer));
        QCOMPARE(view.zoom(), 2.0);
        // The pointer is (60, 50) into the image, which is (120, 100) at zoom 2, so the top-left
        // moves to (160 - 120, 150 - 100) = (40, 50).
        QCOMPARE(view.imageRect(), QRect(40, 50, 600, 400));
        QVERIFY(view.zoomBy(-3, pointer));
        QCOMPARE(view.imageRect(), QRect(100, 100, 300, 200));
        // At the top-left pixel nothing moves, only the size changes.
        QVERIFY(view.setZoom(4.0, QPointF(100, 100)));
        QCOMPARE(view.imageRect(), QRect(100, 100, 1200, 800));
        QVERIFY(view.enlarged());
        // The zoom is already 4.0, so the call reports no change, even with a different anchor.
        QVERIFY(!view.setZoom(4.0, QPointF(0, 0)));
    }

    // A large image is not enlarged past the window size the bound allows, but is never held
    // below its true size by it.
    void largeImagesZoomLess_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<qreal>("maximum");
        QTest::newRow("small") << QSizeF(200, 100) << 8.0;
        // The longer side sets the maximum: 1920 * 3.2 and 3072 * 2.0 both give 6144. The small
        // image would have room for more and stops at 8.0, while 8000 is already past the bound
        // and keeps 1.0.
        QTest::newRow("full HD") << QSizeF(1920, 1080) << 3.2;
        QTest::newRow("tall") << QSizeF(100, 3072) << 2.0;
        QTest::newRow("larger than the bound") << QSizeF(8000, 100) << 1.0;
    }
    void largeImagesZoomLess()
    {
        QFETCH(QSizeF, size);
        QFETCH(qreal, maximum);
        PinView view(size, QPointF());
        QCOMPARE(view.maxZoom(), maximum);
        // A new view starts at 1.0, so when the maximum is also 1.0 there is nowhere to go and
        // zoomBy returns false.
        QVERIFY(view.zoomBy(100, QPointF()) == (maximum > 1.0));
        QCOMPARE(view.zoom(), maximum);
        QVERIFY(std::max(view.imageRect().width(), view.imageRect().height()) <= std::max(PinView::kMaxSide, 8000.0));
        QVERIFY(view.zoomBy(-100, QPointF()));
        QCOMPARE(view.zoom(), PinView::kMinZoom);
    }

    void opacityStaysWithinItsBounds_data()
    {
        QTest::addColumn<QList<int>>("notches");
        QTest::addColumn<qreal>("expected");
        QTest::addColumn<bool>("lastChanged");
        QTest::newRow("one down") << QList<int> { -1 } << 0.9 << true;
        // The steps run 1.0, 0.7, 0.4, then 0.2 at the floor, so the fourth call changes nothing
        // and returns false.
        QTest::newRow("down to the floor") << QList<int> { -3, -3, -3, -1 } << 0.2 << false;
        QTest::newRow("past the floor at once") << QList<int> { -20 } << 0.2 << true;
        QTest::newRow("up at full") << QList<int> { 1 } << 1.0 << false;
        QTest::newRow("down and back") << QList<int> { -5, 2, 3 } << 1.0 << true;
    }
    void opacityStaysWithinItsBounds()
    {
        QFETCH(QList<int>, notches);
        QFETCH(qreal, expected);
        QFETCH(bool, lastChanged);
        PinView view(QSizeF(10, 10), QPointF());
        bool changed = false;
        // Only the result of the last call is kept, which is what lastChanged describes.
        for (int step : notches)
            changed = view.changeOpacity(step);
        QCOMPARE(view.opacity(), expected);
        QCOMPARE(changed, lastChanged);
    }

    void fileOpensCentredOnThePointer_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("expected");
        const QSize small(200, 100);
        QTest::newRow("middle") << QPoint(640, 400) << small << QRect(540, 350, 200, 100);
        QTest::newRow("near the top-left corner") << QPoint(10, 5) << small << QRect(0, 0, 200, 100);
        // Centring would give (1175, 745). The pin is pushed back to (1280 - 200, 800 - 100) =
        // (1080, 700) so that it stays wholly on the screen.
        QTest::newRow("near the bottom-right corner") << QPoint(1275, 795) << small << QRect(1080, 700, 200, 100);
        // This screen spans x from 1280 to 2304, so the left edge is held at 2304 - 200 = 2104
        // rather than 2200.
        QTest::newRow("on the right screen") << QPoint(2300, 10) << small << QRect(2104, 0, 200, 100);
        // A pin that cannot fit keeps its top-left corner on the screen and runs over the right
        // and bottom edges.
        QTest::newRow("larger than the screen") << QPoint(640, 400) << QSize(1400, 900) << QRect(0, 0, 1400, 900);
    }
    void fileOpensCentredOnThePointer()
    {
        QFETCH(QPoint, pointer);
        QFETCH(QSize, size);
        QFETCH(QRect, expected);
        // Two screens side by side, the right one starting at x = 1280; the pointer's x picks the
        // one passed in.
        const QRect screen = pointer.x() >= 1280 ? QRect(1280, 0, 1024, 768) : QRect(0, 0, 1280, 800);
        QCOMPARE(PinView::centredOn(pointer, size, screen), expected);
    }
};

QTEST_APPLESS_MAIN(tst_PinView)
#include "tst_PinView.moc"
