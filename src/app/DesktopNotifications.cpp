/*
 * Sends notices to the desktop's notification service over the session bus, with every call
 * asynchronous. The first notice triggers a single question about the service's capabilities;
 * notices wait in a list until that is answered and go out directly afterwards. Each sent notice
 * becomes the latest one, known by its pending call until the service returns an id. Replacing and
 * closing work on that latest notice, so answers to older calls must not touch its state.
 */
#include "app/DesktopNotifications.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <utility>

#include "base/Logging.h"
#include "platform/Platform.h"

namespace ivoreld
{
namespace
{

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage call(const QString &method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// The "image-data" hint: width, height, row stride, alpha, bits per sample, channels, pixels.
QVariant imageData(const QImage &icon)
{
    // Converting first makes the fixed numbers below true for whatever image came in: 8 bits per
    // sample and 4 channels. An image 64 pixels wide then has a stride of 256 bytes.
    const QImage rgba = icon.convertToFormat(QImage::Format_RGBA8888);
    QDBusArgument argument;
    argument.beginStructure();
    // The casts fix the D-Bus type of each field, and their order is part of the format. The byte
    // array copies the pixels, so they outlive the local image.
    argument << qint32(rgba.width()) << qint32(rgba.height()) << qint32(rgba.bytesPerLine()) << true << qint32(8)
             << qint32(4) << QByteArray(reinterpret_cast<const char *>(rgba.constBits()), rgba.sizeInBytes());
    argument.endStructure();
    return QVariant::fromValue(argument);
}

} // namespace

DesktopNotifications::DesktopNotifications(const QImage &icon, QObject *parent)
    : QObject(parent)
    , m_icon(icon)
{
}

void DesktopNotifications::show(const QString &title, const QString &text, Placement placement)
{
    const Notice notice { title, text, placement };
    if (m_capabilities) {
        send(notice);
        return;
    }
    // Whether the service reads markup decides how the text goes out: ask once, keep the order.
    m_waiting.append(notice);
    askForCapabilities();
}

void DesktopNotifications::askForCapabilities()
{
    // One question is enough: notices that arrive meanwhile only join the waiting list, and the
    // handler below sends them all.
    if (m_askingForCapabilities)
        return;
    m_askingForCapabilities = true;
    auto *watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        m_askingForCapabilities = false;
        const QDBusPendingReply<QStringList> reply = *finished;
        if (reply.isError())
            qCDebug(lcApp) << "The notification service gives no capabilities:" << reply.error().message();
        // An error is stored as an empty list, not as "unknown". Later notices therefore go out at
        // once, unescaped, and the service is not asked again.
        m_capabilities = reply.isError() ? QStringList() : reply.value();
        // Emptied before sending, so that closeLatest no longer takes these notices for unsent
        // ones.
        const QList<Notice> waiting = std::exchange(m_waiting, {});
        for (const Notice &notice : waiting)
            send(notice);
    });
}

// Needs m_capabilities to hold a value, since it is dereferenced without a check; both callers
// make sure of that.
void DesktopNotifications::send(const Notice &notice)
{
    const QString appId = platform::appId();
    // Texts carry names, paths and what a server said: shown as written, never as markup.
    const QString body
        = m_capabilities->contains(QLatin1String("body-markup")) ? notice.text.toHtmlEscaped() : notice.text;
    QVariantMap hints { { QStringLiteral("desktop-entry"), appId } };
    if (!m_icon.isNull())
        hints.insert(QStringLiteral("image-data"), imageData(m_icon));
    QDBusMessage notify = call(QStringLiteral("Notify"));
    // The server checks the argument types: the replaced id must go out unsigned and the expiry
    // signed, or the whole call is refused.
    const quint32 replaced = notice.placement == Placement::ReplaceLatest ? m_latestId : 0;
    notify << QStringLiteral("Ivoreld") << replaced << appId << notice.title << body << QStringList() << hints
           << qint32(-1);
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notify), this);
    // From here on this call stands for the latest notice. The old id was read into the message
    // above and is cleared only now, and a close request meant for the previous notice is dropped.
    m_latestCall = watcher;
    m_latestId = 0;
    m_closeWhenShown = false;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<quint32> reply = *finished;
        if (reply.isError()) {
            qCWarning(lcApp) << "The notification could not be shown:" << reply.error().message();
            return;
        }
        // If two notices go out in quick succession, the answer to the first must not record its
        // id as the latest.
        if (finished != m_latestCall)
            return;
        m_latestId = reply.value();
        // closeLatest was called while the id was still on its way, so the notice is closed as
        // soon as the id is known.
        if (std::exchange(m_closeWhenShown, false))
            close(m_latestId);
    });
}

void DesktopNotifications::closeLatest()
{
    if (!m_waiting.isEmpty()) {
        // Not sent yet: the latest of them need not be sent at all.
        m_waiting.removeLast();
        return;
    }
    // Taking the id out means that a second call does not close the same notice twice. With no id
    // yet, the wish is noted and carried out when the answer arrives.
    if (m_latestId != 0)
        close(std::exchange(m_latestId, 0));
    else if (m_latestCall)
        m_closeWhenShown = true;
}

void DesktopNotifications::close(quint32 id)
{
    QDBusMessage closing = call(QStringLiteral("CloseNotification"));
    closing << id;
    QDBusConnection::sessionBus().send(closing);
}

} // namespace ivoreld
