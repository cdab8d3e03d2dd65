#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <memory>

#include "platform/PortalRequest.h"
#include "support/PrivateBus.h"

using namespace ivoreld;

namespace
{

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kControlInterface = QStringLiteral("org.ivoreld.test.FakePortal");

// What a callback saw; `calls` counts how often it ran.
struct Outcome {
    // Needed beside the code: a code of 0 means success, so without the count an untouched Outcome
    // would look like a successful answer with no results.
    int calls = 0;
    quint32 code = 0;
    QVariantMap results;
};

QVariantMap errorResult(const QString &text)
{
    // The form in which Request reports a failure of its own making or a D-Bus error: one "error"
    // entry with a text.
    return { { QStringLiteral("error"), text } };
}

} // namespace

// portal::Request against a stand-in portal service that can answer the way no real desktop
// answers on demand: early, twice, at another path, with an error, late, or never.
class tst_PortalRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void registersOnceBeforeTheFirstRequest();
    void tokensCountUpPerProcess();
    void requestPathFollowsTheUniqueName_data();
    void requestPathFollowsTheUniqueName();
    void endsOnceWithTheAnswer_data();
    void endsOnceWithTheAnswer();
    void answerFromAnotherPeerIsIgnored();
    void errorReplyEndsTheRequest();
    void timeOutClosesTheRequestAndIgnoresALateAnswer();
    void noTimeOutWaitsForTheAnswer_data();
    void noTimeOutWaitsForTheAnswer();
    void destroyedOwnerDropsTheRequestSilently();
    void portalLeavingEndsEveryPendingRequest();

private:
    bool startPortal();
    void stopPortal();
    void setBehaviour(const QJsonObject &behaviour);
    QJsonArray calls(const QString &kind = QString());
    void send(Outcome &outcome, QObject *owner, int timeoutMs, const QVariantMap &options = {});
    void waitForResponses(int count);

    // Declared before the process so that the bus is destroyed after it.
    std::unique_ptr<test::PrivateBus> m_bus;
    QProcess m_portal;
};

void tst_PortalRequest::initTestCase()
{
    if (!test::PrivateBus::hasPythonDBus())
        QSKIP("/usr/bin/python3 with python3-dbus and python3-gi is needed for the stand-in portal");
    m_bus = std::make_unique<test::PrivateBus>();
    QVERIFY2(m_bus->isValid(), qPrintable(m_bus->errorString()));
    m_bus->applyToThisProcess();
    QVERIFY(QDBusConnection::sessionBus().isConnected());
}

void tst_PortalRequest::init()
{
    if (m_portal.state() == QProcess::NotRunning)
        QVERIFY(startPortal());
    setBehaviour({});
}

void tst_PortalRequest::cleanupTestCase()
{
    stopPortal();
}

bool tst_PortalRequest::startPortal()
{
    const QString script
        = qEnvironmentVariable("IVORELD_SOURCE_DIR") + QStringLiteral("/tests/platform/fake_portal.py");
    m_portal.setProcessEnvironment(m_bus->processEnvironment());
    m_portal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_portal.start(QStringLiteral("/usr/bin/python3"), { script });
    // Both waits are needed: the process can be running well before it owns the name, and a call
    // sent in between would find no portal.
    return m_portal.waitForStarted() && test::PrivateBus::waitForName(kPortalService);
}

void tst_PortalRequest::stopPortal()
{
    if (m_portal.state() == QProcess::NotRunning)
        return;
    m_portal.terminate();
    // Waiting for the end lets a following startPortal reuse the same QProcess, which cannot be
    // started while it still runs.
    m_portal.waitForFinished(5000);
}

void tst_PortalRequest::setBehaviour(const QJsonObject &behaviour)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, kControlInterface, QStringLiteral("SetBehaviour"));
    // Sent as one JSON string, so that a new setting needs no change to the D-Bus signature.
    call << QString::fromUtf8(QJsonDocument(behaviour).toJson(QJsonDocument::Compact));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    // On failure this leaves the helper only: the test is marked as failed, but the caller carries
    // on with its next line.
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
}

