// Notices through a real notification service (dunst) on a bus of the test's own: what the
// service is handed (dbus-monitor), what it shows and keeps (dunstctl).
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/DesktopNotifications.h"
#include "support/PrivateBus.h"

using namespace ivoreld;

// Each test starts a fresh dunst, sends notices through DesktopNotifications, waits until the
// count of shown notices fits and then reads back what arrived. The bus must be running and
// applied to this process before that, which initTestCase sees to. It is declared first, so it is
// destroyed after the processes that use it.
class tst_DesktopNotifications : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::PrivateBus> m_bus;
    // Holds the configuration files that startDaemon writes.
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QProcess m_monitor;

    // Runs the tool to its end, for at most ten seconds, and returns what it printed. An empty
    // answer reads as 0 in displayed() and as no bodies in bodies().
    QByteArray dunstctl(const QStringList &arguments) const
    {
        QProcess tool;
        // Without this the tool would ask the service on the user's own session bus.
        tool.setProcessEnvironment(m_bus->processEnvironment());
        tool.start(QStringLiteral("dunstctl"), arguments);
        tool.waitForFinished(10000);
        return tool.readAllStandardOutput();
    }

    // How many notices the service shows right now.
    int displayed() const
    {
        return dunstctl({ QStringLiteral("count"), QStringLiteral("displayed") }).trimmed().toInt();
    }

    // The bodies the service kept, newest first.
    QStringList bodies() const
    {
        // dunst moves a notice into its history only when it closes, so the shown ones are closed
        // first. Anything that counts shown notices must therefore come before this method.
        dunstctl({ QStringLiteral("close-all") });
        QStringList result;
        const QJsonObject history = QJsonDocument::fromJson(dunstctl({ QStringLiteral("history") })).object();
        // The history is a list of lists of notices, and each field is wrapped in an object of its
        // own: {"data":[[{"body":{"data":"Saved as a.png."}}]]} gives "Saved as a.png.".
        for (const QJsonValue &group : history.value(QLatin1String("data")).toArray()) {
            for (const QJsonValue &item : group.toArray())
                result
                    << item.toObject().value(QLatin1String("body")).toObject().value(QLatin1String("data")).toString();
        }
        return result;
    }

    // A notification service of the test's own; with `markup` it reads bodies as markup.
    bool startDaemon(bool markup)
    {
        // The old service must give up its name on the bus before a new one can take it. The new
        // one also starts with nothing shown, which the counts in the tests rely on.
        stopDaemon();
        const QString config = m_dir.filePath(markup ? QStringLiteral("markup") : QStringLiteral("plain"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // An empty file leaves dunst with its built-in settings, under which the tests expect
        // bodies to be read as plain text.
        file.write(markup ? "[global]\n    markup = full\n" : "");
        // Closing flushes the text, so dunst finds it complete when it starts.
        file.close();
        m_daemon.setProcessEnvironment(m_bus->processEnvironment());
        m_daemon.start(QStringLiteral("dunst"), { QStringLiteral("-config"), config });
        // A running process is not yet a service: a notice can be delivered only once the name is
        // taken on the bus.
        return m_daemon.waitForStarted(5000)
            && test::PrivateBus::waitForName(QStringLiteral("org.freedesktop.Notifications"));
    }
    void stopDaemon()
    {
        // Makes the call harmless before the first start and after an earlier stop.
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // dunst needs a real X server for its windows, although this process itself draws
        // offscreen. A skip here skips all tests.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("No X server for the notification service: run inside scripts/with-services");
        for (const char *program : { "dunst", "dunstctl", "dbus-monitor" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program))));
        }
        m_bus = std::make_unique<test::PrivateBus>();
        QVERIFY2(m_bus->isValid(), qPrintable(m_bus->errorString()));
        // Must come before the first use of the session bus in this process, because Qt connects
        // once and keeps that connection.
        m_bus->applyToThisProcess();
        QVERIFY(m_dir.isValid());
    }

    void cleanupTestCase()
    {
        // The service goes before the bus it is connected to. Both steps do nothing if
        // initTestCase skipped before starting anything.
        stopDaemon();
        m_bus.reset();
    }

    // Names, paths and what a server said are shown as written, whichever way the service reads them.
    void textsStayPlainText_data()
    {
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("sent");
        const QString text = QStringLiteral("Cellarium: <b>Moved</b> to <a href=\"x\">here</a> & there (HTTP 400).");
        // The expected text is the body as handed to the service, not as seen on screen: for a
        // service that reads markup, < becomes &lt;, " becomes &quot; and & becomes &amp;.
        QTest::newRow("service reads markup")
            << true
            << QStringLiteral(
                   "Cellarium: &lt;b&gt;Moved&lt;/b&gt; to &lt;a href=&quot;x&quot;&gt;here&lt;/a&gt; &amp; there "
                   "(HTTP 400).");
        QTest::newRow("service reads plain text") << false << text;
    }
    void textsStayPlainText()
    {
        QFETCH(bool, markup);
        QVERIFY(startDaemon(markup));
        DesktopNotifications notices { QImage() };
        notices.show(QStringLiteral("Upload failed"),
            QStringLiteral("Cellarium: <b>Moved</b> to <a href=\"x\">here</a> & there (HTTP 400)."));
        // Sending does not wait for the service, so the count is polled. It has to come before
        // bodies(), which closes the notice.
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), 1, 10000);
        // value(0) gives an empty string for an empty history, so a lost notice fails the
        // comparison instead of reading past the end.
        QTEST(bodies().value(0), "sent");
    }

    // The service finds no icon by name for a program run from its build folder: the pixels go along.
    void carriesTheIconAsPixels()
    {
        QVERIFY(startDaemon(false));
        m_monitor.setProcessEnvironment(m_bus->processEnvironment());
        m_monitor.start(QStringLiteral("dbus-monitor"),
            { QStringLiteral("--session"),
                QStringLiteral("interface='org.freedesktop.Notifications',member='Notify'") });
        QVERIFY(m_monitor.waitForStarted(5000));
        // A started dbus-monitor still has to connect and begin listening; a notice sent before
        // that would go unseen.
        QTest::qWait(300);

        // Unequal sides reveal a swapped width and height. At 4 bytes a pixel, a row of 16 pixels
        // takes the 64 bytes expected below.
        QImage icon(QSize(16, 8), QImage::Format_ARGB32);
        // 10, 20, 30, 255 is 0a 14 1e ff as RGBA. On a little-endian machine this image format
        // stores 1e 14 0a ff, so the check also shows that the channels were reordered.
        icon.fill(qRgba(10, 20, 30, 255));
        DesktopNotifications notices(icon);
        notices.show(QStringLiteral("Screenshot captured"), QStringLiteral("Copied to the clipboard."));
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), 1, 10000);
        QByteArray seen;
        // Output arrives in pieces, so each poll adds to what was seen before. That also makes it
        // harmless when the macro evaluates the expression again.
        QTRY_VERIFY_WITH_TIMEOUT((seen += m_monitor.readAllStandardOutput()).contains("array of bytes"), 10000);
        m_monitor.kill();
        m_monitor.waitForFinished();
        // Folds line breaks and indentation into single blanks, so that one string can match
        // across the monitor's lines.
        const QByteArray simplified = seen.simplified();
        // Width, height, row stride, alpha, bits per sample, channels, then the RGBA bytes.
        QVERIFY2(simplified.contains("string \"image-data\" variant struct { int32 16 int32 8 int32 64 boolean true "
                                     "int32 8 int32 4 array of bytes [ 0a 14 1e ff 0a 14 1e ff"),
            simplified.constData());
        QVERIFY(simplified.contains("string \"desktop-entry\" variant string \"com.tarvona.Ivoreld\""));
    }

    // A notice closed as soon as it is shown, or before the service has even answered.
    void closesTheLatestNotice_data()
    {
        QTest::addColumn<bool>("waitForIt");
        QTest::newRow("shown") << true;
        QTest::newRow("on its way") << false;
    }
    void closesTheLatestNotice()
    {
        QFETCH(bool, waitForIt);
        QVERIFY(startDaemon(false));
        DesktopNotifications notices { QImage() };
        notices.show(QStringLiteral("Screenshot captured"), QStringLiteral("Saved as a.png."));
        // The first notice must be up before the second is sent, which settles which one is the
        // latest.
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), 1, 10000);
        notices.show(QStringLiteral("Capturing in 2 seconds"), QStringLiteral("All screens"));
        if (waitForIt)
            QTRY_COMPARE_WITH_TIMEOUT(displayed(), 2, 10000);
        // In the second row this follows show() directly, with no return to the event loop, so the
        // service's answer cannot have been handled yet. The close has to take effect all the
        // same.
        notices.closeLatest();
        // In the second row the count may still be 1 because the new notice has not appeared yet,
        // so this alone proves little; the check after the pause does.
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), 1, 10000);
        // Nothing comes back later, and the older notice stays.
        QTest::qWait(500);
        QCOMPARE(displayed(), 1);
        const QStringList kept = bodies();
        QVERIFY2(kept.contains(QStringLiteral("Saved as a.png.")), qPrintable(kept.join(QLatin1Char('|'))));
    }
};

int main(int argc, char *argv[])
{
    // Qt reads the platform when the application object is built, so this has to come first.
    // DISPLAY stays as it is for dunst.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvona"));
    QCoreApplication::setApplicationName(QStringLiteral("Ivoreld"));
    tst_DesktopNotifications test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_DesktopNotifications.moc"
