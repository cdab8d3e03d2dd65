/*
 * Registers the capture hotkeys with the desktop portal over D-Bus and turns its Activated signals
 * into activated(). Each setBindings() call closes the old session, then asks for a new one with
 * CreateSession; the reply stores the session handle and sends BindShortcuts, whose reply sets or
 * clears the problem texts. Both replies arrive later, so each carries the generation it was sent
 * under and is dropped once m_generation has moved on. A non-empty m_sessionHandle means a live
 * session, and signals from other sessions are ignored. When the portal returns to the bus, the
 * last bindings are sent again.
 */
#include "hotkeys/PortalHotkeyManager.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QList>
#include <QVariantMap>

#include "base/Logging.h"
#include "hotkeys/HotkeyKeys.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/PortalRequest.h"

namespace ivoreld
{
namespace
{

struct PortalShortcut {
    QString id;
    QVariantMap options;
};

// The order of the fields is the wire format, a string followed by a string-to-variant map, and
// the reading operator below must keep the same order.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.options;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.options;
    argument.endStructure();
    return argument;
}

} // namespace
} // namespace ivoreld

// Has to stand at global scope, outside the namespaces, and before the first QVariant::fromValue()
// on a list of these.
Q_DECLARE_METATYPE(ivoreld::PortalShortcut)

namespace ivoreld
{
namespace
{

const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

QString service()
{
    return QString::fromLatin1(portal::kService);
}

QString portalPath()
{
    return QString::fromLatin1(portal::kObjectPath);
}

// Used in both directions: bindShortcuts() sends this id and onActivated() compares the incoming
// one with it, so both must build it here.
QString shortcutId(CaptureMode mode)
{
    return QStringLiteral("capture-") + captureModeName(mode);
}

// The translation context is fixed to "HotkeyManager", so the strings passed here must be filed
// under that name in the translation files.
QString text(const char *source)
{
    return QCoreApplication::translate("HotkeyManager", source);
}

class PortalHotkeyManager : public HotkeyManager
{
    Q_OBJECT

public:
    // Only subscribes and watches; no session is requested until setBindings() is called.
    explicit PortalHotkeyManager(QObject *parent)
        : HotkeyManager(parent)
    {
        // Qt D-Bus can marshal the struct and its list only once both are registered, so this
        // comes before any BindShortcuts call.
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        // The bus looks the slot's argument types up by name; QDBusObjectPath is not known by
        // name until it has been registered, and without it the subscription fails.
        qRegisterMetaType<QDBusObjectPath>();

        QDBusConnection bus = QDBusConnection::sessionBus();
        // Only the portal's name owner is heard: the same signal sent by any other client of
        // the bus is dropped by the bus library.
        m_listening = bus.connect(service(), portalPath(), kShortcutsInterface, QStringLiteral("Activated"), this,
            SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        if (!m_listening) {
            const QString reason = bus.lastError().message();
            qCWarning(lcPortal).noquote() << "GlobalShortcuts: cannot subscribe to Activated:"
                                          << (reason.isEmpty() ? QStringLiteral("the bus library refused it") : reason);
        }

        // Sessions die with the portal; when it comes back the shortcuts are asked for again.
        auto *watcher = new QDBusServiceWatcher(service(), bus,
            QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &PortalHotkeyManager::onPortalStopped);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &PortalHotkeyManager::onPortalStarted);
    }

    ~PortalHotkeyManager() override { closeSession(); }

    void setBindings(const Bindings &bindings) override
    {
        // Stored first because failAll() and the later bindShortcuts() read the modes from
        // m_bindings, not from an argument.
        m_bindings = bindings;
        m_bindingsSet = true;
        closeSession();
        if (!m_listening) {
            ++m_generation; // whatever is still pending has no say any more
            failAll(text("Ivoreld cannot receive global shortcuts from the desktop. You can bind the commands below "
                         "in its keyboard settings instead."));
            return;
        }
        createSession();
    }

    bool managedByDesktop() const override { return true; }
    QString backendName() const override { return QStringLiteral("xdg-desktop-portal GlobalShortcuts"); }

private Q_SLOTS:
    void onActivated(
        const QDBusObjectPath &sessionHandle, const QString &id, qulonglong timestamp, const QVariantMap &options)
    {
        Q_UNUSED(timestamp)
        if (m_sessionHandle.isEmpty() || sessionHandle.path() != m_sessionHandle)
            return;
        // The desktop lets only the holder of this token raise a window.
        const QString token = options.value(QStringLiteral("activation_token")).toString();
        if (!token.isEmpty())
            qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
        // An id that matches no current binding is ignored. A mode with an empty sequence can
        // still match, since bindShortcuts() offers it to the desktop too.
        for (auto it = m_bindings.cbegin(); it != m_bindings.cend(); ++it) {
            if (shortcutId(it.key()) == id) {
                Q_EMIT activated(it.key());
                return;
            }
        }
    }

    void onSessionClosed(const QDBusMessage &message)
    {
        // Closed is sent from the session's own object, so the message path tells which session
        // ended.
        if (m_sessionHandle.isEmpty() || message.path() != m_sessionHandle)
            return;
        // The desktop ended it: nothing to close any more, and no shortcut of it fires.
        forgetSession();
        // A BindShortcuts reply may still be pending for the ended session. If it was sent under
        // generation 3, the counter is now 4 and a late success cannot wipe the problem text set
        // below.
        ++m_generation;
        failAll(text("The desktop ended the global shortcuts. Save the hotkeys in Settings to ask for them again."));
    }

private:
    // First of two asynchronous steps; returns before the portal has answered. The problem texts
    // stay as they were until a reply or a failure replaces them.
    void createSession()
    {
        const int generation = ++m_generation;
        QDBusMessage call = QDBusMessage::createMethodCall(
            service(), portalPath(), kShortcutsInterface, QStringLiteral("CreateSession"));
        portal::Request::send(
            call, { { QStringLiteral("session_handle_token"), portal::Request::newToken() } },
            [this, generation](quint32 code, const QVariantMap &results) {
                if (generation != m_generation)
                    return;
                if (code != portal::kSuccess) {
                    failAll(text("The desktop did not allow global shortcuts. You can bind the commands below in its "
                                 "keyboard settings instead."));
                    return;
                }
                // The handle must be stored before binding, because bindShortcuts() takes the
                // session from m_sessionHandle.
                rememberSession(portal::Request::sessionHandle(results));
                bindShortcuts(generation);
            },
            this, 0);
    }

