// The window list on an X server of its own with no window manager: the root window's tree is
// all there is, and another client writes whatever window properties a case needs. Run once at
// device pixel ratio 1 and once at 2 (QT_SCALE_FACTOR).
#include <QGuiApplication>
#include <QRectF>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "WindowTitles.h"
#include "capture/WindowList.h"
#include "platform/X11.h"
#include "support/BareXServer.h"
#include "support/XClient.h"
#include "support/XTools.h"

using namespace ivoreld;
using test::byTitle;
using test::names;
using test::titleAt;
using test::titles;
using test::XClient;
namespace xtools = test::xtools;

namespace
{

// Filled by main, which has to start the server before the application exists, and read by
// initTestCase, the first place where QSKIP can be used.
QString g_skipReason;

} // namespace

// Windows are made through one X client and listed through the application's own connection.
// Requests on the two connections are not ordered with each other, so a test calls sync() on the
// client before it asks for the list. Geometry given to the client is in X pixels, while the list
// answers in logical units, so expected values are divided by the device pixel ratio.
class tst_WindowListWithoutManager : public QObject
{
    Q_OBJECT

private:
    // Made together with the test object, so main must have started the server by then.
    XClient m_client;
    // Windows to destroy after the current test; one created without window() has to be added by
    // hand.
    QList<quint32> m_windows;
    // X pixels per logical unit, read from the primary screen once the server is known to run.
    qreal m_ratio = 1.0;

    // Writes the title as a Latin-1 WM_NAME and sets no _NET_WM_NAME, process id or class. It does
    // not sync, so the caller does that once its properties are set too.
    quint32 window(const QString &title, const QRect &geometry, bool mapped = true,
        XClient::Kind kind = XClient::Kind::InputOutput)
    {
        const quint32 id = m_client.createWindow(geometry, kind);
        m_client.setProperty(id, "WM_NAME", "STRING", title.toLatin1());
        if (mapped)
            m_client.map(id);
        m_windows.append(id);
        return id;
    }

    // What the window list must say about the root's children, from xwininfo and xprop alone.
    QList<WindowInfo> listFromTools() const
    {
        // Applies the expected rules a second time, on data from the command line tools, so the
        // list is not checked against its own code. The order is that of rootChildren(), which has
        // to be topmost first for the comparison to hold.
        QList<WindowInfo> expected;
        for (const quint32 id : xtools::rootChildren()) {
            const QRect geometry = xtools::windowGeometry(id);
            // Both sides must exceed one pixel: a window of 1 by 300 is dropped, one of 2 by 2
            // stays.
            if (!xtools::isViewable(id) || !xtools::isInputOutput(id) || geometry.width() <= 1
                || geometry.height() <= 1)
                continue;
            // A window without a process id stays in; only a known match with this process drops
            // it.
            const QList<quint32> pid = xtools::numbers(id, "_NET_WM_PID");
            if (!pid.isEmpty() && pid.first() == quint32(QCoreApplication::applicationPid()))
                continue;
            const QList<QString> name = xtools::strings(id, "WM_NAME");
            const QRectF logical(geometry.x() / m_ratio, geometry.y() / m_ratio, geometry.width() / m_ratio,
                geometry.height() / m_ratio);
            // toAlignedRect() rounds outward to whole units: at ratio 2, x 101 and width 801 span
            // 50.5 to 451, giving x 50 and width 401. The class is left empty because the
            // comparison uses titles and geometry.
            expected.append({ logical.toAlignedRect(), name.value(0), QString() });
        }
        return expected;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Comes first because without a server the checks below would fail instead of skipping.
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        QVERIFY(m_client.isConnected());
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // A window manager following the usual conventions announces itself with this property on
        // the root window. Its absence backs the assumption that nothing moves, frames or restacks
        // the test windows.
        QVERIFY(xtools::numbers(0, "_NET_SUPPORTING_WM_CHECK").isEmpty());
        m_ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
        qInfo() << "Device pixel ratio" << m_ratio;
    }

