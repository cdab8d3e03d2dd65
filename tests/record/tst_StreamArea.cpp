// Which pixels of a shared screen's pictures a recorded region takes: the region is in the
// desktop's logical coordinates, the pictures may have more pixels than the screen has logical
// ones (a scaled screen), and a region on another screen than the shared one takes none.
#include <QTest>

#include "record/StreamArea.h"

using namespace ivoreld;

class tst_StreamArea : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pixelsOfTheRegion_data()
    {
        QTest::addColumn<QRect>("region");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QSize>("pictureSize");
        QTest::addColumn<QRect>("pixels");
        const QRect left(0, 0, 1280, 720);
        const QRect right(1280, 0, 640, 512);
        QTest::newRow("whole screen") << QRect() << left << QSize(1280, 720) << QRect(0, 0, 1280, 720);
        QTest::newRow("region at scale 1")
            << QRect(40, 40, 400, 200) << left << QSize(1280, 720) << QRect(40, 40, 400, 200);
        QTest::newRow("region on the screen to the right, scale 2")
            << QRect(1300, 10, 101, 51) << right << QSize(1280, 1024) << QRect(40, 20, 202, 102);
        QTest::newRow("fractional scale 1.5")
            << QRect(10, 10, 100, 100) << QRect(0, 0, 1280, 720) << QSize(1920, 1080) << QRect(15, 15, 150, 150);
        QTest::newRow("whole screen at scale 2") << QRect() << right << QSize(1280, 1024) << QRect(0, 0, 1280, 1024);
        QTest::newRow("region on another screen") << QRect(1300, 10, 100, 50) << left << QSize(1280, 720) << QRect();
        QTest::newRow("region across two screens") << QRect(1200, 10, 200, 50) << left << QSize(1280, 720) << QRect();
    }

    void pixelsOfTheRegion()
    {
        QFETCH(QRect, region);
        QFETCH(QRect, screen);
        QFETCH(QSize, pictureSize);
        QFETCH(QRect, pixels);
        const QRect onScreen = region.isEmpty() ? QRect() : streamarea::onScreen(region, screen);
        if (!region.isEmpty() && onScreen.isEmpty()) {
            QVERIFY(pixels.isEmpty());
            return;
        }
        QCOMPARE(streamarea::inPicture(onScreen, screen.size(), pictureSize), pixels);
    }
};

QTEST_GUILESS_MAIN(tst_StreamArea)
#include "tst_StreamArea.moc"
