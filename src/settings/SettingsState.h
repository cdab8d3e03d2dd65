#pragma once

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

#include "settings/AppSettings.h"

class QSettings;

namespace ivoreld
{

class SecretStore;

// The program's settings as they stand: the settings file, the record read from it and the two
// secrets of the keychain, with the one way changes reach them. Whoever reads the settings keeps
// a reference to settings(): it stays valid, and up to date, for as long as this object lives.
class SettingsState : public QObject
{
    Q_OBJECT

public:
    // Reads the record from `file` now; the secrets are read from the keychain under
    // `keychainService` once loadSecrets is called.
    SettingsState(std::unique_ptr<QSettings> file, const QString &keychainService, QObject *parent = nullptr);
    ~SettingsState() override;

    const AppSettings &settings() const { return m_settings; }
    // The file itself, for the few keys that are not part of the record (the update manifest).
    QSettings *file() const { return m_file.get(); }
    SecretStore *secrets() const { return m_secrets; }

    // Reads both secrets; secretsLoaded follows once both reads have ended, however they ended.
    void loadSecrets();
    bool readingSecrets() const { return m_pendingSecretReads > 0; }
    QString storageSecret() const { return m_storageSecret; }
    QString linksApiKey() const { return m_linksApiKey; }
    // Why the keychain could not be read, empty when it could.
    QString keychainError() const { return m_keychainError; }
    // The keys (secret::k...) of the secrets that are stored now.
    QSet<QString> storedSecrets() const;

    // Saves the settings and writes the changed secrets (an empty value deletes one), then emits
    // changed. Only the values that differ from `base` (the record the edit started from) are
    // written, so that keys changed meanwhile elsewhere (the last region, another process) keep
    // their new values; without `base`, the current settings are the base.
    void apply(const AppSettings &settings, const QMap<QString, QString> &secrets);
    void apply(const AppSettings &settings, const QMap<QString, QString> &secrets, const AppSettings &base);
    // Writes at once the keys that `change` changes, and only those: for what the program
    // remembers as the user goes (the last region, the annotation style, a notice seen). Nothing
    // depends on these, so changed is not emitted.
    void remember(const std::function<void(AppSettings &settings)> &change);

Q_SIGNALS:
    // The settings or the secrets were applied: whatever depends on them is set up again.
    void changed();
    void secretsLoaded();
    // A write the user must hear of, as a sentence.
    void writeFailed(const QString &message);

private:
    std::unique_ptr<QSettings> m_file;
    AppSettings m_settings;
    SecretStore *m_secrets;
    QString m_storageSecret;
    QString m_linksApiKey;
    int m_pendingSecretReads = 0;
    QString m_keychainError;
};

} // namespace ivoreld
