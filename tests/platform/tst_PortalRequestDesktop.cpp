#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <memory>

#include "base/Log.h"
#include "platform/PortalRequest.h"
#include "support/PrivateBus.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

namespace
{

const QString kFrontend = QStringLiteral("/usr/libexec/xdg-desktop-portal");
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
// The backend has a bus name of its own but the same object path as the frontend, so the service
// name decides which of the two a call reaches.
const QString kBackendService = QStringLiteral("org.freedesktop.impl.portal.desktop.ivoreldtest");
const QString kBackendPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kBackendControl = QStringLiteral("org.ivoreld.test.PortalBackend");

struct Outcome {
    // Tells a request still waiting from one that ended with code 0, which means success.
    int calls = 0;
    quint32 code = 0;
    QVariantMap results;
};

} // namespace

// portal::Request against the desktop portal service itself (which, in this version, has no
// host registry), with a small test backend behind it that takes the screenshots.
class tst_PortalRequestDesktop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void answerComesThroughThePortal_data();
    void answerComesThroughThePortal();
    void missingRegistryIsLoggedOnceAndRequestsStillGoOut();
    void timeOutClosesTheRequestAtTheDesktop();
    void portalStoppingEndsThePendingRequest();

private:
    bool startFrontend();
    void stopProcess(QProcess &process);
    void setBehaviour(const QJsonObject &behaviour);
    QJsonArray backendCalls(const QString &kind);
    void send(Outcome &outcome, QObject *owner, int timeoutMs);
    QByteArray logContents() const;

    // Destroyed last, after both processes and the bus, since the frontend runs with this
    // environment.
    test::TestEnvironment m_environment;
    std::unique_ptr<test::PrivateBus> m_bus;
    QProcess m_backend;
    QProcess m_frontend;
};

void tst_PortalRequestDesktop::initTestCase()
{
    // Both requirements are checked before anything is set up, so a machine without them skips the
    // whole test case.
    if (!QFileInfo(kFrontend).isExecutable())
        QSKIP("xdg-desktop-portal is not installed (/usr/libexec/xdg-desktop-portal)");
    if (!test::PrivateBus::hasPythonDBus())
        QSKIP("/usr/bin/python3 with python3-dbus and python3-gi is needed for the test portal backend");

    QVERIFY(m_environment.isValid());
    // The private environment and the application's identity come before log::install, so that the
    // log belongs to this run and its lines can be counted.
    m_environment.applyToThisProcess();
    test::TestEnvironment::setApplicationIdentity();
    log::install();
    QVERIFY(QFileInfo::exists(log::filePath()));

    m_bus = std::make_unique<test::PrivateBus>();
    QVERIFY2(m_bus->isValid(), qPrintable(m_bus->errorString()));
    // Must come before the first sessionBus() call, because Qt keeps the connection it opens then.
    m_bus->applyToThisProcess();
    QVERIFY(QDBusConnection::sessionBus().isConnected());

    const QString script
        = qEnvironmentVariable("IVORELD_SOURCE_DIR") + QStringLiteral("/tests/platform/portal_backend.py");
    m_backend.setProcessEnvironment(m_bus->processEnvironment());
    m_backend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_backend.start(QStringLiteral("/usr/bin/python3"), { script });
    QVERIFY(m_backend.waitForStarted());
    // The backend is on the bus before init starts the frontend that will pass requests to it.
    QVERIFY(test::PrivateBus::waitForName(kBackendService));
}

void tst_PortalRequestDesktop::init()
{
    // True before the first test, and again after a test that stopped the frontend.
    if (m_frontend.state() == QProcess::NotRunning)
        QVERIFY(startFrontend());
    setBehaviour({});
}

void tst_PortalRequestDesktop::cleanupTestCase()
{
    stopProcess(m_frontend);
    stopProcess(m_backend);
}