    // Runs after each test function and each data row, also after a failed one, so that no window
    // or root property leaks into the next.
    void cleanup()
    {
        for (const quint32 id : std::as_const(m_windows))
            m_client.destroy(id);
        m_windows.clear();
        // A stacking list left behind would take the place of the tree in the tests that follow.
        for (const QByteArray name : { "_NET_CLIENT_LIST_STACKING", "_NET_CURRENT_DESKTOP" })
            m_client.deleteProperty(m_client.root(), name);
        m_client.sync();
    }

    // Compares answers from the application's connection with those of the separate client. Atoms
    // and the root window belong to the server, so both connections must see the same numbers.
    void helpersUseTheApplicationsConnection()
    {
        QVERIFY(x11::connection());
        QCOMPARE(x11::rootWindow(), m_client.root());
        QCOMPARE(x11::atom("WM_NAME"), x11::kAtomWmName);
        QCOMPARE(x11::atom("UTF8_STRING"), m_client.atom("UTF8_STRING"));

        // A name nobody has made yet is not made by asking only if it exists, and not remembered.
        QCOMPARE(x11::atom("IVORELD_TEST_NOT_YET_MADE", true), 0u);
        // The other client creates the atom here, so the second lookup below succeeds only if the
        // earlier 0 was not cached.
        const quint32 made = m_client.atom("IVORELD_TEST_NOT_YET_MADE");
        QVERIFY(made != 0);
        QCOMPARE(x11::atom("IVORELD_TEST_NOT_YET_MADE", true), made);

        const quint32 id = window(QStringLiteral("props"), QRect(10, 10, 50, 50));
        // The largest value checks that all 32 bits come through, without sign or width trouble.
        m_client.setProperty(id, "IVORELD_TEST_NUMBERS", "CARDINAL", QList<quint32> { 1, 2, 0xFFFFFFFF });
        m_client.setProperty(id, "IVORELD_TEST_TEXT", "STRING", QByteArray("text"));
        m_client.sync();
        const quint32 numbers = x11::atom("IVORELD_TEST_NUMBERS");
        const quint32 text = x11::atom("IVORELD_TEST_TEXT");
        QCOMPARE(x11::cardinalProperty(id, numbers, x11::kAtomCardinal), (QList<quint32> { 1, 2, 0xFFFFFFFF }));
        QCOMPARE(x11::stringProperty(id, text, x11::kAtomString), QByteArray("text"));
        // Another type, another format, no such property, no property atom: nothing.
        QVERIFY(x11::cardinalProperty(id, numbers, x11::kAtomWindow).isEmpty());
        // The type matches this time, but the property holds 8-bit text, so the format has to turn
        // it away.
        QVERIFY(x11::cardinalProperty(id, text, x11::kAtomString).isEmpty());
        // The reverse case: the right type, but 32-bit numbers where bytes are asked for.
        QVERIFY(x11::stringProperty(id, numbers, x11::kAtomCardinal).isEmpty());
        // window() writes WM_NAME alone, so this property does not exist on the window.
        QVERIFY(x11::stringProperty(id, x11::atom("_NET_WM_NAME"), x11::atom("UTF8_STRING")).isEmpty());
        // Atom 0 is what a failed lookup returns, so passing it on must simply give nothing.
        QVERIFY(x11::cardinalProperty(id, 0, x11::kAtomCardinal).isEmpty());
    }