// What the stand-in portal has seen and sent, optionally only the entries of one kind.
QJsonArray tst_PortalRequest::calls(const QString &kind)
{
    const QDBusMessage call
        = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kControlInterface, QStringLiteral("Calls"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    // A failed call gives an empty list, so a caller that polls for an entry simply asks again.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const QJsonArray all = QJsonDocument::fromJson(reply.arguments().constFirst().toString().toUtf8()).array();
    if (kind.isEmpty())
        return all;
    QJsonArray selected;
    // The kind stands at position 0 of an entry. The order of arrival is kept, which the tests use
    // when they take the first entry or the last two.
    for (const QJsonValue &entry : all) {
        if (entry.toArray().at(0).toString() == kind)
            selected.append(entry);
    }
    return selected;
}

// The callback writes through a reference, so `outcome` must live as long as the request. The
// tests declare the Outcome before its owner: on leaving the test the owner is destroyed first,
// and that drops a request still pending.
void tst_PortalRequest::send(Outcome &outcome, QObject *owner, int timeoutMs, const QVariantMap &options)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
    // Only the parent window is put in the message here. The options go to Request separately,
    // because it adds its handle_token to them before the call leaves.
    message << QString();
    portal::Request::send(
        message, options,
        [&outcome](quint32 code, const QVariantMap &results) {
            ++outcome.calls;
            outcome.code = code;
            outcome.results = results;
        },
        owner, timeoutMs);
}

// Returns once the portal has sent `count` Response signals in this test and every message
// it sent before has been handled here: the answer to the Calls query travels behind them.
void tst_PortalRequest::waitForResponses(int count)
{
    QTRY_COMPARE(calls(QStringLiteral("Response")).size(), count);
    // Runs the event loop a little longer, so that a callback queued by the last signal would
    // still show up in the caller's count.
    QTest::qWait(50);
}

void tst_PortalRequest::registersOnceBeforeTheFirstRequest()
{
    Outcome first;
    Outcome second;
    QObject owner;
    // Sent back to back, so that the second request has to share the registration that the first
    // one began.
    send(first, &owner, 5000, { { QStringLiteral("interactive"), false } });
    send(second, &owner, 5000);
    QTRY_COMPARE(first.calls, 1);
    QTRY_COMPARE(second.calls, 1);

    const QJsonArray all = calls();
    const QJsonArray registrations = calls(QStringLiteral("Register"));
    QCOMPARE(registrations.size(), 1);
    QCOMPARE(registrations.at(0).toArray().at(1).toString(), QStringLiteral("com.tarvona.Ivoreld"));
    // The first entry of the whole record is the registration, so no Screenshot call went out
    // ahead of it.
    QCOMPARE(all.at(0).toArray().at(0).toString(), QStringLiteral("Register"));

    // Every request carries a fresh token next to the caller's own options.
    const QJsonArray screenshots = calls(QStringLiteral("Screenshot"));
    QVERIFY(screenshots.size() >= 2);
    // The last two entries are this test's requests in the order they were sent. In an entry,
    // position 1 is the sender and position 2 the options.
    const QJsonObject firstOptions = screenshots.at(screenshots.size() - 2).toArray().at(2).toObject();
    const QJsonObject secondOptions = screenshots.at(screenshots.size() - 1).toArray().at(2).toObject();
    // The default of true makes a missing "interactive" option fail as well as a changed one.
    QCOMPARE(firstOptions.value(QStringLiteral("interactive")).toBool(true), false);
    // For process 4242 the tokens could be "ivoreld_4242_1" and "ivoreld_4242_2"; the captured
    // counters 1 and 2 must differ by exactly one.
    const QRegularExpression tokenForm(QStringLiteral("^ivoreld_%1_(\\d+)$").arg(QCoreApplication::applicationPid()));
    const QRegularExpressionMatch firstToken
        = tokenForm.match(firstOptions.value(QStringLiteral("handle_token")).toString());
    const QRegularExpressionMatch secondToken
        = tokenForm.match(secondOptions.value(QStringLiteral("handle_token")).toString());
    QVERIFY(firstToken.hasMatch());
    QVERIFY(secondToken.hasMatch());
    QCOMPARE(secondToken.captured(1).toInt(), firstToken.captured(1).toInt() + 1);
}

