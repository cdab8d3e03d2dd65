// The window list on the test desktop (Xvfb with openbox): real windows of other programs
// (xmessage), moved, stacked, minimised and sent to other desktops with xdotool, and checked
// against what xwininfo and xprop report.
#include <QGuiApplication>
#include <QProcess>
#include <QRectF>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>
#include <memory>
#include <vector>

#include "WindowTitles.h"
#include "XDisplay.h"
#include "capture/WindowList.h"
#include "support/DesktopTools.h"
#include "support/XTools.h"

using namespace ivoreld;
using test::byTitle;
using test::names;
using test::titleAt;
using test::titles;
namespace xtools = test::xtools;

namespace
{

// Set by main() before the application exists; initTestCase() skips the whole test while it is
// false.
bool g_haveX = false;

// Puts a window into one line of text, such as "pick a [Xmessage] 100,100 300x150", so that a
// failed comparison shows readable values.
QString describe(const WindowInfo &window)
{
    const QRect &g = window.geometry;
    return QStringLiteral("%1 [%2] %3,%4 %5x%6")
        .arg(window.title, window.windowClass)
        .arg(g.x())
        .arg(g.y())
        .arg(g.width())
        .arg(g.height());
}

// Comparing these lines checks order, titles, classes and rectangles in one step.
QStringList describe(const QList<WindowInfo> &windows)
{
    QStringList lines;
    for (const WindowInfo &window : windows)
        lines.append(describe(window));
    return lines;
}

// Our test windows only, in the list's order.
QStringList picks(const QList<WindowInfo> &windows)
{
    // The desktop may show windows that the test did not open, so the test's own titles must start
    // with "pick " to be counted.
    QStringList result;
    for (const QString &title : titles(windows)) {
        if (title.startsWith(QLatin1String("pick ")))
            result.append(title);
    }
    return result;
}

bool xdotool(const QStringList &arguments)
{
    return test::runTool(QStringLiteral("xdotool"), arguments);
}

QString id(quint32 window)
{
    return QString::number(window);
}

// Needs the application object, since the screen comes from it.
qreal ratio()
{
    return QGuiApplication::primaryScreen()->devicePixelRatio();
}

// The window list as xprop and xwininfo tell it, following the window manager's rules.
QList<WindowInfo> listFromTools()
{
    // An independent answer to compare with, built from tool output without calling the code under
    // test. The window number 0 stands for the root.
    const xtools::Properties root(0, { "_NET_CLIENT_LIST_STACKING", "_NET_CURRENT_DESKTOP" });
    const QList<quint32> stack = root.numbers("_NET_CLIENT_LIST_STACKING");
    const QList<quint32> current = root.numbers("_NET_CURRENT_DESKTOP");
    QList<WindowInfo> expected;
    // The property lists windows from bottom to top and the expected list is topmost first, hence
    // the reverse walk.
    for (auto it = stack.crbegin(); it != stack.crend(); ++it) {
        const quint32 window = *it;
        const xtools::Properties properties(window,
            { "_NET_WM_PID", "_NET_WM_STATE", "_NET_WM_DESKTOP", "_NET_FRAME_EXTENTS", "_NET_WM_NAME", "WM_NAME",
                "WM_CLASS" });
        // A window without a process id gives 0 here and is kept.
        if (properties.numbers("_NET_WM_PID").value(0) == quint32(QCoreApplication::applicationPid()))
            continue;
        if (properties.atomNames("_NET_WM_STATE").contains("_NET_WM_STATE_HIDDEN"))
            continue;
        // A window is dropped only when both desktops are known, it is not on all desktops, and
        // the two numbers differ.
        const QList<quint32> desktop = properties.numbers("_NET_WM_DESKTOP");
        if (!desktop.isEmpty() && !current.isEmpty() && desktop.first() != 0xFFFFFFFF
            && desktop.first() != current.first())
            continue;
        QRect outer = xtools::windowGeometry(window);
        const QList<quint32> frame = properties.numbers("_NET_FRAME_EXTENTS");
        // The order is left, right, top, bottom, which is why index 2 goes with the top edge. With
        // 1, 1, 20, 5 a client of 300x150 becomes 302x175.
        if (frame.size() == 4)
            outer.adjust(-int(frame[0]), -int(frame[2]), int(frame[1]), int(frame[3]));
        if (outer.width() <= 1 || outer.height() <= 1)
            continue;
        const qreal r = ratio();
        // An absent and an empty _NET_WM_NAME both lead to WM_NAME.
        QString title = properties.strings("_NET_WM_NAME").value(0);
        if (title.isEmpty())
            title = properties.strings("WM_NAME").value(0);
        // The second string of WM_CLASS is the class; the first is the instance name.
        expected.append({ QRectF(outer.x() / r, outer.y() / r, outer.width() / r, outer.height() / r).toAlignedRect(),
            title, properties.strings("WM_CLASS").value(1) });
    }
    return expected;
}

} // namespace