    // A new X window starts on top of its siblings, so creation order is bottom to top. Raising
    // the first one then puts it above the rest, which proves that the list follows the stacking
    // order and not the age of the windows.
    void theTreeGivesViewableWindowsTopmostFirst()
    {
        const quint32 bottom = window(QStringLiteral("bottom"), QRect(10, 10, 300, 200));
        window(QStringLiteral("middle"), QRect(50, 60, 300, 200));
        window(QStringLiteral("top"), QRect(100, 120, 300, 200));
        window(QStringLiteral("unmapped"), QRect(150, 150, 300, 200), false);
        window(QStringLiteral("input only"), QRect(200, 200, 100, 100), true, XClient::Kind::InputOnly);
        window(QStringLiteral("one pixel"), QRect(5, 5, 1, 1));
        window(QStringLiteral("one column"), QRect(5, 5, 1, 300));
        window(QStringLiteral("small"), QRect(400, 5, 2, 2));
        m_client.raise(bottom);
        m_client.sync();

        const QList<WindowInfo> windows = listWindowsNative();
        // Four windows are missing on purpose: the unmapped one, the input-only one and the two
        // that are one pixel wide.
        QCOMPARE(titles(windows), names({ "bottom", "small", "top", "middle" }));
        const QList<WindowInfo> expected = listFromTools();
        QCOMPARE(titles(windows), titles(expected));
        for (qsizetype i = 0; i < windows.size(); ++i)
            QCOMPARE(windows[i].geometry, expected[i].geometry);

        // The topmost of overlapping windows is the one found at a point.
        const QPoint inAll = QPoint(120, 130) / m_ratio;
        QCOMPARE(titleAt(windows, inAll), QStringLiteral("bottom"));
        // At x 380 "bottom" (up to 309) and "middle" (up to 349) have ended, while "top" reaches
        // 399.
        QCOMPARE(titleAt(windows, QPoint(380, 300) / m_ratio), QStringLiteral("top"));
        QVERIFY(!windowAt(windows, QPoint(1000, 700) / m_ratio));
    }

    // Extents are in the order left, right, top, bottom. Each row has one expected rectangle for
    // each ratio at which the test is run.
    void geometry_data()
    {
        QTest::addColumn<QRect>("client");
        QTest::addColumn<QList<quint32>>("extents");
        QTest::addColumn<QRect>("atRatio1");
        QTest::addColumn<QRect>("atRatio2");

        // The frame is added around the client area: x 100 - 4 = 96, y 50 - 30 = 20, width 800 + 4
        // + 4 = 808, height 600 + 30 + 4 = 634. Ratio 2 halves each of these.
        QTest::newRow("frame extents") << QRect(100, 50, 800, 600) << QList<quint32> { 4, 4, 30, 4 }
                                       << QRect(96, 20, 808, 634) << QRect(48, 10, 404, 317);
        QTest::newRow("no extents") << QRect(100, 50, 800, 600) << QList<quint32>() << QRect(100, 50, 800, 600)
                                    << QRect(50, 25, 400, 300);
        QTest::newRow("three values are ignored") << QRect(100, 50, 800, 600) << QList<quint32> { 4, 4, 30 }
                                                  << QRect(100, 50, 800, 600) << QRect(50, 25, 400, 300);
        QTest::newRow("five values are ignored") << QRect(100, 50, 800, 600) << QList<quint32> { 4, 4, 30, 4, 1 }
                                                 << QRect(100, 50, 800, 600) << QRect(50, 25, 400, 300);
        // A left extent this large cannot be a real frame, so the client area is used as it is.
        QTest::newRow("extents beyond the coordinate range are ignored")
            << QRect(100, 50, 800, 600) << QList<quint32> { 0xFFFFFFFF, 0, 0, 0 } << QRect(100, 50, 800, 600)
            << QRect(50, 25, 400, 300);
        // At ratio 2 the window spans 50.5 to 451 across and 25.5 to 326 down. Rounding outward
        // gives x 50, width 401, y 25 and height 301.
        QTest::newRow("odd units are covered outward")
            << QRect(101, 51, 801, 601) << QList<quint32>() << QRect(101, 51, 801, 601) << QRect(50, 25, 401, 301);
        // The size limit applies after the frame is added: 1 + 1 + 1 = 3 pixels a side, so the
        // window is listed. At ratio 2 it spans 149.5 to 151, hence 149 with a width of 2.
        QTest::newRow("a frame makes a one-pixel window count")
            << QRect(300, 300, 1, 1) << QList<quint32> { 1, 1, 1, 1 } << QRect(299, 299, 3, 3) << QRect(149, 149, 2, 2);
        // The rectangle is not clipped to the screen, so a negative x stays.
        QTest::newRow("partly off the screen")
            << QRect(-50, 700, 200, 300) << QList<quint32>() << QRect(-50, 700, 200, 300) << QRect(-25, 350, 100, 150);
    }

