/*
 * Turns put, delete and public GET calls into HTTP requests and folds the answer to each into a
 * StorageResult. A signed call first passes the dot-folder check; send() then builds the URL,
 * signs it and hands it either to HttpExchange or to the shared network manager. Both routes
 * produce an HttpAnswer for finish(), which decides success, retryability and wording. Public
 * fetches skip signing and finish(), and judge the reply in their own handler. The URL from
 * objectUrl() ties it together: the signed path, the sent path and the default public link all
 * derive from it.
 */
#include "upload/StorageClient.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QXmlStreamReader>
#include <limits>

#include "base/Logging.h"
#include "base/Sentence.h"
#include "upload/HttpExchange.h"
#include "upload/S3Signer.h"
#include "upload/TransferLimits.h"

namespace ivoreld
{

namespace
{

// Lets callers append "/" and a segment without doubling the slash: "/base//" becomes "/base". A
// text of slashes alone becomes empty, which is the prefix objectUrl() needs for an endpoint at
// the root.
QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// The Host header exactly as the HTTP layer writes it, so that the signed "host" matches the
// sent one byte for byte: international names in their ASCII (punycode) form, IPv6 literals in
// brackets, and ":port" whenever the URL names a port, even the scheme's default one.
QByteArray hostHeader(const QUrl &url)
{
    const QString host = url.host();
    QByteArray value;
    QHostAddress address;
    // setAddress() succeeds only for IP literals, so these skip the punycode conversion meant for
    // names. IPv6 needs the brackets because its own colons would run into the one before the
    // port.
    if (address.setAddress(host))
        value = address.protocol() == QAbstractSocket::IPv6Protocol ? '[' + host.toLatin1() + ']' : host.toLatin1();
    else
        value = QUrl::toAce(host);
    if (url.port() != -1)
        value += ':' + QByteArray::number(url.port());
    return value;
}

// Status 0, which stands for no HTTP answer, falls outside the range and so counts as a failure,
// as redirects do.
bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

} // namespace

StorageClient::StorageClient(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_network(network)
{
}

// The limits are read when a request starts, so requests already under way keep the ones they had.
void StorageClient::setTransferTimeouts(int signedRequestMs, int publicFetchMs)
{
    m_signedTimeoutMs = signedRequestMs;
    m_fetchTimeoutMs = publicFetchMs;
}

// For signed requests this is the base to which send() adds time for the body; for public fetches
// it is the whole deadline.
void StorageClient::setDeadlines(int signedRequestMs, int publicFetchMs)
{
    m_signedDeadlineMs = signedRequestMs;
    m_fetchDeadlineMs = publicFetchMs;
}

QUrl StorageClient::objectUrl(const StorageConfig &config, const QString &key)
{
    QUrl url(withoutTrailingSlashes(config.endpoint), QUrl::TolerantMode);
    // The endpoint's own path is kept in front of the object's: with endpoint path /s3/, bucket b
    // and key a/c.png, path addressing gives /s3/b/a/c.png and virtual-host addressing gives
    // /s3/a/c.png. An endpoint without a path gives an empty prefix, and the slash added below
    // then starts the path.
    const QString prefix = withoutTrailingSlashes(url.path(QUrl::FullyDecoded));
    QString path;
    if (config.virtualHostStyle) {
        // Only the host name changes; the endpoint's scheme and port stay as they are.
        url.setHost(config.bucket + QLatin1Char('.') + url.host(QUrl::FullyDecoded), QUrl::DecodedMode);
        path = prefix + QLatin1Char('/') + key;
    } else {
        path = prefix + QLatin1Char('/') + config.bucket + QLatin1Char('/') + key;
    }
    // The path travels in the signer's own escaping. Left to itself the URL would send
    // sub-delimiters such as "+" bare, and S3-style servers read a bare "+" in a path as a space:
    // the object would land under another name, or the signature would not match.
    url.setPath(s3::uriEncode(path, false), QUrl::TolerantMode);
    return url;
}

QString StorageClient::publicUrl(const StorageConfig &config, const QString &key)
{
    if (!config.publicBaseUrl.isEmpty())
        return withoutTrailingSlashes(config.publicBaseUrl) + QLatin1Char('/') + key;
    // Fully encoded, so that the escapes objectUrl() put into the path survive in the link: a "+"
    // in the key stays %2B.
    return objectUrl(config, key).toString(QUrl::FullyEncoded);
}

void StorageClient::put(const StorageConfig &config, const QString &key, const QByteArray &body,
    const QString &contentType, Callback done, const QByteArray &bodyHash)
{
    // A refusal has already scheduled the callback, so this must return without calling it again.
    // The check takes the callback by reference, which leaves it intact to be moved into send()
    // when the path is fine.
    if (refuseUnsendablePath(config, key, done))
        return;
    send(config, QByteArrayLiteral("PUT"), key, body, contentType, std::move(done), bodyHash);
}

void StorageClient::remove(const StorageConfig &config, const QString &key, Callback done)
{
    if (refuseUnsendablePath(config, key, done))
        return;
    // The empty hash makes send() compute the one of the empty body, since the signature covers a
    // payload hash for a DELETE as well.
    send(config, QByteArrayLiteral("DELETE"), key, QByteArray(), QString(), std::move(done), QByteArray());
}

bool StorageClient::refuseUnsendablePath(const StorageConfig &config, const QString &key, const Callback &done)
{
    // The HTTP layer resolves "." and ".." folders before sending, so such a request would be signed
    // for one object and sent for another: the service would refuse it, or act on the wrong object.
    const QStringList segments = objectUrl(config, key).path(QUrl::FullyDecoded).split(QLatin1Char('/'));
    // Whole segments are compared, so "a..b" and ".hidden" pass while "a/../b" is refused. Because
    // the finished path is tested, a dot folder from the endpoint's prefix is caught as well as
    // one from the key.
    if (!segments.contains(QStringLiteral(".")) && !segments.contains(QStringLiteral("..")))
        return false;
    // retryable and httpStatus keep their defaults, false and 0: the same key would be refused
    // again, so another try gains nothing.
    StorageResult result;
    result.message = tr("The object key \"%1\" has a folder named \".\" or \"..\", which a web address can't "
                        "carry unchanged. Change the file name template.")
                         .arg(key);
    qCWarning(lcUpload).noquote() << "Refusing an object key with dot folders:" << key;
    // Deferred so that the callback does not run inside put() or remove(). With the client as
    // context object, the call is dropped if the client is destroyed first.
    QTimer::singleShot(0, this, [done, result] { done(result); });
    return true;
}

void StorageClient::send(const StorageConfig &config, const QByteArray &method, const QString &key,
    const QByteArray &body, const QString &contentType, Callback done, const QByteArray &bodyHash)
{
    const QUrl url = objectUrl(config, key);
    // One moment serves both the x-amz-date header and the authorization; Signature Version 4
    // needs the two to agree.
    const QDateTime now = QDateTime::currentDateTimeUtc();

    s3::Request signing;
    signing.method = method;
    // Read back from the finished URL instead of being rebuilt from the key, so the signed path
    // includes the endpoint's prefix and, with path addressing, the bucket.
    signing.path = url.path(QUrl::FullyDecoded);
    signing.headers.insert(QByteArrayLiteral("host"), hostHeader(url));
    // A hash from the caller is used as given, so it has to belong to exactly these bytes: it is
    // signed and also sent as x-amz-content-sha256.
    signing.payloadHash = bodyHash.isEmpty() ? s3::sha256Hex(body) : bodyHash;
    s3::addAmzHeaders(signing, now);

    s3::Credentials credentials;
    credentials.accessKeyId = config.accessKeyId;
    credentials.secretAccessKey = config.secretAccessKey;
    credentials.region = config.region;
    credentials.service = QStringLiteral("s3");

    // addAmzHeaders() must have run by now, because the date is read back from the headers in the
    // signing request, and authorization() has to see that request complete.
    QList<QPair<QByteArray, QByteArray>> headers {
        { QByteArrayLiteral("x-amz-date"), signing.headers.value(QByteArrayLiteral("x-amz-date")) },
        { QByteArrayLiteral("x-amz-content-sha256"), signing.payloadHash },
        { QByteArrayLiteral("Authorization"), s3::authorization(signing, now, credentials) },
    };
    // Content-Type here and Cache-Control below join the list after the signature is made. They
    // are sent but are not among the signed headers.
    if (!contentType.isEmpty())
        headers.append({ QByteArrayLiteral("Content-Type"), contentType.toUtf8() });
    if (method == "PUT") {
        // Objects are never rewritten under the same key, so they may be cached for a year.
        headers.append(
            { QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("public, max-age=31536000, immutable") });
    }

    qCDebug(lcUpload).noquote() << QString::fromLatin1(method) << url.toString(QUrl::FullyEncoded) << body.size()
                                << "bytes";
    // Holds a bare pointer to the client, so it may run only while the client lives. For that
    // reason the client is passed along with it to HttpExchange, and is the receiver of the
    // reply's finished signal on the other route.
    auto finishWith
        = [this, method, url, done = std::move(done)](const HttpAnswer &answer) { finish(answer, method, url, done); };
    // The body's allowance comes on top of the base. A body of 16 MiB at 16384 bytes per second
    // adds 1,024,000 ms, which with the default 300,000 makes 1,324,000 ms, about 22 minutes. The
    // cap keeps the sum within the int that both routes take.
    const qint64 deadlineMs = qMin<qint64>(
        std::numeric_limits<int>::max(), m_signedDeadlineMs + body.size() * 1000 / kSlowestUploadBytesPerSecond);

    // The two routes share headers, limits and finishWith. They differ in the Host header: here it
    // is supplied by hand, while the manager writes its own, which hostHeader() is built to match.
    if (HttpExchange::goesDirect(m_network, url)) {
        HttpExchange::Request request;
        request.method = method;
        request.url = url;
        // The Host header is the signed one, byte for byte.
        request.headers = headers;
        request.headers.prepend({ QByteArrayLiteral("Host"), signing.headers.value(QByteArrayLiteral("host")) });
        request.body = body;
        request.inactivityTimeoutMs = m_signedTimeoutMs;
        request.deadlineMs = int(deadlineMs);
        HttpExchange::send(request, this, std::move(finishWith));
        return;
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(m_signedTimeoutMs);
    // With the manual policy a 3xx arrives as an ordinary answer, so finish() can see its status
    // and Location.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : std::as_const(headers))
        request.setRawHeader(name, value);
    QNetworkReply *reply = m_network->sendCustomRequest(request, method, body);
    ReplyLimits::apply(reply, HttpExchange::kMaxAnswerBytes, int(deadlineMs));
    // Released whatever becomes of this client.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    connect(reply, &QNetworkReply::finished, this, [reply, finishWith = std::move(finishWith)] {
        HttpAnswer answer;
        // Asked before anything else is read: a reply stopped by its limits may already carry
        // status 200 and part of a body, and using those would report a broken-off answer as a
        // success. Leaving the status at 0 sends it to the "Could not reach" branch of finish().
        const QString cutShort = ReplyLimits::abortReason(reply);
        if (cutShort.isEmpty()) {
            answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            answer.headers = reply->rawHeaderPairs();
            answer.body = reply->readAll();
        }
        // A reply without a status attribute converts to 0 as well. Only a failed TLS handshake is
        // marked lasting, so time-outs and dropped connections remain open to another try.
        if (answer.status == 0) {
            answer.errorString = cutShort.isEmpty() ? reply->errorString() : cutShort;
            answer.lasting = reply->error() == QNetworkReply::SslHandshakeFailedError;
        }
        reply->deleteLater();
        finishWith(answer);
    });
}

void StorageClient::finish(const HttpAnswer &answer, const QByteArray &method, const QUrl &url, const Callback &done)
{
    StorageResult result;
    result.httpStatus = answer.status;
    if (isSuccess(result.httpStatus)) {
        result.ok = true;
    } else if (result.httpStatus != 0) {
        const int status = result.httpStatus;
        // Server errors, throttling (429) and request time-outs (408) may pass with time. Others,
        // such as 403 or 404, would meet the same answer again.
        result.retryable = status >= 500 || status == 429 || status == 408;
        // Has to follow the line above, because a SlowDown code switches retryable on whatever the
        // status, and to precede the redirect branch, which has the last word for a 3xx.
        describeError(result, answer.body);
        if (status >= 300 && status <= 399) {
            // Sending the same request elsewhere would not help: the endpoint itself is wrong.
            result.retryable = false;
            const QByteArray location = answer.header("Location");
            // Without a Location header the message from describeError() stands.
            if (!location.isEmpty()) {
                result.message
                    = tr("Cellarium redirected the request to %1 (HTTP %2). Check the endpoint and the region.")
                          .arg(QString::fromUtf8(location))
                          .arg(status);
            }
        }
        qCWarning(lcUpload).noquote() << QString::fromLatin1(method) << url.toString(QUrl::FullyEncoded) << "HTTP"
                                      << status << result.code;
    } else {
        // An untrusted certificate or a header that cannot be sent stays so however often it is tried.
        result.retryable = !answer.lasting;
        result.message = tr("Could not reach Cellarium: %1").arg(endSentence(answer.errorString));
        qCWarning(lcUpload).noquote() << QString::fromLatin1(method) << url.toString(QUrl::FullyEncoded)
                                      << answer.errorString;
    }
    done(result);
}

void StorageClient::describeError(StorageResult &result, const QByteArray &body)
{
    QString serviceMessage;
    QXmlStreamReader xml(body);
    // Elements are matched by name at any depth. A parse error ends the loop but keeps what was
    // found before it, and an empty or non-XML body leaves both texts empty, so the message falls
    // back to the bare HTTP status.
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("Code"))
            result.code = xml.readElementText();
        else if (xml.name() == QLatin1String("Message"))
            serviceMessage = xml.readElementText();
    }

    // A code listed here wins over the service's own message, which is shown only when the code is
    // another one or absent.
    if (result.code == QLatin1String("SignatureDoesNotMatch")) {
        result.message = tr("Cellarium rejected the secret access key. Check the secret, and that the region matches "
                            "the endpoint.");
    } else if (result.code == QLatin1String("InvalidAccessKeyId")) {
        result.message = tr("Cellarium does not know this access key ID. It may be revoked, expired or copied "
                            "incompletely.");
    } else if (result.code == QLatin1String("AccessDenied")) {
        result.message = tr("The access key may not write to this bucket. Use a key for this bucket with Write only "
                            "or Read and write permission.");
    } else if (result.code == QLatin1String("NoSuchBucket")) {
        result.message = tr("The bucket does not exist in this region.");
    } else if (result.code == QLatin1String("SlowDown")) {
        result.message = tr("Cellarium asked us to slow down.");
        result.retryable = true;
    } else if (!serviceMessage.isEmpty()) {
        result.message = endSentence(tr("Cellarium: %1 (HTTP %2)").arg(serviceMessage).arg(result.httpStatus));
    } else {
        result.message = tr("Cellarium answered HTTP %1.").arg(result.httpStatus);
    }
}

