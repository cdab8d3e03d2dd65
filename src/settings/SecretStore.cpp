#include "settings/SecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLibrary>

#include <qt6keychain/keychain.h>

namespace ivoreld
{
namespace
{

// The bus names under which a keychain daemon answers: the Secret Service (GNOME Keyring,
// KeePassXC and others) and KWallet 5 or 6.
constexpr const char *kSecretServiceName = "org.freedesktop.secrets";
const char *const kKeychainBusNames[] = { kSecretServiceName, "org.kde.kwalletd5", "org.kde.kwalletd6" };

// The keychain library in use here cannot tell whether a backend exists, so ask the session
// bus whether a keychain daemon runs or can be started on demand.
bool keychainOnSessionBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface *busInterface = bus.isConnected() ? bus.interface() : nullptr;
    if (!busInterface)
        return false;
    for (const char *name : kKeychainBusNames) {
        if (busInterface->isServiceRegistered(QString::fromLatin1(name)).value())
            return true;
    }
    const QDBusMessage reply = bus.call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QStringList activatable = reply.arguments().constFirst().toStringList();
    for (const char *name : kKeychainBusNames) {
        if (activatable.contains(QString::fromLatin1(name)))
            return true;
    }
    return false;
}

// What to tell the user when no keychain backend exists at all.
QString noKeychainReason()
{
    // Never unloaded: the keychain library may hold the same library with callbacks pending.
    QLibrary libsecret(QStringLiteral("secret-1"), 0);
    if (libsecret.load())
        return SecretStore::tr("No system keychain was found. Install GNOME Keyring or KWallet.");
    return SecretStore::tr("No system keychain was found: libsecret could not be loaded (%1). Install libsecret and "
                           "GNOME Keyring or KWallet.")
        .arg(libsecret.errorString());
}

} // namespace

SecretStore::SecretStore(const QString &serviceName, QObject *parent)
    : QObject(parent)
    , m_serviceName(serviceName)
{
}

// The keychain jobs have no parent on purpose. Once a job has reached the keychain, the
// library's pending call holds a plain pointer to it: deleting the job before the answer
// comes (say, with a destroyed store) crashes the process when it does. A job therefore
// always lives until it has finished and then deletes itself; the store is only the
// context of the connection, so a destroyed store still drops the callback.
void SecretStore::read(const QString &key, ReadCallback callback)
{
    auto *job = new QKeychain::ReadPasswordJob(m_serviceName);
    job->setKey(key);
    job->setAutoDelete(true);
    connect(job, &QKeychain::Job::finished, this, [this, callback = std::move(callback)](QKeychain::Job *finished) {
        const auto *readJob = static_cast<QKeychain::ReadPasswordJob *>(finished);
        switch (readJob->error()) {
        case QKeychain::NoError:
            callback(readJob->textData(), QString());
            return;
        case QKeychain::EntryNotFound:
            // A locked keyring hides its entries instead of failing: do not call that "no secret".
            whenUnlocked([callback](const QString &lockedText) { callback(QString(), lockedText); });
            return;
        default:
            callback(QString(), failureText(*readJob));
            return;
        }
    });
    job->start();
}

void SecretStore::write(const QString &key, const QString &value, WriteCallback callback)
{
    QKeychain::Job *job = nullptr;
    if (value.isEmpty()) {
        job = new QKeychain::DeletePasswordJob(m_serviceName);
    } else {
        auto *writeJob = new QKeychain::WritePasswordJob(m_serviceName);
        writeJob->setTextData(value);
        job = writeJob;
    }
    job->setKey(key);
    job->setAutoDelete(true);
    const bool deleting = value.isEmpty();
    connect(job, &QKeychain::Job::finished, this,
        [this, deleting, callback = std::move(callback)](QKeychain::Job *finished) {
            const QKeychain::Error error = finished->error();
            if (error != QKeychain::NoError && error != QKeychain::EntryNotFound) {
                callback(failureText(*finished));
                return;
            }
            // Deleting what is not there leaves the keychain as asked; but a locked keyring
            // reports a delete it did not do as done.
            if (deleting)
                whenUnlocked(callback);
            else
                callback(QString());
        });
    job->start();
}

void SecretStore::whenUnlocked(std::function<void(const QString &lockedText)> next)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface *busInterface = bus.isConnected() ? bus.interface() : nullptr;
    if (!busInterface || !busInterface->isServiceRegistered(QString::fromLatin1(kSecretServiceName)).value()) {
        // Not the Secret Service: nothing to ask. Still answer from the event loop.
        QMetaObject::invokeMethod(
            this, [next = std::move(next)] { next(QString()); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(kSecretServiceName),
        QStringLiteral("/org/freedesktop/secrets/aliases/default"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    get.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [next = std::move(next)](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // No default keyring at all, or no answer: nothing is hidden, keep the keychain's result.
        const bool locked = !reply.isError() && reply.value().variant().toBool();
        next(locked ? tr("The system keychain is locked. Unlock it and try again.") : QString());
    });
}

QString SecretStore::unavailableReason()
{
    return keychainOnSessionBus() ? QString() : noKeychainReason();
}

QString SecretStore::failureText(const QKeychain::Job &job)
{
    if (job.error() == QKeychain::NoBackendAvailable)
        return noKeychainReason();
    const QString reason = unavailableReason();
    return reason.isEmpty() ? job.errorString() : reason;
}

} // namespace ivoreld
