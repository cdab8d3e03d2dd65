#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include "update/UpdateInfo.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace ivoreld
{

// Fetches the update manifest on request and, when automatic checking is on, 30 seconds after it
// is switched on and then once a day; tells through its signals whether a newer version exists.
class UpdateChecker : public QObject
{
    Q_OBJECT

public:
    UpdateChecker(QNetworkAccessManager *network, const QString &currentVersion, QObject *parent = nullptr);

    void setManifestUrl(const QUrl &url);
    QUrl manifestUrl() const { return m_manifestUrl; }
    void setAutomatic(bool on);
    bool isAutomatic() const { return m_timer.isActive(); }
    // `manual` says whether the user asked; it comes back in the result signal.
    void check(bool manual);

    // Whether downloads named by a manifest from this address must be https: only a plain http
    // manifest from this machine itself (a developer's test server) may name plain http ones.
    static bool requiresHttps(const QUrl &manifestUrl);

    static constexpr int kFirstCheckDelayMs = 30'000;
    static constexpr int kCheckIntervalMs = 86'400'000;
    static constexpr int kTransferTimeoutMs = 30'000;
    // A manifest is a few kilobytes; a server that sends more is not sending one.
    static constexpr qint64 kMaxManifestBytes = 1 << 20;

Q_SIGNALS:
    void updateAvailable(const ivoreld::UpdateInfo &info, bool manual);
    void upToDate(bool manual);
    void checkFailed(const QString &error, bool manual);

private:
    void onFinished(QNetworkReply *reply, bool manual);

    QNetworkAccessManager *m_network;
    QString m_currentVersion;
    QUrl m_manifestUrl;
    QTimer m_timer;
    bool m_busy = false;
};

} // namespace ivoreld