bool tst_PortalRequestDesktop::startFrontend()
{
    QProcessEnvironment environment = m_bus->processEnvironment(m_environment.processEnvironment());
    // The frontend reads its backend descriptions from this folder and picks one by the current
    // desktop's name. Both variables are needed for it to choose the test backend over those
    // installed on the machine.
    environment.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"),
        qEnvironmentVariable("IVORELD_SOURCE_DIR") + QStringLiteral("/tests/platform/portals"));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("ivoreldtest"));
    m_frontend.setProcessEnvironment(environment);
    // Its chatter about missing desktop services is of no interest here.
    m_frontend.setStandardOutputFile(QProcess::nullDevice());
    m_frontend.setStandardErrorFile(QProcess::nullDevice());
    m_frontend.start(kFrontend, { QStringLiteral("--replace") });
    // The name appears on the bus some time after the process has started, and requests sent
    // before that would not reach this frontend.
    return m_frontend.waitForStarted() && test::PrivateBus::waitForName(kPortalService);
}

void tst_PortalRequestDesktop::stopProcess(QProcess &process)
{
    // Covers a process that was not started, as after a skip in initTestCase, and one that a test
    // has already stopped.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    process.waitForFinished(5000);
}

void tst_PortalRequestDesktop::setBehaviour(const QJsonObject &behaviour)
{
    // Goes straight to the backend and past the frontend, which knows nothing of the control
    // interface.
    QDBusMessage call = QDBusMessage::createMethodCall(
        kBackendService, kBackendPath, kBackendControl, QStringLiteral("SetBehaviour"));
    call << QString::fromUtf8(QJsonDocument(behaviour).toJson(QJsonDocument::Compact));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
}

