// What the window list does away from an X server, and picking from a list.
#include <QGuiApplication>
#include <QTest>

#include "capture/WindowList.h"
#include "platform/X11.h"

using namespace ivoreld;

namespace
{

// Topmost first: a small window over a big one, both over the desktop's edge.
const QList<WindowInfo> kWindows = {
    { QRect(100, 100, 50, 50), QStringLiteral("small"), QStringLiteral("Small") },
    { QRect(0, 0, 400, 300), QStringLiteral("big"), QStringLiteral("Big") },
    { QRect(-20, 500, 100, 100), QStringLiteral("edge"), QString() },
};

} // namespace

class tst_WindowList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void windowAt_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QString>("expected");

        QTest::newRow("in both: the upper one") << QPoint(120, 120) << QStringLiteral("small");
        QTest::newRow("small's top-left corner") << QPoint(100, 100) << QStringLiteral("small");
        QTest::newRow("small's last column and row") << QPoint(149, 149) << QStringLiteral("small");
        QTest::newRow("just past small") << QPoint(150, 149) << QStringLiteral("big");
        QTest::newRow("only in big") << QPoint(0, 0) << QStringLiteral("big");
        QTest::newRow("big's last pixel") << QPoint(399, 299) << QStringLiteral("big");
        QTest::newRow("outside all") << QPoint(400, 300) << QString();
        QTest::newRow("negative coordinates") << QPoint(-20, 599) << QStringLiteral("edge");
    }

    void windowAt()
    {
        QFETCH(QPoint, point);
        QFETCH(QString, expected);
        const WindowInfo *found = ivoreld::windowAt(kWindows, point);
        QCOMPARE(found ? found->title : QString(), expected);
        QVERIFY(!ivoreld::windowAt({}, point));
    }

    // An X11 session whose GUI runs on another platform plugin offers no windows and never
    // reaches for an X connection.
    void otherPlatformsListNothing()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
        qputenv("DISPLAY", ":0");
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("XDG_SESSION_TYPE");
        QVERIFY(listWindows().isEmpty());
        QVERIFY(listWindowsNative().isEmpty());
        QVERIFY(!x11::connection());
        QCOMPARE(x11::rootWindow(), 0u);
        QCOMPARE(x11::atom("WM_NAME"), 0u);
        QVERIFY(x11::cardinalProperty(1, 1, x11::kAtomCardinal).isEmpty());
        QVERIFY(x11::stringProperty(1, 1, x11::kAtomString).isEmpty());
    }
};

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    tst_WindowList test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WindowList.moc"