    void geometry()
    {
        QFETCH(QRect, client);
        QFETCH(QList<quint32>, extents);
        QFETCH(QRect, atRatio1);
        QFETCH(QRect, atRatio2);
        if (m_ratio != 1.0 && m_ratio != 2.0)
            QSKIP("Cases are written for ratios 1 and 2");

        // With an empty extents list the property is not written at all, which is a different case
        // from a list of the wrong length.
        const quint32 id = window(QStringLiteral("framed"), client);
        if (!extents.isEmpty())
            m_client.setProperty(id, "_NET_FRAME_EXTENTS", "CARDINAL", extents);
        m_client.sync();
        // Confirms that the server placed the window as asked, so a later mismatch comes from the
        // window list and not from the setup.
        QCOMPARE(xtools::windowGeometry(id), client);

        const std::optional<WindowInfo> found = byTitle(listWindowsNative(), QStringLiteral("framed"));
        QVERIFY(found);
        QCOMPARE(found->geometry, m_ratio == 1.0 ? atRatio1 : atRatio2);
    }

    // A null QByteArray means the property is not set, while QByteArray("") sets it with no
    // content; the rows rely on that difference. Class values with embedded zero bytes need an
    // explicit length, or they would end at the first zero.
    void titleAndClass_data()
    {
        QTest::addColumn<QByteArray>("netName");
        QTest::addColumn<QByteArray>("netNameType");
        QTest::addColumn<QByteArray>("wmName");
        QTest::addColumn<QByteArray>("wmClass");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("windowClass");

        const QByteArray utf8("UTF8_STRING");
        // The letter e after \x9f is written as \x65, because a plain e would be read as one more
        // hex digit of the escape.
        QTest::newRow("UTF-8 name first")
            << QByteArray("Gr\xc3\xbc\xc3\x9f\x65 \xe2\x9c\x93") << utf8 << QByteArray("plain")
            << QByteArray("inst\0Class\0", 11) << QString::fromUtf8("Grüße ✓") << QStringLiteral("Class");
        QTest::newRow("Latin-1 name without it")
            << QByteArray() << utf8 << QByteArray("Caf\xe9") << QByteArray() << QString::fromUtf8("Café") << QString();
        // A name that is present but empty must not hide the older WM_NAME.
        QTest::newRow("empty UTF-8 name") << QByteArray("") << utf8 << QByteArray("fallback") << QByteArray()
                                          << QStringLiteral("fallback") << QString();
        // _NET_WM_NAME counts only with type UTF8_STRING; as STRING it is passed over in favour of
        // WM_NAME.
        QTest::newRow("UTF-8 name of the wrong type")
            << QByteArray("wrong") << QByteArray("STRING") << QByteArray("right") << QByteArray()
            << QStringLiteral("right") << QString();
        QTest::newRow("no name") << QByteArray() << utf8 << QByteArray() << QByteArray() << QString() << QString();
        QTest::newRow("long name cut at 4096 bytes") << QByteArray(5000, 'n') << utf8 << QByteArray() << QByteArray()
                                                     << QString(4096, QLatin1Char('n')) << QString();
        QTest::newRow("long Latin-1 name cut") << QByteArray() << utf8 << QByteArray(70000, 'l') << QByteArray()
                                               << QString(4096, QLatin1Char('l')) << QString();
        // WM_CLASS holds the instance and then the class, each ended by a zero byte. Without the
        // first zero there is no second part, so the class stays empty.
        QTest::newRow("class without instance end")
            << QByteArray("t") << utf8 << QByteArray() << QByteArray("only") << QStringLiteral("t") << QString();
        QTest::newRow("instance only") << QByteArray("t") << utf8 << QByteArray() << QByteArray("only\0", 5)
                                       << QStringLiteral("t") << QString();
        // The second part is the class, and whatever follows it is ignored.
        QTest::newRow("extra parts") << QByteArray("t") << utf8 << QByteArray() << QByteArray("a\0B\0c\0", 6)
                                     << QStringLiteral("t") << QStringLiteral("B");
        // The property has type STRING, yet its bytes are decoded as UTF-8: c3 84 becomes one
        // letter.
        QTest::newRow("UTF-8 class") << QByteArray("t") << utf8 << QByteArray() << QByteArray("i\0\xc3\x84pfel\0", 9)
                                     << QStringLiteral("t") << QString::fromUtf8("Äpfel");
    }

