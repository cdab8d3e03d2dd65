/*
 * Runs the portal grabber against a Python script that answers on a private D-Bus session bus. The
 * bus and the script are brought up once, before the first test, and shared by the tests. A test
 * that grabs first tells the script how to answer, then makes a fresh grabber, lets the event loop
 * deliver the answer and checks the result. Images travel as files: the test writes one into a
 * temporary directory and the script hands back its URI. The screen layout must be written and
 * named in the environment before the application object exists, so main does that first.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <memory>
#include <optional>

#include "capture/PortalScreenGrabber.h"
#include "support/PrivateBus.h"

using namespace ivoreld;

namespace
{

// The script is reached under the portal's well-known name, both by the grabber and by the test's
// own control calls.
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");

// Two screens side by side, the second denser, as the offscreen platform is told to show them.
const char kScreens[] = R"({"screens":[
    {"name":"LEFT","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},
    {"name":"RIGHT","x":1920,"y":0,"width":1280,"height":720,"logicalDpi":96,"logicalBaseDpi":96,"dpr":2}]})";

// Borrowed from main, where the directory is a local variable that outlives the test run. It must
// be set before writeImage is called.
QTemporaryDir *g_dir = nullptr;

} // namespace

// The portal grabber against a stand-in portal service: every kind of answer a desktop gives.
class tst_PortalScreenGrabber : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The order is fixed: the bus has to exist before the script can join it, and the script has
    // to own its name before a test calls it. A QSKIP or a failed check here keeps the test
    // functions from running.
    void initTestCase()
    {
        if (!test::PrivateBus::hasPythonDBus())
            QSKIP("/usr/bin/python3 with python3-dbus and python3-gi is needed for the stand-in portal");
        m_bus = std::make_unique<test::PrivateBus>();
        QVERIFY2(m_bus->isValid(), qPrintable(m_bus->errorString()));
        // QDBusConnection::sessionBus() connects on first use and keeps that connection, so the
        // process is pointed at the private bus before a test asks for it.
        m_bus->applyToThisProcess();
        const QString script
            = qEnvironmentVariable("IVORELD_SOURCE_DIR") + QStringLiteral("/tests/platform/fake_portal.py");
        m_portal.setProcessEnvironment(m_bus->processEnvironment());
        // The script's error output goes straight to the test's own, so a Python traceback shows
        // up in the test log.
        m_portal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_portal.start(QStringLiteral("/usr/bin/python3"), { script });
        QVERIFY(m_portal.waitForStarted());
        // A started process has not necessarily claimed its bus name yet; without this wait the
        // first call could find no such service.
        QVERIFY(test::PrivateBus::waitForName(kPortalService));
    }

    // Also runs when initTestCase skipped or failed, so the script may not have been started at
    // all; the state check covers that.
    void cleanupTestCase()
    {
        if (m_portal.state() != QProcess::NotRunning) {
            m_portal.terminate();
            m_portal.waitForFinished(5000);
        }
    }

    void describesItself()
    {
        PortalScreenGrabber grabber;
        QCOMPARE(grabber.name(), QStringLiteral("xdg-desktop-portal"));
        QVERIFY(grabber.supportsInteractive());
    }

    // LEFT and RIGHT together span 3200 by 1080 units, which at the highest ratio of 2 gives the
    // 6400 by 2160 image. RIGHT begins at unit 1920, so at pixel 3840, and is 2560 by 1440 pixels
    // there.
    void cutsTheCombinedImageAlongTheScreens()
    {
        // The whole desktop at two pixels per unit, left half red, right half blue.
        QImage combined(6400, 2160, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels. The strip below RIGHT, from row 1440 down, belongs
        // to no screen and is not painted later, so it needs a defined value.
        combined.fill(Qt::transparent);
        QPainter painter(&combined);
        painter.fillRect(QRect(0, 0, 3840, 2160), Qt::red);
        painter.fillRect(QRect(3840, 0, 2560, 1440), Qt::blue);
        painter.end();
        const QString file = writeImage(QStringLiteral("combined.png"), combined);

        setBehaviour(0, { { QStringLiteral("uri"), QUrl::fromLocalFile(file).toString() } });
        const std::optional<ScreenGrabber::Result> answer = grabOnce(false);
        QVERIFY(answer);
        const ScreenGrabber::Result &result = *answer;
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QVERIFY(!result.cancelled && !result.denied);
        const QList<ScreenImage> &screens = result.snapshot.screens();
        QCOMPARE(screens.size(), 2);
        QCOMPARE(screens[0].name, QStringLiteral("LEFT"));
        QCOMPARE(screens[0].geometry, QRect(0, 0, 1920, 1080));
        QCOMPARE(screens[1].name, QStringLiteral("RIGHT"));
        QCOMPARE(screens[1].geometry, QRect(1920, 0, 1280, 720));
        // The image comes at the highest scale; the screen of scale 1 gets its own size back.
        QCOMPARE(screens[0].devicePixelRatio, 1.0);
        QCOMPARE(screens[0].image.size(), QSize(1920, 1080));
        QCOMPARE(screens[1].devicePixelRatio, 2.0);
        QCOMPARE(screens[1].image.size(), QSize(2560, 1440));
        QCOMPARE(screens[0].image.pixel(0, 0), qRgb(255, 0, 0));
        // The far corners show an off-by-one in the cut: LEFT's column 1919 comes from columns
        // 3838 and 3839 of the combined image, the last red ones before the blue.
        QCOMPARE(screens[0].image.pixel(1919, 1079), qRgb(255, 0, 0));
        QCOMPARE(screens[1].image.pixel(0, 0), qRgb(0, 0, 255));
        QCOMPARE(screens[1].image.pixel(2559, 1439), qRgb(0, 0, 255));
        // The portal's file is removed once read.
        QVERIFY(!QFile::exists(file));

        const QJsonArray screenshot = lastCall(QStringLiteral("Screenshot"));
        // The default is the opposite of the expected value, so an option that was left out fails
        // the check as well as one with the wrong value.
        QCOMPARE(screenshot.at(2).toObject().value(QStringLiteral("interactive")).toBool(true), false);
        QCOMPARE(screenshot.at(2).toObject().value(QStringLiteral("modal")).toBool(true), false);
    }

    // The picked image matches no screen of the layout. It has to come back whole, as a single
    // entry at the origin with ratio 1, and not be cut along the screens.
    void interactiveAnswerIsOneSelection()
    {
        QImage picked(500, 300, QImage::Format_RGB32);
        picked.fill(Qt::green);
        setBehaviour(0,
            { { QStringLiteral("uri"),
                QUrl::fromLocalFile(writeImage(QStringLiteral("picked.png"), picked)).toString() } });
        const std::optional<ScreenGrabber::Result> answer = grabOnce(true);
        QVERIFY(answer);
        const ScreenGrabber::Result &result = *answer;
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.snapshot.screens().size(), 1);
        const ScreenImage &selection = result.snapshot.screens().first();
        QCOMPARE(selection.name, QStringLiteral("selection"));
        QCOMPARE(selection.geometry, QRect(0, 0, 500, 300));
        QCOMPARE(selection.devicePixelRatio, 1.0);
        QCOMPARE(selection.image.pixel(499, 299), qRgb(0, 255, 0));

        const QJsonArray screenshot = lastCall(QStringLiteral("Screenshot"));
        // Here the default is false, so again a missing option cannot pass for the expected one.
        QCOMPARE(screenshot.at(2).toObject().value(QStringLiteral("interactive")).toBool(false), true);
        QCOMPARE(screenshot.at(2).toObject().value(QStringLiteral("modal")).toBool(false), true);
    }

    // The damage column is a keyword that the test turns into a state of the file: "cut" keeps
    // half of it, "missing" deletes it, and other values replace the content with plain text.
    void unreadableFileIsReportedAndRemoved_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("interactive");
        QTest::newRow("not an image") << QStringLiteral("text") << false;
        QTest::newRow("cut short") << QStringLiteral("cut") << false;
        QTest::newRow("cut short, picked area") << QStringLiteral("cut") << true;
        QTest::newRow("already gone") << QStringLiteral("missing") << false;
    }

    // Starts from a valid PNG and spoils it on disk before the script is told its URI. Each row
    // expects the same message, whatever the damage and whichever way the grab was started.
    void unreadableFileIsReportedAndRemoved()
    {
        QFETCH(QString, damage);
        QFETCH(bool, interactive);
        // Noise, so that the cut falls among the pixels.
        const QString file = writeImage(QStringLiteral("broken.png"), noise(QSize(1600, 540)));
        QFile broken(file);
        QVERIFY(broken.open(QIODevice::ReadWrite));
        // The content has to be read now, because opening the file with Truncate below empties it.
        const QByteArray bytes = broken.readAll();
        broken.close();
        if (damage == QLatin1String("missing")) {
            QVERIFY(QFile::remove(file));
        } else {
            QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Half a PNG still begins with an intact header, so the file looks like an image and
            // the damage shows when its pixels are decoded.
            broken.write(damage == QLatin1String("cut") ? bytes.left(bytes.size() / 2) : "not an image at all");
            broken.close();
        }
        setBehaviour(0, { { QStringLiteral("uri"), QUrl::fromLocalFile(file).toString() } });
        // Must be set up before the grab. It also makes the warning mandatory: the test fails if
        // no matching message arrives.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Could not read the portal's screenshot")));
        const std::optional<ScreenGrabber::Result> answer = grabOnce(interactive);
        QVERIFY(answer);
        const ScreenGrabber::Result &result = *answer;
        QCOMPARE(result.error, QStringLiteral("The screenshot from the desktop could not be read."));
        QVERIFY(!result.cancelled && !result.denied);
        QVERIFY(result.snapshot.isEmpty());
        QVERIFY(!QFile::exists(file));
    }

    // Covers a grabber destroyed after the portal has answered; destroyedGrabberNeverCallsBack
    // covers one destroyed while it still waits for the portal.
    void fileIsRemovedWhenNobodyWaits()
    {
        // A desktop large enough that reading it takes a while: the grabber goes while it is read.
        const QString file = writeImage(QStringLiteral("unwanted.png"), noise(QSize(3200, 1080)));
        setBehaviour(0, { { QStringLiteral("uri"), QUrl::fromLocalFile(file).toString() } });
        // Declared outside the block because the callback holds a reference to it and must not
        // outlive it, even if it were wrongly called after the grabber is gone.
        int calls = 0;
        {
            PortalScreenGrabber grabber;
            grabber.grab([&](ScreenGrabber::Result) { ++calls; });
            // The file goes once it has been read, and the screens are cut from it after that:
            // the grabber goes while they are, before its answer can have been delivered.
            QDeadlineTimer deadline(10000);
            // Events are handled in short steps so that the loop ends soon after the file
            // disappears. One long wait would give the answer time to be delivered.
            while (QFile::exists(file) && !deadline.hasExpired()) {
                QCoreApplication::processEvents();
                QThread::msleep(1);
            }
            // No events are processed between the end of the loop and the closing brace, so an
            // answer queued by then is still undelivered when the grabber is destroyed.
            QVERIFY(!QFile::exists(file));
        }
        // The answer that is still on its way has nobody to reach.
        QTest::qWait(500);
        QCOMPARE(calls, 0);
    }

    // Each behaviour object goes to the script unchanged. The rows pin down how response code,
    // results and the interactive flag together decide between cancelled, denied and a plain
    // error.
    void answersWithoutAnImage_data()
    {
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<bool>("interactive");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<bool>("denied");
        QTest::addColumn<QString>("error");

        // Builds the same object as the setBehaviour overload that takes a code and results.
        const auto answer = [](int code, const QJsonObject &results) {
            return QJsonObject { { QStringLiteral("code"), code }, { QStringLiteral("results"), results } };
        };
        const QString refused = QStringLiteral("The desktop isn't allowing Ivoreld to take screenshots.");
        QTest::newRow("cancelled") << answer(1, {}) << false << true << false << QString();
        QTest::newRow("cancelled in the dialog") << answer(1, {}) << true << true << false << QString();
        QTest::newRow("refused without a reason") << answer(2, {}) << false << false << true << refused;
        // Same answer as the row above; the interactive flag alone turns a denial into an ordinary
        // failure with another message.
        QTest::newRow("interactive refusal is a plain failure")
            << answer(2, {}) << true << false << false << QStringLiteral("The desktop did not provide a screenshot.");
        // The reason is appended to the general message and closed with a full stop: "no output"
        // becomes "... a screenshot. no output."
        QTest::newRow("failure with a reason is not a refusal")
            << answer(2, { { QStringLiteral("error"), QStringLiteral("no output") } }) << false << false << false
            << QStringLiteral("The desktop did not provide a screenshot. no output.");
        // The response code reports success, but the URI is not a local file, so it counts as no
        // screenshot.
        QTest::newRow("success with a remote file")
            << answer(0, { { QStringLiteral("uri"), QStringLiteral("https://example.invalid/shot.png") } }) << false
            << false << false << QStringLiteral("The desktop did not provide a screenshot.");
        // Sends a mode in place of a code and results. The error's text ends up in the message
        // just as a reason in the results does.
        QTest::newRow("D-Bus error") << QJsonObject { { QStringLiteral("mode"), QStringLiteral("dbus_error") } }
                                     << false << false << false
                                     << QStringLiteral("The desktop did not provide a screenshot. fake failure.");
    }

    void answersWithoutAnImage()
    {
        QFETCH(QJsonObject, behaviour);
        QFETCH(bool, interactive);
        QFETCH(bool, cancelled);
        QFETCH(bool, denied);
        QFETCH(QString, error);
        setBehaviour(behaviour);
        const std::optional<ScreenGrabber::Result> answer = grabOnce(interactive);
        QVERIFY(answer);
        const ScreenGrabber::Result &result = *answer;
        QCOMPARE(result.cancelled, cancelled);
        QCOMPARE(result.denied, denied);
        QCOMPARE(result.error, error);
        QVERIFY(result.snapshot.isEmpty());
    }

    // The answer is due after 200 ms and the grabber is gone at once. Waiting 500 ms keeps the
    // event loop running past the moment the answer comes in.
    void destroyedGrabberNeverCallsBack()
    {
        setBehaviour(QJsonObject { { QStringLiteral("delay_ms"), 200 } });
        int calls = 0;
        {
            PortalScreenGrabber grabber;
            grabber.grab([&](ScreenGrabber::Result) { ++calls; });
        }
        // The answer the portal still sends has nobody to reach.
        QTest::qWait(500);
        QCOMPARE(calls, 0);
    }

private:
    // Pixels that do not compress: the file is long, and reading it takes a while.
    static QImage noise(const QSize &size)
    {
        QImage image(size, QImage::Format_RGB32);
        // Seeding with the width gives the same picture on each run, so a failure can be repeated.
        QRandomGenerator random(size.width());
        // Format_RGB32 keeps a pixel in one quint32, so filling width() values covers exactly one
        // line.
        for (int y = 0; y < image.height(); ++y)
            random.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), image.width());
        return image;
    }

    // The file format follows from the name's suffix, and an existing file of that name is
    // overwritten, which lets data rows reuse one name. Gives an empty string if saving fails.
    static QString writeImage(const QString &name, const QImage &image)
    {
        const QString path = g_dir->filePath(name);
        return image.save(path) ? path : QString();
    }

    void setBehaviour(int code, const QJsonObject &results)
    {
        setBehaviour(QJsonObject { { QStringLiteral("code"), code }, { QStringLiteral("results"), results } });
    }

    void setBehaviour(const QJsonObject &behaviour)
    {
        QDBusMessage call
            = QDBusMessage::createMethodCall(kPortalService, QStringLiteral("/org/freedesktop/portal/desktop"),
                QStringLiteral("org.ivoreld.test.FakePortal"), QStringLiteral("SetBehaviour"));
        call << QString::fromUtf8(QJsonDocument(behaviour).toJson(QJsonDocument::Compact));
        // Blocks until the script has replied, so the new behaviour is handled before the grab
        // that follows.
        QDBusConnection::sessionBus().call(call);
    }

    // Each recorded call is an array with its kind at index 0 and, for a screenshot, its options
    // at index 2. Without a match the result is empty, and reading an option from it yields the
    // caller's default.
    QJsonArray lastCall(const QString &kind)
    {
        QDBusMessage call
            = QDBusMessage::createMethodCall(kPortalService, QStringLiteral("/org/freedesktop/portal/desktop"),
                QStringLiteral("org.ivoreld.test.FakePortal"), QStringLiteral("Calls"));
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        const QJsonArray calls = QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).array();
        // Searches from the newest call back, because the record may still hold calls made by
        // earlier tests. The signed index lets the loop end at -1 and skip an empty list.
        for (qsizetype i = calls.size() - 1; i >= 0; --i) {
            if (calls.at(i).toArray().at(0).toString() == kind)
                return calls.at(i).toArray();
        }
        return {};
    }

    // The result, once the grabber has called back exactly once from the event loop.
    static std::optional<ScreenGrabber::Result> grabOnce(bool interactive)
    {
        PortalScreenGrabber grabber;
        std::optional<ScreenGrabber::Result> result;
        int calls = 0;
        bool returned = false;
        // A call made from inside grab() counts 1 + 100 = 101, so it fails the check for exactly
        // one call even though a result is there.
        auto callback = [&](ScreenGrabber::Result r) {
            ++calls;
            if (!returned)
                calls += 100; // called back before the call returned
            result = std::move(r);
        };
        if (interactive)
            grabber.grabInteractive(callback);
        else
            grabber.grab(callback);
        returned = true;
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 10000))
            return std::nullopt;
        // Leaves time for a wrongly repeated callback to arrive and be counted.
        QTest::qWait(100);
        if (calls != 1)
            return std::nullopt;
        return result;
    }

    // Declared before the process, so it is destroyed after it: the script is gone before its bus
    // is.
    std::unique_ptr<test::PrivateBus> m_bus;
    QProcess m_portal;
};

int main(int argc, char *argv[])
{
    // The first local variable, hence the last one destroyed: the directory stays until the test
    // object and the application are gone.
    QTemporaryDir dir;
    g_dir = &dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (file.open(QIODevice::WriteOnly))
        file.write(kScreens);
    // Closing flushes the layout to disk before the platform plugin reads it.
    file.close();
    // The platform is chosen while QGuiApplication is constructed, so setting this any later would
    // have no effect.
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QFile::encodeName(config));
    QGuiApplication application(argc, argv);
    tst_PortalScreenGrabber test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_PortalScreenGrabber.moc"
