#pragma once

#include <QString>

namespace ivoreld
{
class SecretStore;
}

namespace ivoreld::test
{

// How one keychain job ended: how often its callback ran, and what it reported.
struct SecretJobOutcome {
    int calls = 0;
    QString value;
    QString error;
};

// Each runs one job and waits (up to `timeoutMs`) until its callback has run.
SecretJobOutcome readSecret(SecretStore &store, const QString &key, int timeoutMs = 10000);
// An empty value deletes the entry.
SecretJobOutcome writeSecret(SecretStore &store, const QString &key, const QString &value, int timeoutMs = 10000);
// "read", "write" (of a sample secret) or "delete": for tables that run every kind of job.
SecretJobOutcome runSecretJob(SecretStore &store, const QString &operation, const QString &key);

} // namespace ivoreld::test
