#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

#include "upload/StorageConfig.h"
#include "upload/StorageResult.h"

namespace ivoreld
{

class StorageClient;

// Checks a storage connection the way uploads use it: uploads a small text object, fetches it
// back anonymously through the link that would be shared, and deletes it again. Every started
// test ends in one finished() with a sentence that names the step that failed.
class StorageTest : public QObject
{
    Q_OBJECT

public:
    struct Result {
        bool ok = false;
        QString message;
        // A custom domain found by the test, for the configuration's publicBaseUrl.
        QString publicBaseUrl;
    };

    static const QByteArray kBody;

    // The client is shared and not owned.
    explicit StorageTest(StorageClient *client, QObject *parent = nullptr);

    // Ignored while a test runs.
    void run(const StorageConfig &config);
    bool isRunning() const { return m_running; }

Q_SIGNALS:
    void progress(const QString &status);
    void finished(const ivoreld::StorageTest::Result &result);

private:
    void onUploaded(const StorageResult &result);
    void onFetched(const QUrl &link, const StorageResult &result, const QByteArray &body);
    void onVirtualHostFetched(
        const QUrl &address, const QString &firstReason, const StorageResult &result, const QByteArray &body);
    void cleanUp(Result result);
    void finish(const Result &result);

    StorageClient *m_client;
    StorageConfig m_config;
    QString m_key;
    bool m_running = false;
};

} // namespace ivoreld

Q_DECLARE_METATYPE(ivoreld::StorageTest::Result)
