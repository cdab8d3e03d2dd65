/*
 * Runs one grab on Qt's "minimal" platform and checks the failure path: a single callback carrying
 * an error sentence and an empty snapshot, with neither the cancelled nor the denied flag set.
 */
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "capture/QtScreenGrabber.h"

using namespace ivoreld;

// On a display platform that hands out no pixels (the framework's "minimal" one), every screen
// grab comes back empty.
class tst_QtScreenGrabberNoPixels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failsWithASentenceAndNoScreens()
    {
        QVERIFY(!QGuiApplication::screens().isEmpty());
        QtScreenGrabber grabber;
        int calls = 0;
        ScreenGrabber::Result result;
        // Has to be registered before the grab. It also makes the test fail if the warning with
        // the screen's name never appears.
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(
                QStringLiteral("Could not capture screen \"%1\"").arg(QGuiApplication::screens().first()->name())));
        grabber.grab([&](ScreenGrabber::Result r) {
            ++calls;
            result = std::move(r);
        });
        // Checked straight after grab(), so the callback must run before it returns, and only
        // once.
        QCOMPARE(calls, 1);
        QCOMPARE(result.error, QStringLiteral("The screen could not be captured."));
        QVERIFY(result.snapshot.isEmpty());
        QVERIFY(!result.cancelled);
        QVERIFY(!result.denied);
    }
};

int main(int argc, char *argv[])
{
    // The platform plugin is chosen in the application's constructor, so this must come first.
    qputenv("QT_QPA_PLATFORM", "minimal");
    QGuiApplication application(argc, argv);
    tst_QtScreenGrabberNoPixels test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_QtScreenGrabberNoPixels.moc"