// Compares the window list with what the tools report while a window manager is running.
// openWindow() starts a program and returns once its window is managed; a case then changes
// windows with xdotool and waits for the list to follow. The window manager acts on its own time,
// so a change is awaited with a QTRY macro before plain comparisons follow. cleanup() ends the
// programs, so titles can be used again in the next case.
class tst_WindowListX11 : public QObject
{
    Q_OBJECT

private:
    // Owns the running programs. They are held by pointer because a QProcess can be neither copied
    // nor moved.
    std::vector<std::unique_ptr<QProcess>> m_programs;

    // An xmessage window of another process, once the window manager has taken it on.
    quint32 openWindow(const QString &title, const QRect &geometry)
    {
        // Returns the window's id, or 0 if the program did not start or its window was not ready
        // in time, so callers must check for 0. The title becomes part of a search pattern and
        // therefore must not contain pattern characters.
        auto program = std::make_unique<QProcess>();
        program->start(QStringLiteral("xmessage"),
            { QStringLiteral("-geometry"),
                QStringLiteral("%1x%2+%3+%4")
                    .arg(geometry.width())
                    .arg(geometry.height())
                    .arg(geometry.x())
                    .arg(geometry.y()),
                QStringLiteral("-title"), title, QStringLiteral("-name"), QStringLiteral("ivoreld-pick"), title });
        if (!program->waitForStarted(5000))
            return 0;
        // Stored before the wait, so that cleanup() ends the program even if its window never
        // appears.
        m_programs.push_back(std::move(program));
        quint32 window = 0;
        // Waits for a visible window that is in the stacking list and has its four frame extents;
        // with less, a case could read a rectangle without its frame. Output holding no id, or
        // several, converts to 0 and the wait goes on.
        const bool managed = QTest::qWaitFor(
            [&] {
                window = test::toolOutput(QStringLiteral("xdotool"),
                    { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                        QLatin1Char('^') + title + QLatin1Char('$') })
                             .trimmed()
                             .toUInt();
                return window != 0 && xtools::numbers(0, "_NET_CLIENT_LIST_STACKING").contains(window)
                    && xtools::numbers(window, "_NET_FRAME_EXTENTS").size() == 4;
            },
            10000);
        return managed ? window : 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Comes before the other checks because the last one reads from the X server.
        if (!g_haveX)
            QSKIP("No X server: run inside scripts/with-services");
        for (const char *program : { "xdotool", "xwininfo", "xprop", "xmessage" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program))));
        }
        // The window manager announces itself with this property on the root.
        if (xtools::numbers(0, "_NET_SUPPORTING_WM_CHECK").isEmpty())
            QSKIP("No window manager on this X server");
    }

    void cleanup()
    {
        for (const auto &program : m_programs) {
            program->terminate();
            // Waits for the process to end, by force after five seconds, so that its window can't
            // turn up in the next case under the same title.
            if (!program->waitForFinished(5000)) {
                program->kill();
                program->waitForFinished();
            }
        }
        m_programs.clear();
    }

    void listFollowsTheWindowManager()
    {
        const quint32 a = openWindow(QStringLiteral("pick a"), QRect(100, 100, 300, 150));
        const quint32 b = openWindow(QStringLiteral("pick b"), QRect(300, 200, 300, 150));
        const quint32 c = openWindow(QStringLiteral("pick c"), QRect(500, 300, 300, 150));
        QVERIFY(a && b && c);

        // The newest window is on top.
        QTRY_COMPARE(picks(listWindowsNative()), names({ "pick c", "pick b", "pick a" }));
        // Both sides are read again at each try, since the desktop may change between reading the
        // list and running the tools.
        QTRY_COMPARE(describe(listWindowsNative()), describe(listFromTools()));

        // The frame is part of the window's rectangle.
        const QList<quint32> frame = xtools::numbers(a, "_NET_FRAME_EXTENTS");
        QCOMPARE(frame.size(), 4);
        QVERIFY(frame[2] > 0);
        const QRect client = xtools::windowGeometry(a);
        QCOMPARE(client.size(), QSize(300, 150));
        const std::optional<WindowInfo> found = byTitle(listWindowsNative(), QStringLiteral("pick a"));
        QVERIFY(found);
        // Compared without dividing by ratio(), so this expects a device pixel ratio of 1.
        QCOMPARE(found->geometry, client.adjusted(-int(frame[0]), -int(frame[2]), int(frame[1]), int(frame[3])));
        QCOMPARE(found->windowClass, QStringLiteral("Xmessage"));
    }

    void movedAndRaisedWindows()
    {
        const quint32 a = openWindow(QStringLiteral("pick a"), QRect(100, 100, 300, 150));
        const quint32 b = openWindow(QStringLiteral("pick b"), QRect(200, 150, 300, 150));
        QVERIFY(a && b);

        // Both cover this point; whichever is raised is the one found there.
        const QPoint overlap(350, 230);
        // The restacking may show up later than the activation that --sync waits for, so the order
        // is awaited before the point is looked up.
        QVERIFY(xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), id(a) }));
        QTRY_COMPARE(picks(listWindowsNative()), names({ "pick a", "pick b" }));
        QCOMPARE(titleAt(listWindowsNative(), overlap), QStringLiteral("pick a"));
        QVERIFY(xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), id(b) }));
        QTRY_COMPARE(picks(listWindowsNative()), names({ "pick b", "pick a" }));
        QCOMPARE(titleAt(listWindowsNative(), overlap), QStringLiteral("pick b"));

        const std::optional<WindowInfo> before = byTitle(listWindowsNative(), QStringLiteral("pick a"));
        QVERIFY(before);
        QVERIFY(xdotool({ QStringLiteral("windowmove"), QStringLiteral("--sync"), id(a), QStringLiteral("700"),
            QStringLiteral("400") }));
        // If the window is missing from the list for a moment, value_or() gives the old rectangle,
        // and the wait goes on instead of reading an empty optional.
        QTRY_VERIFY(
            byTitle(listWindowsNative(), QStringLiteral("pick a")).value_or(*before).geometry != before->geometry);
        QTRY_COMPARE(describe(listWindowsNative()), describe(listFromTools()));
        const std::optional<WindowInfo> moved = byTitle(listWindowsNative(), QStringLiteral("pick a"));
        QVERIFY(moved);
        QCOMPARE(moved->geometry.size(), before->geometry.size());
        // Ten units of slack, because the window manager decides how the frame sits relative to
        // the requested place.
        QVERIFY(moved->geometry.x() >= 690 && moved->geometry.y() >= 390);
        // "pick a" now starts at x 690 or beyond, so only "pick b" still covers the point.
        QCOMPARE(titleAt(listWindowsNative(), overlap), QStringLiteral("pick b"));
    }

    void minimisedWindowsAreLeftOut()
    {
        const quint32 a = openWindow(QStringLiteral("pick a"), QRect(100, 100, 300, 150));
        const quint32 b = openWindow(QStringLiteral("pick b"), QRect(300, 200, 300, 150));
        QVERIFY(a && b);
        QVERIFY(xdotool({ QStringLiteral("windowminimize"), QStringLiteral("--sync"), id(a) }));
        // The list filters on this state, so it has to be set before the comparisons below, which
        // do not retry.
        QTRY_VERIFY(xtools::atomNames(a, "_NET_WM_STATE").contains("_NET_WM_STATE_HIDDEN"));
        // Still one of the window manager's windows, but not on the screen.
        QVERIFY(xtools::numbers(0, "_NET_CLIENT_LIST_STACKING").contains(a));
        QCOMPARE(picks(listWindowsNative()), QStringList { QStringLiteral("pick b") });
        QCOMPARE(describe(listWindowsNative()), describe(listFromTools()));

        // Activating brings the window back and also puts it on top, which is why "pick a" comes
        // first.
        QVERIFY(xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), id(a) }));
        QTRY_COMPARE(picks(listWindowsNative()), names({ "pick a", "pick b" }));
    }

    void otherDesktopsAreLeftOut()
    {
        // A missing property reads as 0 and skips the case too.
        if (xtools::numbers(0, "_NET_NUMBER_OF_DESKTOPS").value(0) < 2)
            QSKIP("The window manager has only one desktop");
        const QList<quint32> current = xtools::numbers(0, "_NET_CURRENT_DESKTOP");
        QCOMPARE(current.size(), 1);
        const quint32 a = openWindow(QStringLiteral("pick a"), QRect(100, 100, 300, 150));
        const quint32 b = openWindow(QStringLiteral("pick b"), QRect(300, 200, 300, 150));
        QVERIFY(a && b);
        // Desktop 1 if the current one is 0, otherwise 0. With at least two desktops both numbers
        // exist.
        const QString elsewhere = QString::number(current.first() == 0 ? 1 : 0);

        QVERIFY(xdotool({ QStringLiteral("set_desktop_for_window"), id(a), elsewhere }));
        QTRY_COMPARE(xtools::numbers(a, "_NET_WM_DESKTOP").value(0), elsewhere.toUInt());
        QCOMPARE(picks(listWindowsNative()), QStringList { QStringLiteral("pick b") });

        // On every desktop at once.
        QVERIFY(xdotool({ QStringLiteral("set_desktop_for_window"), id(a), QStringLiteral("-1") }));
        // xdotool's -1 is stored as an unsigned number with all bits set.
        QTRY_COMPARE(xtools::numbers(a, "_NET_WM_DESKTOP").value(0), 0xFFFFFFFFu);
        QTRY_VERIFY(picks(listWindowsNative()).contains(QStringLiteral("pick a")));
        QTRY_COMPARE(describe(listWindowsNative()), describe(listFromTools()));

        QVERIFY(xdotool({ QStringLiteral("set_desktop_for_window"), id(a), QString::number(current.first()) }));
        QTRY_COMPARE(xtools::numbers(a, "_NET_WM_DESKTOP").value(0), current.first());
        // Only the count is compared, because moving between desktops may change the stacking
        // order.
        QTRY_COMPARE(picks(listWindowsNative()).size(), 2);
    }

    void ownWindowsAreLeftOut()
    {
        const quint32 a = openWindow(QStringLiteral("pick a"), QRect(100, 100, 300, 150));
        QVERIFY(a);
        QWindow own;
        // The title has the prefix on purpose: if the filter failed, picks() would let this window
        // through and the comparisons would show it.
        own.setTitle(QStringLiteral("pick own"));
        own.setGeometry(QRect(150, 150, 200, 100));
        own.show();
        QVERIFY(QTest::qWaitForWindowExposed(&own));
        // The window manager lists it, marked with this process's id...
        QCOMPARE(
            xtools::numbers(quint32(own.winId()), "_NET_WM_PID").value(0), quint32(QCoreApplication::applicationPid()));
        QTRY_VERIFY(xtools::numbers(0, "_NET_CLIENT_LIST_STACKING").contains(quint32(own.winId())));
        // ...but the program does not offer its own windows.
        QCOMPARE(picks(listWindowsNative()), QStringList { QStringLiteral("pick a") });
        QCOMPARE(picks(listWindows()), QStringList { QStringLiteral("pick a") });
    }
};

int main(int argc, char *argv[])
{
    // Has to run before the application is constructed, since that is when Qt chooses its
    // platform.
    g_haveX = useXcbPlatform();
    QGuiApplication application(argc, argv);
    tst_WindowListX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WindowListX11.moc"
