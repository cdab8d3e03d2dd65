/*
 * Holds the settings record and the two keychain secrets in memory and keeps them in step with the
 * settings file and the keychain. The record is read at construction, while the secrets arrive
 * later, after loadSecrets. Edits go through apply, which writes the file and the keychain and
 * announces the change; remember stores small changes without a signal.
 */
#include "settings/SettingsState.h"

#include <QSettings>

#include "base/Logging.h"
#include "settings/SecretKeys.h"
#include "settings/SecretStore.h"

namespace ivoreld
{

// The record is loaded through m_file, so m_file must be declared before m_settings in the class.
SettingsState::SettingsState(std::unique_ptr<QSettings> file, const QString &keychainService, QObject *parent)
    : QObject(parent)
    , m_file(std::move(file))
    , m_settings(AppSettings::load(*m_file))
    , m_secrets(new SecretStore(keychainService, this))
{
}

SettingsState::~SettingsState() = default;

void SettingsState::loadSecrets()
{
    // Must equal the number of reads started below: each answer, failed or not, takes one off, and
    // the one that reaches zero emits secretsLoaded.
    m_pendingSecretReads = 2;
    const auto done = [this] {
        if (--m_pendingSecretReads != 0)
            return;
        qCDebug(lcApp) << "Keychain read" << (m_keychainError.isEmpty() ? "completed" : "failed");
        Q_EMIT secretsLoaded();
    };
    const auto readInto = [this, done](QString *secret) {
        return [this, done, secret](const QString &value, const QString &error) {
            *secret = value;
            if (!error.isEmpty()) {
                qCWarning(lcApp) << "Keychain:" << error;
                m_keychainError = error;
            }
            done();
        };
    };
    m_secrets->read(QLatin1String(secret::kStorageSecretKey), readInto(&m_storageSecret));
    m_secrets->read(QLatin1String(secret::kLinksApiKey), readInto(&m_linksApiKey));
}

QSet<QString> SettingsState::storedSecrets() const
{
    QSet<QString> stored;
    if (!m_storageSecret.isEmpty())
        stored.insert(QLatin1String(secret::kStorageSecretKey));
    if (!m_linksApiKey.isEmpty())
        stored.insert(QLatin1String(secret::kLinksApiKey));
    return stored;
}

void SettingsState::apply(const AppSettings &settings, const QMap<QString, QString> &secrets)
{
    apply(settings, secrets, m_settings);
}

void SettingsState::apply(const AppSettings &settings, const QMap<QString, QString> &secrets, const AppSettings &base)
{
    settings.saveChanges(*m_file, base);
    if (m_file->status() != QSettings::NoError) {
        // The new values still apply in memory when the file could not be written.
        m_settings = settings;
        Q_EMIT writeFailed(tr("Ivoreld could not write its settings file: %1").arg(m_file->fileName()));
    } else {
        // The file now holds these changes over whatever else it held: that is the truth.
        m_settings = AppSettings::load(*m_file);
    }
    for (auto it = secrets.cbegin(); it != secrets.cend(); ++it) {
        // The copy in memory changes before the keychain answers, so listeners to changed()
        // already see the new secret; a refusal comes later through writeFailed.
        if (it.key() == QLatin1String(secret::kStorageSecretKey))
            m_storageSecret = it.value();
        else if (it.key() == QLatin1String(secret::kLinksApiKey))
            m_linksApiKey = it.value();
        m_secrets->write(it.key(), it.value(), [this](const QString &error) {
            if (!error.isEmpty())
                Q_EMIT writeFailed(tr("The system keychain refused the key: %1").arg(error));
        });
    }
    Q_EMIT changed();
}

void SettingsState::remember(const std::function<void(AppSettings &settings)> &change)
{
    AppSettings next = m_settings;
    change(next);
    // Compares with the old record, so m_settings may be replaced only afterwards.
    next.writeChanges(*m_file, m_settings);
    m_settings = next;
}

} // namespace ivoreld
