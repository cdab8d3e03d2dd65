#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>

#include "app/TrayIcon.h"

using namespace ivoreld;

Q_DECLARE_METATYPE(ivoreld::Command)

namespace
{

bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

} // namespace

// Clicks on the icon in a real tray host (trayer, an XEmbed tray) under the test X server,
// made with real pointer input.
class tst_TrayIconX11 : public QObject
{
    Q_OBJECT

    QProcess m_trayHost;
    TrayIcon *m_tray = nullptr;
    QSystemTrayIcon *m_icon = nullptr;

    bool clickIcon(int clicks, const QString &button = QStringLiteral("1"))
    {
        const QPoint centre = m_icon->geometry().center();
        return xdotool({ QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
            QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(clicks), QStringLiteral("--delay"),
            QStringLiteral("80"), button });
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("No X server: run inside scripts/with-services");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
                QSKIP("No system tray and trayer is not installed");
            m_trayHost.start(QStringLiteral("trayer"),
                { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                    QStringLiteral("right") });
            QVERIFY(m_trayHost.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
        }
        QVERIFY(TrayIcon::isAvailable());
        m_tray = new TrayIcon(this);
        m_icon = m_tray->findChild<QSystemTrayIcon *>();
        m_tray->show();
        QTRY_VERIFY_WITH_TIMEOUT(m_icon->geometry().width() > 0, 10000);
        // The host maps the embedded icon a moment after it has been placed.
        QTest::qWait(300);
    }

    void cleanupTestCase()
    {
        delete m_tray;
        if (m_trayHost.state() != QProcess::NotRunning) {
            m_trayHost.terminate();
            m_trayHost.waitForFinished(5000);
        }
    }

    void clickStartsARegionCapture()
    {
        QSignalSpy commands(m_tray, &TrayIcon::commandRequested);
        QVERIFY(clickIcon(1));
        QTRY_COMPARE(commands.count(), 1);
        Command expected;
        expected.kind = Command::Kind::Capture;
        expected.mode = CaptureMode::Region;
        QCOMPARE(commands.at(0).at(0).value<Command>(), expected);
        QTest::qWait(QApplication::doubleClickInterval() + 200);
        QCOMPARE(commands.count(), 1);
    }

    // The host reports the double click as a click followed by a double click; the user
    // sees the main window and nothing else.
    void doubleClickOnlyShowsTheWindow()
    {
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        QSignalSpy commands(m_tray, &TrayIcon::commandRequested);
        QSignalSpy activations(m_icon, &QSystemTrayIcon::activated);
        QVERIFY(clickIcon(2));
        QTRY_COMPARE(commands.count(), 1);
        QTest::qWait(QApplication::doubleClickInterval() + 200);
        QCOMPARE(commands.count(), 1);
        QCOMPARE(commands.at(0).at(0).value<Command>().kind, Command::Kind::Show);
        // What makes the case: the host did report a plain click first.
        QVERIFY(!activations.isEmpty());
        QCOMPARE(
            activations.constFirst().constFirst().value<QSystemTrayIcon::ActivationReason>(), QSystemTrayIcon::Trigger);
    }

    // Without a notification area of its own the host shows the message next to the icon;
    // clicking it is what the program learns as a message click.
    void showsMessagesAndTheirClicks()
    {
        QSignalSpy clicked(m_tray, &TrayIcon::messageClicked);
        m_tray->showMessage(QStringLiteral("Screenshot uploaded"), QStringLiteral("The link is on the clipboard."));
        QWidget *balloon = nullptr;
        QTRY_VERIFY([&balloon] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (widget->isVisible() && widget->inherits("QBalloonTip"))
                    balloon = widget;
            }
            return balloon != nullptr;
        }());
        QStringList texts;
        for (QLabel *label : balloon->findChildren<QLabel *>())
            texts.append(label->text());
        QVERIFY2(texts.contains(QStringLiteral("Screenshot uploaded")), qPrintable(texts.join(QLatin1Char('|'))));
        QVERIFY2(
            texts.contains(QStringLiteral("The link is on the clipboard.")), qPrintable(texts.join(QLatin1Char('|'))));

        const QPoint centre = balloon->mapToGlobal(balloon->rect().center());
        QVERIFY(xdotool({ QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
            QStringLiteral("click"), QStringLiteral("1") }));
        QTRY_COMPARE(clicked.count(), 1);
    }

    QWidget *shownBalloon() const
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->inherits("QBalloonTip"))
                return widget;
        }
        return nullptr;
    }

    // The host's message stays for as long as the pointer rests on it; the program's does not.
    void messageGoesAfterItsTimeUnderThePointer()
    {
        m_tray->showMessage(QStringLiteral("Screenshot captured"), QStringLiteral("Copied to the clipboard."));
        QTRY_VERIFY(shownBalloon());
        const QPoint centre = shownBalloon()->mapToGlobal(shownBalloon()->rect().center());
        QVERIFY(xdotool({ QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()) }));
        QTest::qWait(TrayIcon::kMessageDurationMs / 2);
        QVERIFY(shownBalloon());
        QTRY_VERIFY_WITH_TIMEOUT(!shownBalloon(), TrayIcon::kMessageDurationMs);
        QVERIFY(xdotool({ QStringLiteral("mousemove"), QStringLiteral("600"), QStringLiteral("400") }));
    }

    void hidesTheMessageOnRequest()
    {
        m_tray->showMessage(QStringLiteral("Capturing in 2 seconds"), QStringLiteral("Region"));
        QTRY_VERIFY(shownBalloon());
        m_tray->hideMessage();
        QTRY_VERIFY(!shownBalloon());
    }

    // A message that comes up where the pointer is (over the icon, after a choice from the menu):
    // a click on it does what the message offers and nothing else.
    void clickOnAMessageDoesOnlyItsAction()
    {
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        const QPoint centre = m_icon->geometry().center();
        QVERIFY(xdotool({ QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()) }));
        QSignalSpy clicked(m_tray, &TrayIcon::messageClicked);
        QSignalSpy commands(m_tray, &TrayIcon::commandRequested);
        m_tray->showMessage(QStringLiteral("Screenshot captured"), QStringLiteral("Saved as a.png."));
        QTRY_VERIFY(shownBalloon());
        QVERIFY(xdotool({ QStringLiteral("click"), QStringLiteral("1") }));
        QTRY_COMPARE(clicked.count(), 1);
        QTest::qWait(QApplication::doubleClickInterval() + 300);
        QCOMPARE(commands.count(), 0);
        QVERIFY(!shownBalloon());
    }

    void rightClickOpensTheMenu()
    {
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        QSignalSpy commands(m_tray, &TrayIcon::commandRequested);
        QVERIFY(clickIcon(1, QStringLiteral("3")));
        QTRY_VERIFY(m_icon->contextMenu()->isVisible());
        m_icon->contextMenu()->hide();
        QTest::qWait(QApplication::doubleClickInterval() + 200);
        QCOMPARE(commands.count(), 0);
    }
};

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        // Let the test report the skip instead of failing to start the GUI.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    tst_TrayIconX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TrayIconX11.moc"
