/*
 * Turns a portal call and its later Response signal into one callback. send() creates a Request,
 * subscribes to the path worked out from the bus name and the token, sets up the watchers and only
 * then sends the call. An answer, a D-Bus error, the portal's exit and the time-out all lead to
 * finish(), where m_finished lets the first through and turns later ones into no-ops. The request
 * then deletes itself from the event loop.
 */
#include "platform/PortalRequest.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QTimer>
#include <atomic>

#include "base/Logging.h"
#include "platform/Platform.h"

namespace ivoreld::portal
{
namespace
{

constexpr int kRegisterTimeoutMs = 2000;

QString service()
{
    return QString::fromLatin1(kService);
}

QString requestInterface()
{
    return QString::fromLatin1(kRequestInterface);
}

QString responseSignal()
{
    return QStringLiteral("Response");
}

} // namespace

void Request::send(QDBusMessage message, QVariantMap options, Callback callback, QObject *parent, int timeoutMs)
{
    registerApplication();

    auto *request = new Request(std::move(callback), parent);
    // The same shared connection must supply the bus name and send the call: the portal builds the
    // request path from the caller's unique name, so another connection's name would give a path
    // nobody answers on.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString token = newToken();
    request->m_path = requestPath(bus.baseService(), token);
    options.insert(QStringLiteral("handle_token"), token);

    // Listen before calling: a portal may answer before its method reply reaches us.
    request->subscribe();

    // A portal that has left the bus sends no Response, and with timeoutMs <= 0 nothing else would
    // end a request whose call was already answered. As a child of the request, the watcher goes
    // with it.
    auto *serviceWatcher
        = new QDBusServiceWatcher(service(), bus, QDBusServiceWatcher::WatchForUnregistration, request);
    connect(serviceWatcher, &QDBusServiceWatcher::serviceUnregistered, request, [request] {
        if (request->m_finished)
            return;
        qCWarning(lcPortal) << "xdg-desktop-portal stopped before answering";
        request->finish(kOther, { { QString::fromLatin1(kErrorKey), tr("The desktop portal stopped.") } });
    });

    if (timeoutMs > 0) {
        // With the request as context object, the timer's lambda does not run once the request is
        // destroyed. m_finished covers the gap between finish() and the deferred deletion.
        QTimer::singleShot(timeoutMs, request, [request] {
            if (request->m_finished)
                return;
            qCWarning(lcPortal).noquote() << "Portal request timed out:" << request->m_path;
            request->abandon(tr("The desktop did not answer in time."));
        });
    }

    message << options;
    auto *replyWatcher = new QDBusPendingCallWatcher(bus.asyncCall(message), request);
    connect(replyWatcher, &QDBusPendingCallWatcher::finished, request, [request](QDBusPendingCallWatcher *watcher) {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        // Only an error ends the request here. A good reply just names the request object, and the
        // result is still to come through onResponse().
        if (reply.isError()) {
            const QString text = reply.error().message();
            qCWarning(lcPortal).noquote() << "Portal call failed:" << text;
            request->finish(kOther, { { QString::fromLatin1(kErrorKey), text } });
            return;
        }
        request->onReplyPath(reply.value().path());
    });
}

QString Request::newToken()
{
    static std::atomic<quint64> counter { 0 };
    const quint64 value = ++counter;
    return QStringLiteral("ivoreld_%1_%2").arg(QCoreApplication::applicationPid()).arg(value);
}

QString Request::sessionHandle(const QVariantMap &results)
{
    // A missing key gives an invalid QVariant, whose toString() is the empty string callers get
    // for "no session".
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    return handle.userType() == qMetaTypeId<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                               : handle.toString();
}

QString Request::requestPath(const QString &uniqueBusName, const QString &token)
{
    // For example, ":1.42" and "ivoreld_4242_1" give
    // "/org/freedesktop/portal/desktop/request/1_42/ivoreld_4242_1".
    QString sender = uniqueBusName.mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

Request::Request(Callback callback, QObject *parent)
    : QObject(parent)
    , m_callback(std::move(callback))
{
}

Request::~Request()
{
    // A request dropped with its owner must not leave a subscription behind: a later
    // Response for its path then reaches nobody.
    unsubscribe();
}

bool Request::subscribe()
{
    m_subscribed = QDBusConnection::sessionBus().connect(
        service(), m_path, requestInterface(), responseSignal(), this, SLOT(onResponse(uint, QVariantMap)));
    return m_subscribed;
}

void Request::unsubscribe()
{
    if (!m_subscribed)
        return;
    // disconnect() below must be given the same path as connect(), so m_path may change only after
    // this has run.
    m_subscribed = false;
    QDBusConnection::sessionBus().disconnect(
        service(), m_path, requestInterface(), responseSignal(), this, SLOT(onResponse(uint, QVariantMap)));
}

void Request::onResponse(uint code, const QVariantMap &results)
{
    finish(code, results);
}

void Request::onReplyPath(const QString &returnedPath)
{
    // The Response can overtake the method reply; a request already finished must not subscribe
    // again.
    if (m_finished || returnedPath.isEmpty() || returnedPath == m_path)
        return;
    // Older portals build the request path differently; follow the one they report.
    unsubscribe();
    m_path = returnedPath;
    subscribe();
}

void Request::finish(quint32 code, const QVariantMap &results)
{
    if (m_finished)
        return;
    // Set before anything else, so that a second ending, even one caused by the callback, returns
    // at the check above.
    m_finished = true;

    if (code == kSuccess) {
        qCDebug(lcPortal).noquote() << "Portal request answered:" << m_path;
    } else {
        qCInfo(lcPortal).noquote() << "Portal request" << m_path << "ended with response" << code
                                   << (code == kCancelled ? "(cancelled)" : "(refused or failed)") << results;
    }

    unsubscribe();
    // Taken out first: the callback may destroy whatever owns it.
    const Callback callback = std::move(m_callback);
    m_callback = nullptr;
    // Scheduled before the callback runs, because the callback may destroy the parent and this
    // object with it. From there on only locals are used.
    deleteLater();
    if (callback)
        callback(code, results);
}

void Request::abandon(const QString &reason)
{
    // Close goes to m_path, which by now may be the path the portal reported instead of the
    // computed one.
    if (m_finished)
        return;
    // Tell the portal to take its dialog down; nothing waits for the answer.
    QDBusMessage close = QDBusMessage::createMethodCall(service(), m_path, requestInterface(), QStringLiteral("Close"));
    QDBusConnection::sessionBus().send(close);
    finish(kOther, { { QString::fromLatin1(kErrorKey), reason } });
}

void registerApplication()
{
    // Set before anything is sent: a registry that is missing is not asked again.
    static bool registered = false;
    if (registered)
        return;
    registered = true;

    QDBusMessage call = QDBusMessage::createMethodCall(service(), QString::fromLatin1(kObjectPath),
        QString::fromLatin1(kRegistryInterface), QStringLiteral("Register"));
    call << platform::appId() << QVariantMap();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kRegisterTimeoutMs);
    // A failure is only logged, and requests are sent all the same.
    if (reply.type() == QDBusMessage::ErrorMessage)
        qCDebug(lcPortal).noquote() << "Registry.Register not available:" << reply.errorMessage();
}

} // namespace ivoreld::portal
