#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

class QDBusMessage;

// One xdg-desktop-portal request as one asynchronous call.
//
// Portal methods answer in two steps: the call returns the object path of a request object
// at once, and the real answer arrives later as a Response signal on that object. Request
// hides this and guarantees that every request ends exactly once: with the portal's answer,
// with a D-Bus error, on a time-out, or when the portal leaves the bus.
//
// Typical use (a non-interactive screenshot):
//
//     QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(portal::kService),
//         QLatin1String(portal::kObjectPath), QStringLiteral("org.freedesktop.portal.Screenshot"),
//         QStringLiteral("Screenshot"));
//     call << QString(); // parent window; the options map is appended by send()
//     portal::Request::send(call, { { QStringLiteral("interactive"), false } },
//         [](quint32 code, const QVariantMap &results) { ... }, this, 120000);
//
// Response codes: kSuccess, kCancelled, kOther. Every failure detected here ends with kOther
// and a results map holding only "error" with a text that can be shown to the user.
namespace ivoreld::portal
{

inline constexpr const char *kService = "org.freedesktop.portal.Desktop";
inline constexpr const char *kObjectPath = "/org/freedesktop/portal/desktop";
inline constexpr const char *kRequestInterface = "org.freedesktop.portal.Request";
inline constexpr const char *kRegistryInterface = "org.freedesktop.host.portal.Registry";

inline constexpr quint32 kSuccess = 0;
inline constexpr quint32 kCancelled = 1;
inline constexpr quint32 kOther = 2;

// The key of the results map that carries the text of a failure detected on this side.
inline constexpr const char *kErrorKey = "error";

class Request : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(quint32 code, const QVariantMap &results)>;

    // Sends `message` (a call to the portal service carrying every argument except the final
    // options map) with `options` plus a fresh "handle_token" appended. `callback` runs exactly
    // once, later, from the event loop, unless `parent` is destroyed first: the request is a
    // child of `parent`, and destroying it drops the request silently (no callback, no Close).
    // `timeoutMs` <= 0 means no time-out.
    static void send(QDBusMessage message, QVariantMap options, Callback callback, QObject *parent, int timeoutMs);

    // "ivoreld_<pid>_<n>", n counting from 1 in each process. Also used for session handle tokens.
    static QString newToken();

    // The session a CreateSession answer names ("session_handle"): portals have returned it as
    // an object path and as a string. Empty when the answer names none.
    static QString sessionHandle(const QVariantMap &results);

    // The path the portal creates the request object at: the caller's unique bus name without
    // its leading colon and with "." replaced by "_", then the token.
    static QString requestPath(const QString &uniqueBusName, const QString &token);

    ~Request() override;

private Q_SLOTS:
    void onResponse(uint code, const QVariantMap &results);

private:
    Request(Callback callback, QObject *parent);

    bool subscribe();
    void unsubscribe();
    void onReplyPath(const QString &returnedPath);
    void finish(quint32 code, const QVariantMap &results);
    void abandon(const QString &reason);

    Callback m_callback;
    QString m_path;
    bool m_subscribed = false;
    bool m_finished = false;
};

// Registers the application id with the host portal registry, so that the desktop knows who
// is asking. Only the first call does anything (a failure is not retried); blocks for at most
// two seconds. Request::send calls it before the first request.
void registerApplication();

} // namespace ivoreld::portal
