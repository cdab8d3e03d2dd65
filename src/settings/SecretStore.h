#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace QKeychain
{
class Job;
}

namespace ivoreld
{

// Reads, writes and deletes secrets in the system keychain (Secret Service or KWallet), one
// at a time by key name, under one service name. Secrets are never kept anywhere else: there
// is no plain-text fallback. Every callback runs once, later, from the event loop, unless the
// store is destroyed first; then it never runs.
class SecretStore : public QObject
{
    Q_OBJECT

public:
    using ReadCallback = std::function<void(const QString &value, const QString &error)>;
    using WriteCallback = std::function<void(const QString &error)>;

    explicit SecretStore(const QString &serviceName, QObject *parent = nullptr);

    QString serviceName() const { return m_serviceName; }

    // (value, "") when the secret exists, ("", "") when there is no such entry,
    // ("", error text) for any other failure.
    void read(const QString &key, ReadCallback callback);

    // A non-empty value creates or replaces the secret, an empty one deletes it (deleting a
    // secret that does not exist succeeds). The callback gets an empty text on success.
    void write(const QString &key, const QString &value, WriteCallback callback);

    // Empty when a keychain can be reached; otherwise a sentence telling the user what to install.
    static QString unavailableReason();

private:
    // Calls `next` from the event loop with a text when the default keyring of the Secret
    // Service is locked, with an empty text otherwise.
    void whenUnlocked(std::function<void(const QString &lockedText)> next);
    static QString failureText(const QKeychain::Job &job);

    QString m_serviceName;
};

} // namespace ivoreld
