/*
 * Turns each public call into one HTTP request and one typed result. A call builds a path and
 * perhaps a JSON body, request() checks the address, send() hands the request to the network
 * manager, and whenFinished() passes the finished reply through parseReply(). The public methods
 * wrap the caller's callback in a lambda that drops or unpacks the raw body. Apart from the
 * manager and the two time limits no state is kept between calls, so requests may overlap and
 * finish in any order.
 */
#include "upload/LinksClient.h"

#include <QCollator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <algorithm>

#include "base/Logging.h"
#include "base/Sentence.h"
#include "settings/FieldChecks.h"
#include "upload/RandomId.h"
#include "upload/TransferLimits.h"

namespace ivoreld
{

namespace
{

// An empty, malformed or non-object body becomes an empty object, so later lookups give empty
// strings and zeros instead of failing.
QJsonObject topLevelObject(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

} // namespace

LinksClient::LinksClient(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_network(network)
{
}

QString LinksClient::randomSlug()
{
    // Eight characters at five bits each give 40 random bits, about 1.1 trillion possible slugs.
    return randomIdText(kSlugLength);
}

QNetworkReply *LinksClient::send(
    const LinksConfig &config, const QByteArray &method, const QString &path, const QByteArray &body)
{
    const QUrl url(withoutTrailingSlashes(config.apiBaseUrl) + path, QUrl::TolerantMode);
    QNetworkRequest request(url);
    request.setTransferTimeout(m_timeoutMs);
    // Qt 6 follows redirects by default, so this is set on each request. A 3xx then arrives as an
    // ordinary finished reply.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + config.apiKey.toUtf8());
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    qCDebug(lcUpload).noquote() << "Links" << QString::fromLatin1(method) << url.toString(QUrl::FullyEncoded);
    QNetworkReply *reply = m_network->sendCustomRequest(request, method, body);
    // Attached before control returns to the event loop, so the answer cannot start arriving
    // unwatched. whenFinished() later asks abortReason() whether a limit ended the reply.
    ReplyLimits::apply(reply, kMaxAnswerBytes, m_deadlineMs);
    return reply;
}

void LinksClient::request(const LinksConfig &config, const QByteArray &method, const QString &path,
    const QByteArray &body, std::function<void(const LinkResult &, const QByteArray &)> done)
{
    const QString problem = fieldcheck::linksAddressProblem(config.apiBaseUrl);
    if (!problem.isEmpty()) {
        // The key never leaves over plain http to another computer, whoever asks.
        qCWarning(lcUpload).noquote() << "Links request refused: the API address is neither https nor this computer:"
                                      << QUrl(config.apiBaseUrl, QUrl::TolerantMode).toString(QUrl::RemoveUserInfo);
        // httpStatus stays 0 and retryable stays false, because the same address would be refused
        // again.
        LinkResult result;
        result.message = problem;
        // Queued so that the callback runs after the caller has returned, as it does for a real
        // reply. With the client as context object, Qt drops the call if the client is destroyed
        // first.
        QMetaObject::invokeMethod(
            this, [result, done = std::move(done)] { done(result, QByteArray()); }, Qt::QueuedConnection);
        return;
    }
    whenFinished(send(config, method, path, body), std::move(done));
}

void LinksClient::whenFinished(QNetworkReply *reply, std::function<void(const LinkResult &, const QByteArray &)> done)
{
    // The reply is its own context here, so it is freed even if the client is gone and the handler
    // below never runs. deleteLater() waits for the event loop, which leaves the reply readable in
    // that handler.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        const QString cutShort = ReplyLimits::abortReason(reply);
        // Without an HTTP answer the attribute is invalid and toInt() gives 0, the value that
        // stands for no answer from here on.
        int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A success whose answer did not arrive whole (cut by its limits or by the connection)
        // says nothing reliable about the link.
        if (!cutShort.isEmpty() || (status >= 200 && status <= 299 && reply->error() != QNetworkReply::NoError))
            status = 0;
        // A 200 whose connection drops halfway has status 0 by now, so its partial body is not
        // read. A 404, which Qt also flags as an error, keeps its status and body for
        // parseReply().
        const QByteArray body = status != 0 && reply->isOpen() ? reply->readAll() : QByteArray();
        // The limit's own reason is preferred to Qt's text, which for an aborted reply says little
        // more than that it was cancelled. A failed TLS handshake is the one error passed on as
        // lasting.
        LinkResult result = parseReply(status, body, cutShort.isEmpty() ? reply->errorString() : cutShort,
            reply->error() == QNetworkReply::SslHandshakeFailedError);
        const QByteArray location = reply->rawHeader(QByteArrayLiteral("Location"));
        // parseReply() has already given a 3xx its general message. It is replaced here because
        // the target is in a header, which parseReply() does not receive.
        if (status >= 300 && status <= 399) {
            result.message = tr("Tarvona Links redirected the request to %1 (HTTP %2). Check the Links API address.")
                                 .arg(location.isEmpty() ? tr("an unnamed place") : QString::fromUtf8(location))
                                 .arg(status);
            result.retryable = false;
        }
        if (!result.ok) {
            qCWarning(lcUpload).noquote() << "Links" << reply->url().toString(QUrl::FullyEncoded) << "HTTP" << status
                                          << result.code << (status == 0 ? result.message : QString());
        }
        done(result, body);
    });
}

LinkResult LinksClient::parseReply(int status, const QByteArray &body, const QString &networkError, bool lasting)
{
    LinkResult result;
    result.httpStatus = status;
    if (status == 0) {
        result.retryable = !lasting;
        result.message = tr("Could not reach Tarvona Links: %1").arg(endSentence(networkError));
        return result;
    }
    const QJsonObject answer = topLevelObject(body);
    if (status >= 200 && status <= 299) {
        // The status alone decides success: a 204 with an empty body is ok, with id 0 and no short
        // URL.
        result.ok = true;
        result.id = answer.value(QLatin1String("id")).toInteger();
        const QString domain = answer.value(QLatin1String("domain")).toString();
        const QString slug = answer.value(QLatin1String("slug")).toString();
        if (!domain.isEmpty() && !slug.isEmpty())
            result.shortUrl = QStringLiteral("https://%1/%2").arg(domain, slug);
        return result;
    }
    // Errors are read as {"error": {"code": "...", "message": "..."}}. A body of another shape,
    // such as a proxy's HTML page, leaves both texts empty, and the message falls back to the bare
    // status.
    const QJsonObject error = answer.value(QLatin1String("error")).toObject();
    result.code = error.value(QLatin1String("code")).toString();
    const QString serviceMessage = error.value(QLatin1String("message")).toString();
    if (status == 429) {
        result.retryable = true;
        result.message = tr("Tarvona Links is rate limiting this key (600 requests a minute).");
    } else if (status == 401) {
        result.message = tr("Tarvona Links rejected the API key. It may be missing, mistyped or revoked.");
    } else {
        // A 503 or 408 may pass with time, so it can be retried; a 400 or 404 would be answered
        // the same way again.
        result.retryable = status == 408 || status >= 500;
        result.message = serviceMessage.isEmpty() ? tr("Tarvona Links answered HTTP %1.").arg(status)
                                                  : tr("Tarvona Links: %1").arg(endSentence(serviceMessage));
    }
    return result;
}

void LinksClient::create(
    const LinksConfig &config, const QString &target, const QString &slug, const QString &title, Callback done)
{
    QJsonObject request;
    request.insert(QLatin1String("domain"), config.domain);
    request.insert(QLatin1String("target"), target);
    // An empty slug or title, or a folder id of 0 or less, is left out of the object rather than
    // sent as a blank value.
    if (!slug.isEmpty())
        request.insert(QLatin1String("slug"), slug);
    if (!title.isEmpty())
        request.insert(QLatin1String("title"), title);
    if (config.folderId > 0)
        request.insert(QLatin1String("folder_id"), config.folderId);
    // The local JSON object hides the method of the same name, hence the explicit this.
    this->request(config, QByteArrayLiteral("POST"), QStringLiteral("/links"),
        QJsonDocument(request).toJson(QJsonDocument::Compact),
        [done = std::move(done)](const LinkResult &result, const QByteArray &) { done(result); });
}

void LinksClient::remove(const LinksConfig &config, qint64 id, Callback done)
{
    request(config, QByteArrayLiteral("DELETE"), QStringLiteral("/links/") + QString::number(id), QByteArray(),
        [done = std::move(done)](LinkResult result, const QByteArray &) {
            // The result is taken by value so that it can be rewritten. httpStatus stays 404,
            // which still lets a caller tell this case from a real deletion, and whenFinished()
            // has already logged it as a failure.
            if (result.httpStatus == 404) {
                result.ok = true;
                result.retryable = false;
                result.message.clear();
            }
            done(result);
        });
}

void LinksClient::domains(const LinksConfig &config, DomainsCallback done)
{
    request(config, QByteArrayLiteral("GET"), QStringLiteral("/domains"), QByteArray(),
        [done = std::move(done)](const LinkResult &result, const QByteArray &body) {
            QStringList domains;
            // A failed request gives an empty list. On success the service's order is kept and
            // entries without a domain name are skipped.
            if (result.ok) {
                const QJsonArray items = topLevelObject(body).value(QLatin1String("items")).toArray();
                for (const QJsonValue &item : items) {
                    const QString domain = item.toObject().value(QLatin1String("domain")).toString();
                    if (!domain.isEmpty())
                        domains << domain;
                }
            }
            done(result, domains);
        });
}

void LinksClient::folders(const LinksConfig &config, FoldersCallback done)
{
    request(config, QByteArrayLiteral("GET"), QStringLiteral("/folders"), QByteArray(),
        [done = std::move(done)](const LinkResult &result, const QByteArray &body) {
            done(result, result.ok ? parseFolders(body) : QList<LinkFolder>());
        });
}

QList<LinkFolder> LinksClient::parseFolders(const QByteArray &body)
{
    QList<LinkFolder> folders;
    const QJsonArray items = topLevelObject(body).value(QLatin1String("items")).toArray();
    for (const QJsonValue &item : items) {
        const QJsonObject object = item.toObject();
        LinkFolder folder { object.value(QLatin1String("id")).toInteger(),
            object.value(QLatin1String("name")).toString() };
        // LinksConfig reads 0 or less as no folder, so an entry whose id is missing or not
        // positive could not be selected. An empty name is kept.
        if (folder.id > 0)
            folders << folder;
    }
    QCollator collator; // the user's locale
    // Collation follows language rules rather than code points, which would put "Äpfel" after
    // "Zebra".
    std::sort(folders.begin(), folders.end(),
        [&collator](const LinkFolder &a, const LinkFolder &b) { return collator.compare(a.name, b.name) < 0; });
    return folders;
}

} // namespace ivoreld
