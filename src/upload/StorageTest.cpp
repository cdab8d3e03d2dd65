/*
 * Runs the connection check as a chain of callbacks: upload, anonymous fetch, if needed a second
 * fetch under the bucket's virtual-host name, delete, finished(). The configuration and object key
 * are stored at the start and used by the later steps, so m_running keeps a second run from
 * replacing them midway. After a successful upload the outcome goes through cleanUp(), which
 * deletes the test object if the key may do so; a failed upload goes straight to finish().
 */
#include "upload/StorageTest.h"

#include <QPointer>

#include "base/Logging.h"
#include "upload/StorageClient.h"
#include "upload/UploadManager.h"

namespace ivoreld
{

const QByteArray StorageTest::kBody
    = QByteArrayLiteral("Ivoreld connection test. This file is deleted straight away.\n");

StorageTest::StorageTest(StorageClient *client, QObject *parent)
    : QObject(parent)
    , m_client(client)
{
    qRegisterMetaType<StorageTest::Result>();
}

void StorageTest::run(const StorageConfig &config)
{
    if (m_running)
        return;
    if (!config.isComplete()) {
        // Emitted from inside run(), before m_running is set, so listeners must be connected
        // before they call it.
        Q_EMIT finished({ false, tr("Fill in the endpoint, region, bucket and both keys first."), QString() });
        return;
    }
    m_running = true;
    m_config = config;
    // The body is the same in each run, so the key has to differ: a leftover object under the same
    // key would pass the fetch.
    m_key = QStringLiteral("ivoreld-test/%1.txt").arg(UploadManager::randomId());
    Q_EMIT progress(tr("Uploading a test file…"));
    // Callbacks hold the test weakly: a closed dialog takes its test along, and nothing follows.
    QPointer<StorageTest> self(this);
    m_client->put(m_config, m_key, kBody, QStringLiteral("text/plain"), [self](const StorageResult &result) {
        if (self)
            self->onUploaded(result);
    });
}

void StorageTest::onUploaded(const StorageResult &result)
{
    if (!result.ok) {
        finish({ false, tr("Upload failed: %1").arg(result.message), QString() });
        return;
    }
    Q_EMIT progress(tr("Uploaded. Opening it as a visitor would…"));
    const QUrl link(StorageClient::publicUrl(m_config, m_key));
    QPointer<StorageTest> self(this);
    m_client->fetchPublic(link, [self, link](const StorageResult &result, const QByteArray &body) {
        if (self)
            self->onFetched(link, result, body);
    });
}

void StorageTest::onFetched(const QUrl &link, const StorageResult &result, const QByteArray &body)
{
    // A success status is not enough, because a landing page gives one too; the bytes have to
    // match.
    if (result.ok && body == kBody) {
        cleanUp({ true, tr("Everything works: uploads succeed and links like %1 are public.").arg(link.toString()),
            QString() });
        return;
    }
    const QString reason = result.ok ? tr("different content") : result.message;
    if (!m_config.publicBaseUrl.isEmpty()) {
        cleanUp({ false,
            tr("Uploads work, but %1 did not return the file (%2). Check the custom domain, or leave it empty.")
                .arg(link.toString(), reason),
            QString() });
        return;
    }
    // Some buckets are public only under their virtual-host name.
    QUrl address(m_config.endpoint);
    // Bucket b on host h is tried as b.h, with the key as the path.
    address.setHost(m_config.bucket + QLatin1Char('.') + address.host());
    address.setPath(QLatin1Char('/') + m_key);
    QPointer<StorageTest> self(this);
    m_client->fetchPublic(address, [self, address, reason](const StorageResult &result, const QByteArray &body) {
        if (self)
            self->onVirtualHostFetched(address, reason, result, body);
    });
}

void StorageTest::onVirtualHostFetched(
    const QUrl &address, const QString &firstReason, const StorageResult &result, const QByteArray &body)
{
    if (result.ok && body == kBody) {
        QUrl base = address;
        // Without the path, what remains is a base to which publicUrl() can append "/" and a key.
        base.setPath(QString());
        const QString text = base.toString();
        cleanUp({ true,
            tr("Uploads work, and files are public at %1. That address is used as the custom domain.").arg(text),
            text });
        return;
    }
    cleanUp({ false,
        tr("Uploads work, but the file is not public (%1). Turn on Public access for the bucket in the Tarvona "
           "dashboard, or links will not open for others.")
            .arg(firstReason),
        QString() });
}

void StorageTest::cleanUp(Result result)
{
    // Neither this case nor a failed delete below touches ok: a file left behind adds a sentence
    // but does not turn a passed check into a failed one.
    if (!m_config.canDelete) {
        result.message
            += QLatin1Char(' ') + tr("This key may only upload, so the test file %1 stays in the bucket.").arg(m_key);
        finish(result);
        return;
    }
    QPointer<StorageTest> self(this);
    m_client->remove(m_config, m_key, [self, result](const StorageResult &removed) mutable {
        if (!self)
            return;
        if (!removed.ok) {
            result.message
                += QLatin1Char(' ') + tr("The test file %1 could not be deleted: %2").arg(self->m_key, removed.message);
        }
        self->finish(result);
    });
}

void StorageTest::finish(const Result &result)
{
    // Cleared before the signal, so a slot may call run() again from within finished().
    m_running = false;
    qCInfo(lcUpload).noquote() << "Storage test" << (result.ok ? "passed:" : "failed:") << result.message;
    Q_EMIT finished(result);
}

} // namespace ivoreld
