#include "support/SecretJobs.h"

#include <QTest>
#include <memory>

#include "settings/SecretStore.h"

namespace ivoreld::test
{

SecretJobOutcome readSecret(SecretStore &store, const QString &key, int timeoutMs)
{
    // Shared, so that a callback arriving after a time-out still has somewhere to write.
    auto outcome = std::make_shared<SecretJobOutcome>();
    outcome->value = QStringLiteral("unset");
    store.read(key, [outcome](const QString &value, const QString &error) {
        ++outcome->calls;
        outcome->value = value;
        outcome->error = error;
    });
    // A job that never ends shows as calls == 0 in the outcome.
    (void)QTest::qWaitFor([&] { return outcome->calls > 0; }, timeoutMs);
    return *outcome;
}

SecretJobOutcome writeSecret(SecretStore &store, const QString &key, const QString &value, int timeoutMs)
{
    auto outcome = std::make_shared<SecretJobOutcome>();
    store.write(key, value, [outcome](const QString &error) {
        ++outcome->calls;
        outcome->error = error;
    });
    // A job that never ends shows as calls == 0 in the outcome.
    (void)QTest::qWaitFor([&] { return outcome->calls > 0; }, timeoutMs);
    return *outcome;
}

SecretJobOutcome runSecretJob(SecretStore &store, const QString &operation, const QString &key)
{
    if (operation == QStringLiteral("read"))
        return readSecret(store, key);
    return writeSecret(store, key, operation == QStringLiteral("write") ? QStringLiteral("s3cr3t") : QString());
}

} // namespace ivoreld::test