void StorageClient::fetchPublic(const QUrl &url, FetchCallback done)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(m_fetchTimeoutMs);
    // Goes past any cache of the shared manager, so the result shows what the server returns now.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Nothing secret travels with this GET, so safe redirects may be followed; https → http is not.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

    QNetworkReply *reply = m_network->get(request);
    ReplyLimits::apply(reply, HttpExchange::kMaxAnswerBytes, m_fetchDeadlineMs);
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        StorageResult result;
        const QString cutShort = ReplyLimits::abortReason(reply);
        // As with signed requests, a reply stopped by its limits counts as having no status, even
        // if its headers had arrived. The last branch then reports the limit's reason.
        result.httpStatus = cutShort.isEmpty() ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        const int status = result.httpStatus;
        // Both tests are needed: a connection can break after the 200 has come, which leaves a
        // good status next to an error.
        if (reply->error() == QNetworkReply::NoError && isSuccess(status)) {
            result.ok = true;
        } else if (status != 0) {
            result.retryable = status >= 500 || status == 429 || status == 408;
            result.message = tr("HTTP %1").arg(status);
        } else {
            result.retryable = reply->error() != QNetworkReply::SslHandshakeFailedError;
            result.message = cutShort.isEmpty() ? reply->errorString() : cutShort;
        }
        // The body of an HTTP error page is passed on too, so callers have to look at the result
        // before they use the bytes. An answer that was cut short yields an empty body.
        const QByteArray body = cutShort.isEmpty() ? reply->readAll() : QByteArray();
        reply->deleteLater();
        done(result, body);
    });
}

} // namespace ivoreld