QJsonArray tst_PortalRequestDesktop::backendCalls(const QString &kind)
{
    const QDBusMessage call
        = QDBusMessage::createMethodCall(kBackendService, kBackendPath, kBackendControl, QStringLiteral("Calls"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    // An error looks the same as an empty record, so a polling caller tries again.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    QJsonArray selected;
    const QJsonArray all = QJsonDocument::fromJson(reply.arguments().constFirst().toString().toUtf8()).array();
    for (const QJsonValue &entry : all) {
        if (entry.toArray().at(0).toString() == kind)
            selected.append(entry);
    }
    return selected;
}

void tst_PortalRequestDesktop::send(Outcome &outcome, QObject *owner, int timeoutMs)
{
    // Addressed to the frontend, unlike the control calls. The callback keeps a reference to
    // `outcome`, which therefore has to outlive the request.
    QDBusMessage message
        = QDBusMessage::createMethodCall(kPortalService, QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
    message << QString();
    portal::Request::send(
        message, { { QStringLiteral("interactive"), false } },
        [&outcome](quint32 code, const QVariantMap &results) {
            ++outcome.calls;
            outcome.code = code;
            outcome.results = results;
        },
        owner, timeoutMs);
}

QByteArray tst_PortalRequestDesktop::logContents() const
{
    // Read anew on each call. A file that cannot be opened gives no bytes, so the search for the
    // expected line then counts 0 and fails.
    QFile file(log::filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void tst_PortalRequestDesktop::answerComesThroughThePortal_data()
{
    QTest::addColumn<QJsonObject>("behaviour");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QVariantMap>("results");
    QTest::newRow("screenshot taken") << QJsonObject {
        { QStringLiteral("code"), 0 },
        { QStringLiteral("results"),
            QJsonObject { { QStringLiteral("uri"), QStringLiteral("file:///tmp/ivoreld-shot.png") } } }
    } << 0u << QVariantMap { { QStringLiteral("uri"), QStringLiteral("file:///tmp/ivoreld-shot.png") } };
    QTest::newRow("cancelled by the user") << QJsonObject { { QStringLiteral("code"), 1 } } << 1u << QVariantMap();
}

void tst_PortalRequestDesktop::answerComesThroughThePortal()
{
    QFETCH(QJsonObject, behaviour);
    QFETCH(quint32, code);
    QFETCH(QVariantMap, results);
    setBehaviour(behaviour);

    Outcome outcome;
    QObject owner;
    send(outcome, &owner, 10000);
    // The usual polling limit is 5 s; the answer crosses two more processes here, so the wait is
    // as long as the request's own time-out.
    QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, 10000);
    QCOMPARE(outcome.code, code);
    QCOMPARE(outcome.results, results);

    // The backend was asked for exactly this request: the frontend used our expected path.
    const QJsonArray shots = backendCalls(QStringLiteral("Screenshot"));
    // The last entry is the one to look at, since the backend's record also holds the requests of
    // earlier rows.
    QVERIFY(!shots.isEmpty());
    const QString handle = shots.last().toArray().at(1).toString();
    // The token is given without its counter, which makes the path a prefix: for ":1.87" and
    // process 4242 the handle must start with ".../request/1_87/ivoreld_4242_", whatever number
    // follows.
    QVERIFY2(handle.startsWith(portal::Request::requestPath(QDBusConnection::sessionBus().baseService(),
                 QStringLiteral("ivoreld_%1_").arg(QCoreApplication::applicationPid()))),
        qPrintable(handle));
}

void tst_PortalRequestDesktop::missingRegistryIsLoggedOnceAndRequestsStillGoOut()
{
    Outcome first;
    Outcome second;
    QObject owner;
    send(first, &owner, 10000);
    send(second, &owner, 10000);
    // Both requests must succeed although the registration failed, so that failure may not hold
    // back or end either of them.
    QTRY_COMPARE_WITH_TIMEOUT(first.calls, 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(second.calls, 1, 10000);
    QCOMPARE(first.code, portal::kSuccess);
    QCOMPARE(second.code, portal::kSuccess);

    const QByteArray log = logContents();
    // Counts over the whole log of this process, including the tests that ran before. The
    // registration is tried once per process, so one line is right whichever test sent the first
    // request.
    QCOMPARE(log.count("D ivoreld.portal: Registry.Register not available:"), 1);
}

void tst_PortalRequestDesktop::timeOutClosesTheRequestAtTheDesktop()
{
    // The backend keeps the request open without answering, as a dialog does while the user has
    // not decided.
    setBehaviour({ { QStringLiteral("hold"), true } });
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^Portal request timed out: /org/freedesktop/portal/desktop/request/")));
    // Taken before the request because closes from earlier tests stay in the record.
    const int closedBefore = backendCalls(QStringLiteral("Close")).size();

    Outcome outcome;
    QObject owner;
    send(outcome, &owner, 500);
    QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, 10000);
    QCOMPARE(outcome.code, portal::kOther);
    QCOMPARE(outcome.results,
        (QVariantMap { { QStringLiteral("error"), QStringLiteral("The desktop did not answer in time.") } }));

    // The frontend passed our Close on to the backend, which can take its dialog down.
    QTRY_COMPARE(backendCalls(QStringLiteral("Close")).size(), closedBefore + 1);
    const QString closed = backendCalls(QStringLiteral("Close")).last().toArray().at(1).toString();
    // Both entries carry the request's handle at position 1, so equality shows that the request
    // closed is the one that timed out.
    QCOMPARE(closed, backendCalls(QStringLiteral("Screenshot")).last().toArray().at(1).toString());
}

void tst_PortalRequestDesktop::portalStoppingEndsThePendingRequest()
{
    setBehaviour({ { QStringLiteral("hold"), true } });
    QTest::ignoreMessage(QtWarningMsg, "xdg-desktop-portal stopped before answering");
    const int shotsBefore = backendCalls(QStringLiteral("Screenshot")).size();

    Outcome outcome;
    QObject owner;
    // No time-out, so that only the frontend's end can finish the request.
    send(outcome, &owner, 0);
    // Once the backend has the request, the frontend is known to be waiting for an answer;
    // stopping it sooner might test a call that was never passed on.
    QTRY_COMPARE_WITH_TIMEOUT(backendCalls(QStringLiteral("Screenshot")).size(), shotsBefore + 1, 10000);
    QCOMPARE(outcome.calls, 0);

    // Only the frontend stops; the backend stays for later use. The callback can arrive when the
    // following check runs the event loop, which delivers the news that the portal's name has
    // gone.
    stopProcess(m_frontend);
    QTRY_COMPARE(outcome.calls, 1);
    QCOMPARE(outcome.code, portal::kOther);
    QCOMPARE(
        outcome.results, (QVariantMap { { QStringLiteral("error"), QStringLiteral("The desktop portal stopped.") } }));
}

QTEST_GUILESS_MAIN(tst_PortalRequestDesktop)
#include "tst_PortalRequestDesktop.moc"