    void titleAndClass()
    {
        QFETCH(QByteArray, netName);
        QFETCH(QByteArray, netNameType);
        QFETCH(QByteArray, wmName);
        QFETCH(QByteArray, wmClass);
        QFETCH(QString, title);
        QFETCH(QString, windowClass);

        // Found by its place: the title is what is being tested.
        const QRect where(613, 401, 123, 77);
        // window() is not used because it always writes a WM_NAME, which would spoil the rows
        // without one. The id is therefore recorded for cleanup here.
        const quint32 id = m_client.createWindow(where);
        m_windows.append(id);
        if (!netName.isNull())
            m_client.setProperty(id, "_NET_WM_NAME", netNameType, netName);
        if (!wmName.isNull())
            m_client.setProperty(id, "WM_NAME", "STRING", wmName);
        if (!wmClass.isNull())
            m_client.setProperty(id, "WM_CLASS", "STRING", wmClass);
        m_client.map(id);
        m_client.sync();

        const QList<WindowInfo> windows = listWindowsNative();
        // The centre is far enough from the edges that rounding the divided point at ratio 2
        // cannot move it outside the window.
        const WindowInfo *found = windowAt(windows, (where.center() / m_ratio));
        QVERIFY(found);
        QCOMPARE(found->title, title);
        QCOMPARE(found->windowClass, windowClass);
    }

    // Windows are left out by their process id property. Three cases are set side by side: a real
    // window of this process, another client's window carrying our id, and one carrying a
    // different id.
    void ownWindowsAreLeftOut()
    {
        QWindow own;
        own.setTitle(QStringLiteral("own"));
        // The position is divided to land at X pixel 500, 300 at either ratio; the size is left in
        // logical units.
        own.setGeometry(QRect(QPoint(500, 300) / m_ratio, QSize(200, 100)));
        own.show();
        QVERIFY(QTest::qWaitForWindowExposed(&own));
        const quint32 ownId = quint32(own.winId());
        // The framework marks its windows with the process id, so this filter has something to do.
        QTRY_COMPARE(xtools::numbers(ownId, "_NET_WM_PID").value(0), quint32(QCoreApplication::applicationPid()));
        // Rules out the other filter: a window that is not viewable would be missing from the list
        // anyway.
        QVERIFY(xtools::isViewable(ownId));

        // Belongs to the other client, so its absence shows that the property decides and not the
        // connection that made the window.
        const quint32 marked = window(QStringLiteral("marked as ours"), QRect(10, 10, 100, 100));
        m_client.setProperty(
            marked, "_NET_WM_PID", "CARDINAL", QList<quint32> { quint32(QCoreApplication::applicationPid()) });
        const quint32 other = window(QStringLiteral("another process"), QRect(10, 10, 100, 100));
        m_client.setProperty(other, "_NET_WM_PID", "CARDINAL", QList<quint32> { 1 });
        m_client.sync();

        const QList<WindowInfo> windows = listWindowsNative();
        QCOMPARE(titles(windows), QStringList { QStringLiteral("another process") });
    }

