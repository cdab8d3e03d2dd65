#include "update/UpdateChecker.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "base/Logging.h"
#include "update/UpdateManifest.h"
#include "upload/TransferLimits.h"

namespace ivoreld
{

UpdateChecker::UpdateChecker(QNetworkAccessManager *network, const QString &currentVersion, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_currentVersion(currentVersion)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        check(false);
        // A plain countdown: the daily rhythm counts from the last automatic check.
        m_timer.start(kCheckIntervalMs);
    });
}

void UpdateChecker::setManifestUrl(const QUrl &url)
{
    m_manifestUrl = url;
}

void UpdateChecker::setAutomatic(bool on)
{
    if (on && m_manifestUrl.isValid() && !m_manifestUrl.isEmpty()) {
        // Switching it on again does not push a running countdown back.
        if (!m_timer.isActive())
            m_timer.start(kFirstCheckDelayMs);
        return;
    }
    m_timer.stop();
}

bool UpdateChecker::requiresHttps(const QUrl &manifestUrl)
{
    if (manifestUrl.scheme() == QLatin1String("https"))
        return true;
    const QString host = manifestUrl.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return false;
    // An address only: a name other than localhost is not looked up.
    const QHostAddress address(host);
    return address.isNull() || !address.isLoopback();
}

void UpdateChecker::check(bool manual)
{
    if (!m_manifestUrl.isValid() || m_manifestUrl.isEmpty()) {
        Q_EMIT checkFailed(tr("This copy of Ivoreld was built without an update address."), manual);
        return;
    }
    if (m_busy)
        return;
    m_busy = true;
    QNetworkRequest request(m_manifestUrl);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Ivoreld/%1").arg(m_currentVersion));
    QNetworkReply *reply = m_network->get(request);
    // The framework's time-out starts again with every byte: a server that trickles or never
    // stops would keep the check open and its memory growing.
    ReplyLimits::apply(reply, kMaxManifestBytes, kTransferTimeoutMs);
    connect(reply, &QNetworkReply::finished, this, [this, reply, manual] { onFinished(reply, manual); });
}

void UpdateChecker::onFinished(QNetworkReply *reply, bool manual)
{
    m_busy = false;
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.toInt();
    QString reason = ReplyLimits::abortReason(reply);
    // An answer that came in one piece was not seen growing past the limit on its way.
    if (reason.isEmpty() && reply->bytesAvailable() > kMaxManifestBytes)
        reason = answerTooLargeText();
    if (reason.isEmpty() && status.isValid() && (code < 200 || code > 299))
        reason = tr("The update server answered HTTP %1.").arg(code);
    if (reason.isEmpty() && reply->error() != QNetworkReply::NoError)
        reason = reply->errorString();
    if (!reason.isEmpty()) {
        qCInfo(lcUpdate).noquote() << "Update check failed:" << reason;
        Q_EMIT checkFailed(tr("Could not check for updates: %1").arg(reason), manual);
        return;
    }
    QString error;
    const std::optional<UpdateInfo> info
        = update::parseManifest(reply->readAll(), update::platformKey(), &error, requiresHttps(m_manifestUrl));
    if (!info) {
        Q_EMIT checkFailed(error, manual);
        return;
    }
    if (update::isNewer(info->version, m_currentVersion)) {
        qCInfo(lcUpdate).noquote() << "Ivoreld" << info->version << "is available";
        Q_EMIT updateAvailable(*info, manual);
        return;
    }
    Q_EMIT upToDate(manual);
}

} // namespace ivoreld