    void bindShortcuts(int generation)
    {
        QList<PortalShortcut> shortcuts;
        for (auto it = m_bindings.cbegin(); it != m_bindings.cend(); ++it) {
            QVariantMap options { { QStringLiteral("description"),
                text("Capture: %1").arg(captureModeLabel(it.key())) } };
            // Empty for a mode without a key or with an unsupported one. The shortcut is then
            // still registered, just without a suggested key, and the user can assign one in the
            // desktop's settings.
            const QString trigger = hotkeys::portalTrigger(it.value());
            if (!trigger.isEmpty())
                options.insert(QStringLiteral("preferred_trigger"), trigger);
            shortcuts.append({ shortcutId(it.key()), options });
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            service(), portalPath(), kShortcutsInterface, QStringLiteral("BindShortcuts"));
        call << QVariant::fromValue(QDBusObjectPath(m_sessionHandle)) << QVariant::fromValue(shortcuts) << QString();
        portal::Request::send(
            call, {},
            [this, generation](quint32 code, const QVariantMap &) {
                if (generation != m_generation)
                    return;
                // The empty map removes the texts of an earlier failure and emits statusChanged().
                if (code == portal::kSuccess)
                    setErrors({});
                else if (code == portal::kCancelled)
                    failAll(text("Global shortcuts were declined. You can allow them again in the system settings."));
                else
                    failAll(text("The desktop could not register the global shortcuts."));
            },
            this, 0);
    }

    // Gives the same text to each mode that has a key. With three modes of which one has an empty
    // sequence, two entries result, since a mode without a hotkey has nothing to fail.
    void failAll(const QString &problem)
    {
        qCWarning(lcPortal).noquote() << "GlobalShortcuts:" << problem;
        Problems problems;
        for (auto it = m_bindings.cbegin(); it != m_bindings.cend(); ++it) {
            if (!it.value().isEmpty())
                problems.insert(it.key(), problem);
        }
        setErrors(problems);
    }

    void rememberSession(const QString &handle)
    {
        m_sessionHandle = handle;
        if (m_sessionHandle.isEmpty())
            return;
        // The result is kept so that forgetSession() disconnects only a subscription that was
        // really made.
        m_watchingSession = QDBusConnection::sessionBus().connect(service(), m_sessionHandle, kSessionInterface,
            QStringLiteral("Closed"), this, SLOT(onSessionClosed(QDBusMessage)));
    }

    // Drops the local state without telling the portal, for sessions that are already gone. Does
    // nothing when there is no session.
    void forgetSession()
    {
        if (m_watchingSession) {
            QDBusConnection::sessionBus().disconnect(service(), m_sessionHandle, kSessionInterface,
                QStringLiteral("Closed"), this, SLOT(onSessionClosed(QDBusMessage)));
            m_watchingSession = false;
        }
        // Cleared last, since the disconnect above needs the handle as its object path.
        m_sessionHandle.clear();
    }

    // Ends the session from this side. Forgetting the handle at once means a late Activated from
    // the old session no longer matches in onActivated().
    void closeSession()
    {
        if (m_sessionHandle.isEmpty())
            return;
        // Not waited for: a session the desktop already dropped is no concern of ours.
        QDBusConnection::sessionBus().send(
            QDBusMessage::createMethodCall(service(), m_sessionHandle, kSessionInterface, QStringLiteral("Close")));
        forgetSession();
    }

    void onPortalStopped()
    {
        // Pending requests end on their own; a session that existed is gone with the portal.
        if (m_sessionHandle.isEmpty())
            return;
        // No Close call here, as the service that would receive it has left the bus.
        forgetSession();
        ++m_generation;
        failAll(text("The desktop portal stopped. The hotkeys come back when it returns."));
    }

    void onPortalStarted()
    {
        // Without an earlier setBindings() call there is nothing to restore, and without the
        // Activated subscription a new session could not deliver anything.
        if (!m_bindingsSet || !m_listening)
            return;
        qCInfo(lcPortal) << "GlobalShortcuts: the desktop portal is back; binding the shortcuts again";
        forgetSession();
        // Uses the m_bindings of the last setBindings() call. The text about the stopped portal
        // stays until the new attempt gets its answer.
        createSession();
    }

    // Object path of the current session; empty when there is none.
    QString m_sessionHandle;
    // Number of the latest attempt. Raise it whenever pending replies must lose their effect.
    int m_generation = 0;
    // Set once in the constructor; while false, no session is ever requested.
    bool m_listening = false;
    bool m_watchingSession = false;
    // Tells "never configured" apart from "configured with an empty map", which m_bindings alone
    // cannot.
    bool m_bindingsSet = false;
};

} // namespace

// The parent owns the returned object and deletes it, which also closes the session.
HotkeyManager *createPortalHotkeyManager(QObject *parent)
{
    return new PortalHotkeyManager(parent);
}

} // namespace ivoreld

#include "PortalHotkeyManager.moc"