void tst_PortalRequest::tokensCountUpPerProcess()
{
    // Earlier requests have already used up some numbers of the same counter, so the test checks
    // the step between two tokens and not their absolute values.
    const QString first = portal::Request::newToken();
    const QString second = portal::Request::newToken();
    const QString prefix = QStringLiteral("ivoreld_%1_").arg(QCoreApplication::applicationPid());
    QVERIFY2(first.startsWith(prefix), qPrintable(first));
    QVERIFY2(second.startsWith(prefix), qPrintable(second));
    bool firstOk = false;
    bool secondOk = false;
    // With process 4242 the prefix has 13 characters, so "ivoreld_4242_7" leaves "7", and the next
    // token must leave 8.
    const qulonglong firstCount = first.mid(prefix.size()).toULongLong(&firstOk);
    const qulonglong secondCount = second.mid(prefix.size()).toULongLong(&secondOk);
    QVERIFY(firstOk && secondOk && firstCount >= 1);
    QCOMPARE(secondCount, firstCount + 1);
}

void tst_PortalRequest::requestPathFollowsTheUniqueName_data()
{
    QTest::addColumn<QString>("uniqueName");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("path");
    // The leading colon is dropped and each dot becomes an underscore: ":1.87" turns into "1_87".
    // Both sides can work this path out, so a caller can listen on it before the portal has
    // replied.
    QTest::newRow("short") << QStringLiteral(":1.87") << QStringLiteral("ivoreld_4242_1")
                           << QStringLiteral("/org/freedesktop/portal/desktop/request/1_87/ivoreld_4242_1");
    QTest::newRow("several dots") << QStringLiteral(":12.3.456") << QStringLiteral("ivoreld_7_20")
                                  << QStringLiteral("/org/freedesktop/portal/desktop/request/12_3_456/ivoreld_7_20");
}

void tst_PortalRequest::requestPathFollowsTheUniqueName()
{
    QFETCH(QString, uniqueName);
    QFETCH(QString, token);
    QFETCH(QString, path);
    QCOMPARE(portal::Request::requestPath(uniqueName, token), path);
}

void tst_PortalRequest::endsOnceWithTheAnswer_data()
{
    QTest::addColumn<QJsonObject>("behaviour");
    // Counts the signals the portal sends, not the callbacks: those must stay at one in every row.
    QTest::addColumn<int>("responsesSent");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QVariantMap>("results");

    const QJsonObject picture { { QStringLiteral("uri"), QStringLiteral("file:///tmp/shot.png") } };
    const QVariantMap pictureResults { { QStringLiteral("uri"), QStringLiteral("file:///tmp/shot.png") } };
    QTest::newRow("success") << QJsonObject { { QStringLiteral("results"), picture } } << 1 << 0u << pictureResults;
    QTest::newRow("cancelled by the user") << QJsonObject { { QStringLiteral("code"), 1 } } << 1 << 1u << QVariantMap();
    QTest::newRow("refused, results passed unchanged")
        << QJsonObject { { QStringLiteral("code"), 2 },
               { QStringLiteral("results"), QJsonObject { { QStringLiteral("reason"), QStringLiteral("denied") } } } }
        << 1 << 2u << QVariantMap { { QStringLiteral("reason"), QStringLiteral("denied") } };
    // The signal overtakes the reply to the call, so it is caught only if Request already listens
    // on the path it worked out itself.
    QTest::newRow("answer before the method reply") << QJsonObject {
        { QStringLiteral("mode"), QStringLiteral("before_reply") }, { QStringLiteral("results"), picture }
    } << 1 << 0u << pictureResults;
    // The new path is learnt from the method reply, so an answer there that comes before the
    // reply has been handled cannot be told apart from a stranger's: leave it some time.
    QTest::newRow("request object at another path")
        << QJsonObject { { QStringLiteral("mode"), QStringLiteral("other_path") }, { QStringLiteral("delay_ms"), 500 },
               { QStringLiteral("results"), picture } }
        << 1 << 0u << pictureResults;
    // Two signals for one request; the second must find nobody listening.
    QTest::newRow("answer sent twice") << QJsonObject { { QStringLiteral("mode"), QStringLiteral("twice") },
        { QStringLiteral("code"), 1 } } << 2
                                       << 1u << QVariantMap();
}

