#include "platform/DesktopColorScheme.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "base/Logging.h"

namespace ivoreld::appearance
{
namespace
{

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Read wraps the value in one variant more than its signature says; older and newer portals
// differ, so unwrap however many there are.
QVariant unwrap(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

DesktopColorScheme::Scheme schemeFrom(const QVariant &wrapped)
{
    bool ok = false;
    const uint value = unwrap(wrapped).toUInt(&ok);
    if (!ok)
        return DesktopColorScheme::Scheme::Unknown;
    // 0 no preference, 1 prefer dark, 2 prefer light.
    switch (value) {
    case 1:
        return DesktopColorScheme::Scheme::Dark;
    case 2:
        return DesktopColorScheme::Scheme::Light;
    default:
        return DesktopColorScheme::Scheme::Unknown;
    }
}

} // namespace

DesktopColorScheme::DesktopColorScheme(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The bus looks the slot up by its exact signature, so it has to be the normalised one,
    // and finds the argument types by name, which works only for registered types.
    qRegisterMetaType<QDBusVariant>();
    const QByteArray slot = QByteArray::number(QSLOT_CODE)
        + QMetaObject::normalizedSignature("onSettingChanged(QString, QString, QDBusVariant)");
    if (!bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this, slot.constData()))
        qCWarning(lcApp) << "Cannot follow the desktop's colour scheme:" << bus.lastError().message();

    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    read << kGroup << kKey;
    m_read = new QDBusPendingCallWatcher(bus.asyncCall(read, kReadTimeoutMs), this);
    connect(m_read, &QDBusPendingCallWatcher::finished, this, &DesktopColorScheme::onReadFinished);
}

void DesktopColorScheme::waitForFirstAnswer()
{
    // The watcher delivers its finished signal before returning, so the answer is in place.
    if (m_read)
        m_read->waitForFinished();
}

void DesktopColorScheme::onReadFinished(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    const QDBusMessage reply = watcher->reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCDebug(lcApp) << "The desktop gives no colour scheme:" << reply.errorMessage();
        return;
    }
    // A change signalled while the read was on its way is newer than the read's answer.
    if (!m_heardChange)
        setScheme(schemeFrom(reply.arguments().constFirst()));
}

void DesktopColorScheme::onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group != kGroup || key != kKey)
        return;
    m_heardChange = true;
    setScheme(schemeFrom(value.variant()));
}

void DesktopColorScheme::setScheme(Scheme scheme)
{
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    Q_EMIT changed();
}

} // namespace ivoreld::appearance