    // A window manager's list written by another client: its order and the hidden and desktop
    // filters apply; without the list, the tree again, without those filters.
    void theWindowManagersListComesFirst()
    {
        // Created from bottom to top, so the tree alone would list "desktop 0" first and "hidden"
        // last.
        const quint32 hidden = window(QStringLiteral("hidden"), QRect(10, 10, 100, 100));
        const quint32 onDesktop2 = window(QStringLiteral("desktop 2"), QRect(20, 20, 100, 100));
        const quint32 onAll = window(QStringLiteral("all desktops"), QRect(30, 30, 100, 100));
        const quint32 noDesktop = window(QStringLiteral("no desktop"), QRect(40, 40, 100, 100));
        const quint32 current = window(QStringLiteral("desktop 0"), QRect(50, 50, 100, 100));
        // The hidden state stands second, so looking at the first atom alone would miss it. The
        // window is also put on the current desktop, leaving its state as the one reason to drop
        // it.
        m_client.setProperty(hidden, "_NET_WM_STATE", "ATOM",
            QList<quint32> { m_client.atom("_NET_WM_STATE_ABOVE"), m_client.atom("_NET_WM_STATE_HIDDEN") });
        m_client.setProperty(hidden, "_NET_WM_DESKTOP", "CARDINAL", QList<quint32> { 0 });
        m_client.setProperty(onDesktop2, "_NET_WM_DESKTOP", "CARDINAL", QList<quint32> { 2 });
        // 0xFFFFFFFF is the conventional desktop number for a window shown on all desktops.
        m_client.setProperty(onAll, "_NET_WM_DESKTOP", "CARDINAL", QList<quint32> { 0xFFFFFFFF });
        m_client.setProperty(current, "_NET_WM_DESKTOP", "CARDINAL", QList<quint32> { 0 });
        // A state other than hidden must not drop the window.
        m_client.setProperty(current, "_NET_WM_STATE", "ATOM", QList<quint32> { m_client.atom("_NET_WM_STATE_ABOVE") });
        // Bottom to top, unlike the tree.
        m_client.setProperty(m_client.root(), "_NET_CLIENT_LIST_STACKING", "WINDOW",
            QList<quint32> { current, noDesktop, onAll, onDesktop2, hidden });
        m_client.setProperty(m_client.root(), "_NET_CURRENT_DESKTOP", "CARDINAL", QList<quint32> { 0 });
        m_client.sync();
        // The stacking list read backwards, less "hidden" and "desktop 2". A window that names no
        // desktop is kept.
        QCOMPARE(titles(listWindowsNative()), names({ "all desktops", "no desktop", "desktop 0" }));

        // Without a current desktop every desktop counts.
        m_client.deleteProperty(m_client.root(), "_NET_CURRENT_DESKTOP");
        m_client.sync();
        // "desktop 2" returns, in its place from the stacking list, while "hidden" is still
        // dropped by its state.
        QCOMPARE(titles(listWindowsNative()), names({ "desktop 2", "all desktops", "no desktop", "desktop 0" }));

        // Back to the tree, where even the window marked hidden is listed, since it is mapped.
        m_client.deleteProperty(m_client.root(), "_NET_CLIENT_LIST_STACKING");
        m_client.sync();
        QCOMPARE(
            titles(listWindowsNative()), names({ "desktop 0", "no desktop", "all desktops", "desktop 2", "hidden" }));
        Q_UNUSED(noDesktop)
    }

    // The session type is looked at on each call, so changing the variable between calls switches
    // the list off and on again, although the application stays connected to the X server
    // throughout.
    void listWindowsOnlyOnX11()
    {
        window(QStringLiteral("seen"), QRect(10, 10, 100, 100));
        m_client.sync();
        QCOMPARE(titles(listWindows()), QStringList { QStringLiteral("seen") });
        qputenv("XDG_SESSION_TYPE", "wayland");
        QVERIFY(listWindows().isEmpty());
        // Restores what main set up, as later code in this process reads the same environment.
        qunsetenv("XDG_SESSION_TYPE");
        QCOMPARE(titles(listWindows()), QStringList { QStringLiteral("seen") });
    }
};

int main(int argc, char *argv[])
{
    // Declared first so that it is destroyed last, after the test's client and the application
    // have closed their connections.
    test::BareXServer server;
    // Has to come before QGuiApplication, which connects to the display while it is constructed.
    // An empty reason means the server is running.
    g_skipReason = server.start();
    // Without a server the xcb platform could not start and the program would abort; offscreen
    // lets it get as far as reporting the skip.
    if (!g_skipReason.isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The desktop that the test is started from may set these two, and a Wayland session type
    // would make listWindows() return nothing.
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("XDG_SESSION_TYPE");
    QGuiApplication application(argc, argv);
    tst_WindowListWithoutManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WindowListWithoutManager.moc"