void tst_PortalRequest::endsOnceWithTheAnswer()
{
    QFETCH(QJsonObject, behaviour);
    QFETCH(int, responsesSent);
    QFETCH(quint32, code);
    QFETCH(QVariantMap, results);

    stopPortal();
    QVERIFY(startPortal());
    setBehaviour(behaviour);

    Outcome outcome;
    QObject owner;
    send(outcome, &owner, 5000);
    QTRY_COMPARE(outcome.calls, 1);
    QCOMPARE(outcome.code, code);
    QCOMPARE(outcome.results, results);

    // The first check can pass before a second signal has arrived. Once the portal has sent all
    // its signals, the count is checked again.
    waitForResponses(responsesSent);
    QCOMPARE(outcome.calls, 1);
    // A request that was answered is already over at the portal, so Request must not close it.
    QCOMPARE(calls(QStringLiteral("Close")).size(), 0);
}

void tst_PortalRequest::answerFromAnotherPeerIsIgnored()
{
    stopPortal();
    QVERIFY(startPortal());
    const QJsonObject picture { { QStringLiteral("uri"), QStringLiteral("file:///tmp/shot.png") } };
    // The 800 ms leave time to read the token from the record and send the other answer before the
    // genuine one.
    setBehaviour({ { QStringLiteral("delay_ms"), 800 }, { QStringLiteral("results"), picture } });

    Outcome outcome;
    QObject owner;
    send(outcome, &owner, 10000);
    // The token exists only once the call has arrived, so the path cannot be worked out earlier.
    QTRY_COMPARE(calls(QStringLiteral("Screenshot")).size(), 1);
    const QJsonArray screenshot = calls(QStringLiteral("Screenshot")).at(0).toArray();
    const QString path = portal::Request::requestPath(
        screenshot.at(1).toString(), screenshot.at(2).toObject().value(QStringLiteral("handle_token")).toString());

    // Another program on the bus answers first, on the right path, to this process only.
    QDBusConnection stranger = QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("stranger"));
    // A second connection has a unique name of its own. Path, interface and signal name all match
    // the genuine answer, so the sender is what tells the two apart.
    QVERIFY(stranger.isConnected());
    QDBusMessage forged = QDBusMessage::createTargetedSignal(QDBusConnection::sessionBus().baseService(), path,
        QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    forged << 0u << QVariantMap { { QStringLiteral("uri"), QStringLiteral("file:///home/user/.ssh/id_rsa") } };
    QVERIFY(stranger.send(forged));

    QTRY_COMPARE(outcome.calls, 1);
    // Had the first signal been accepted, the count would be 1 as well; the uri shows which of the
    // two answers ended the request.
    QCOMPARE(outcome.results, (QVariantMap { { QStringLiteral("uri"), QStringLiteral("file:///tmp/shot.png") } }));
    QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
}

void tst_PortalRequest::errorReplyEndsTheRequest()
{
    setBehaviour({ { QStringLiteral("mode"), QStringLiteral("dbus_error") } });
    // Has to be set up before the call. It also acts as a check: the test fails if the warning
    // does not appear.
    QTest::ignoreMessage(QtWarningMsg, "Portal call failed: fake failure");

    Outcome outcome;
    QObject owner;
    send(outcome, &owner, 5000);
    QTRY_COMPARE(outcome.calls, 1);
    QCOMPARE(outcome.code, portal::kOther);
    QCOMPARE(outcome.results, errorResult(QStringLiteral("fake failure")));
}

