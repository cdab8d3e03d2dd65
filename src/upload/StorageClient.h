#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

#include "upload/StorageConfig.h"
#include "upload/StorageResult.h"

class QNetworkAccessManager;

namespace ivoreld
{

struct HttpAnswer;

// Uploads, deletes and publicly fetches objects on an S3-compatible store. Requests are signed
// with Signature Version 4; failures come back as a StorageResult whose message is in the
// program's own words. Every callback runs exactly once, from the event loop, unless the client
// was destroyed first: then it is dropped silently.
//
// Signed requests never follow redirects: the framework would re-send a PUT or DELETE as a GET
// (reporting the landing page's success for an upload that stored nothing) and carry the signed
// headers to wherever the redirect points. A 3xx is therefore a failure naming its target.
class StorageClient : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(const StorageResult &result)>;
    using FetchCallback = std::function<void(const StorageResult &result, const QByteArray &body)>;

    static constexpr int kSignedTransferTimeoutMs = 120000;
    static constexpr int kFetchTransferTimeoutMs = 30000;
    // Every request also ends after a deadline, however steadily a server trickles: a signed
    // request after this long plus the time its body takes at kSlowestUploadBytesPerSecond.
    static constexpr int kSignedDeadlineMs = 300000;
    static constexpr qint64 kSlowestUploadBytesPerSecond = 16 * 1024;
    static constexpr int kFetchDeadlineMs = 120000;

    // The network access manager is shared and not owned.
    explicit StorageClient(QNetworkAccessManager *network, QObject *parent = nullptr);

    // `bodyHash` is the body's SHA-256 in lower-case hex when the caller has it already (hashing a
    // large body takes a while); empty: it is computed here.
    void put(const StorageConfig &config, const QString &key, const QByteArray &body, const QString &contentType,
        Callback done, const QByteArray &bodyHash = QByteArray());
    void remove(const StorageConfig &config, const QString &key, Callback done);
    // A plain GET without credentials.
    void fetchPublic(const QUrl &url, FetchCallback done);

    // Where the object lives: path addressing (endpoint/bucket/key) or virtual-host addressing
    // (bucket.host/endpoint-path/key). The key is decoded text; the path is escaped exactly as it
    // is signed (every byte but A-Z a-z 0-9 - . _ ~ and "/").
    static QUrl objectUrl(const StorageConfig &config, const QString &key);
    // The link handed out for the object: on the custom domain when there is one, key unescaped.
    static QString publicUrl(const StorageConfig &config, const QString &key);

    // Shorter limits let tests reach the time-out paths quickly.
    void setTransferTimeouts(int signedRequestMs, int publicFetchMs);
    void setDeadlines(int signedRequestMs, int publicFetchMs);

    // Fills in the code and the user's message from the service's XML error body, whatever it holds.
    static void describeError(StorageResult &result, const QByteArray &body);

private:
    // Signs and sends a request; the answer goes to finish(). Straight to the server when no proxy
    // is in the way (see HttpExchange for why), otherwise through the network access manager.
    void send(const StorageConfig &config, const QByteArray &method, const QString &key, const QByteArray &body,
        const QString &contentType, Callback done, const QByteArray &bodyHash);
    void finish(const HttpAnswer &answer, const QByteArray &method, const QUrl &url, const Callback &done);
    // True (and the callback scheduled) when the object's path has "." or ".." folders.
    bool refuseUnsendablePath(const StorageConfig &config, const QString &key, const Callback &done);

    QNetworkAccessManager *m_network;
    int m_signedTimeoutMs = kSignedTransferTimeoutMs;
    int m_fetchTimeoutMs = kFetchTransferTimeoutMs;
    int m_signedDeadlineMs = kSignedDeadlineMs;
    int m_fetchDeadlineMs = kFetchDeadlineMs;
};

} // namespace ivoreld