void tst_PortalRequest::timeOutClosesTheRequestAndIgnoresALateAnswer()
{
    stopPortal();
    QVERIFY(startPortal());
    // The answer comes 1500 ms after the call and the time-out 200 ms after it, so the request has
    // been over for more than a second when the signal arrives.
    setBehaviour({ { QStringLiteral("delay_ms"), 1500 } });
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^Portal request timed out: /org/freedesktop/portal/desktop/request/")));

    Outcome outcome;
    QObject owner;
    send(outcome, &owner, 200);
    QTRY_COMPARE(outcome.calls, 1);
    QCOMPARE(outcome.code, portal::kOther);
    QCOMPARE(outcome.results, errorResult(QStringLiteral("The desktop did not answer in time.")));

    // The portal is told to drop the request it still holds.
    const QJsonArray screenshot = calls(QStringLiteral("Screenshot")).at(0).toArray();
    // Worked out from what the portal saw, the sender and the token, and not taken from Request's
    // own state.
    const QString expectedPath = portal::Request::requestPath(
        screenshot.at(1).toString(), screenshot.at(2).toObject().value(QStringLiteral("handle_token")).toString());
    QTRY_COMPARE(calls(QStringLiteral("Close")).size(), 1);
    QCOMPARE(calls(QStringLiteral("Close")).at(0).toArray().at(1).toString(), expectedPath);

    // Waits for the late signal to be really sent; checking sooner would prove nothing about
    // ignoring it.
    waitForResponses(1);
    QCOMPARE(outcome.calls, 1);
    QCOMPARE(outcome.code, portal::kOther);
}

void tst_PortalRequest::noTimeOutWaitsForTheAnswer_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -1;
}

void tst_PortalRequest::noTimeOutWaitsForTheAnswer()
{
    QFETCH(int, timeoutMs);
    // The answer is held back for 700 ms. If 0 or -1 were taken as a time-out that is already due,
    // the code would be kOther and not kCancelled.
    setBehaviour({ { QStringLiteral("delay_ms"), 700 }, { QStringLiteral("code"), 1 } });

    Outcome outcome;
    QObject owner;
    send(outcome, &owner, timeoutMs);
    QTRY_COMPARE(outcome.calls, 1);
    QCOMPARE(outcome.code, portal::kCancelled);
    QCOMPARE(outcome.results, QVariantMap());
}

void tst_PortalRequest::destroyedOwnerDropsTheRequestSilently()
{
    stopPortal();
    QVERIFY(startPortal());
    setBehaviour({ { QStringLiteral("delay_ms"), 400 } });

    Outcome outcome;
    // On the heap, so that it can be destroyed while the request is under way.
    auto *owner = new QObject;
    // The owner must be gone before either end of the request is due: the time-out at 100 ms or
    // the answer at 400 ms.
    send(outcome, owner, 100);
    QTRY_COMPARE(calls(QStringLiteral("Screenshot")).size(), 1);
    delete owner;

    // Neither the time-out nor the answer reaches anybody, and nothing is closed.
    waitForResponses(1);
    QTest::qWait(150);
    QCOMPARE(outcome.calls, 0);
    QCOMPARE(calls(QStringLiteral("Close")).size(), 0);
}

void tst_PortalRequest::portalLeavingEndsEveryPendingRequest()
{
    setBehaviour({ { QStringLiteral("mode"), QStringLiteral("never") } });
    // One ignoreMessage takes one warning, and each of the two pending requests logs its own.
    QTest::ignoreMessage(QtWarningMsg, "xdg-desktop-portal stopped before answering");
    QTest::ignoreMessage(QtWarningMsg, "xdg-desktop-portal stopped before answering");

    Outcome first;
    Outcome second;
    QObject owner;
    const int before = calls(QStringLiteral("Screenshot")).size();
    // Without a time-out, and with a portal that does not answer, the portal's leaving is the one
    // thing that can end these requests.
    send(first, &owner, 0);
    send(second, &owner, 0);
    // Both calls must have reached the portal before it stops; otherwise the test could see a
    // failed call and not a request cut off while waiting.
    QTRY_COMPARE(calls(QStringLiteral("Screenshot")).size(), before + 2);
    QCOMPARE(first.calls + second.calls, 0);

    stopPortal();
    QTRY_COMPARE(first.calls, 1);
    QTRY_COMPARE(second.calls, 1);
    for (const Outcome *outcome : { &first, &second }) {
        QCOMPARE(outcome->code, portal::kOther);
        QCOMPARE(outcome->results, errorResult(QStringLiteral("The desktop portal stopped.")));
    }
}

QTEST_GUILESS_MAIN(tst_PortalRequest)
#include "tst_PortalRequest.moc"
