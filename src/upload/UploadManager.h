#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <utility>

#include "export/ImageEncoding.h"
#include "export/ImageFormat.h"
#include "upload/LinksConfig.h"
#include "upload/RemoteDeletion.h"
#include "upload/StorageConfig.h"
#include "upload/UploadTransfer.h"

class QDateTime;
class QImage;
class QSize;
class QNetworkAccessManager;

namespace ivoreld
{

struct AppSettings;
class LinksClient;
class StorageClient;
class UploadHistory;
struct HistoryEntry;
struct PreparedUpload;

// Turns an image into a recorded share link: records the upload at once, hands out the link
// before a byte is sent, keeps a pending copy on disk, stores the object and creates its short
// link side by side, retries transient failures after 2, 8 and 30 seconds, resumes what an
// earlier run left unfinished, and deletes remote copies on request. It decides when requests are
// made and keeps the history's account of them; the requests and their answers are
// UploadTransfer's (sending) and RemoteDeletion's (taking down).
class UploadManager : public QObject
{
    Q_OBJECT

public:
    static constexpr std::array<int, 3> kRetryDelaysMs = { 2000, 8000, 30000 };
    static constexpr int kIdLength = 12;

    // Uploads under way: being sent (or waiting for the secret), and waiting for their next try.
    struct Activity {
        int uploading = 0;
        int waitingToRetry = 0;
        friend bool operator==(const Activity &, const Activity &) = default;
    };

    // Calls fire after delayMs; replaceable so that tests need not wait for the real schedule.
    using RetryTimer = std::function<void(int delayMs, std::function<void()> fire)>;

    // The history and the network access manager are shared and not owned.
    UploadManager(UploadHistory *history, QNetworkAccessManager *network, QObject *parent = nullptr);
    ~UploadManager() override;

    void configure(const AppSettings &settings, const QString &storageSecret, const QString &linksApiKey);
    void setStorage(const StorageConfig &config);
    void setLinks(const LinksConfig &config, bool enabled);
    // The storage connection is set up apart from the secret, which may still be on its way.
    bool isConfigured() const;

    // Returns the new upload's id and the link it will have; the work starts on the next turn.
    // With `share`, the upload leaves its encoded bytes there for a save of the same capture.
    std::pair<QString, QString> start(const QImage &image, ImageFormat format, int quality, const QString &keyTemplate,
        const QString &localPath, std::shared_ptr<SharedEncoding> share = nullptr);
    // start in two steps, for an image that is not final yet (it may still be redacted): the
    // entry and its link now, with no pixels anywhere (no thumbnail, no pending copy), and the
    // image later through provide, or a discard. Nothing is sent before the image is provided.
    std::pair<QString, QString> reserve(
        QSize size, ImageFormat format, const QString &keyTemplate, const QString &localPath);
    // A file made elsewhere (a screen recording), uploaded as it is under `contentType`, with
    // `thumbnail` in the history. The file is read off the event loop; with `removeFile` it is
    // deleted once read (the upload keeps its own pending copy).
    std::pair<QString, QString> startFile(const QString &path, const QString &extension, const QString &contentType,
        QSize size, const QImage &thumbnail, const QString &keyTemplate, const QString &localPath, bool removeFile);
    // Does nothing when the upload has been discarded meanwhile.
    void provide(const QString &id, const QImage &image, ImageFormat format, int quality,
        std::shared_ptr<SharedEncoding> share = nullptr);
    void retry(const QString &id);
    void resumeInterrupted();
    void deleteRemote(const QString &id);
    // What becomes of an upload's remote copies when it is taken off the list.
    enum class RemoteCopies {
        // Left online when the upload has ended (its entry said so), taken down while it runs.
        KeepIfEnded,
        // Taken down whatever state the upload is in: the user agreed to that while it was
        // running, and it may have ended since.
        TakeDown,
    };
    // Takes an upload off the list for good. One still in progress is stopped first and whatever
    // of it reached the server is deleted, so that no public object is left that nothing knows
    // of; when that cannot be done the entry stays and deleteFailed says why.
    void discard(const QString &id, RemoteCopies remote = RemoteCopies::KeepIfEnded);

    static QString randomId();
    static QString objectKey(
        const QString &keyTemplate, const QString &id, const QString &extension, const QDateTime &dateTime);

    void setRetryTimer(RetryTimer timer) { m_retryTimer = std::move(timer); }
    StorageClient *storageClient() const { return m_storage; }
    LinksClient *linksClient() const { return m_links; }
    Activity activity() const;

Q_SIGNALS:
    void uploaded(const QString &id);
    void failed(const QString &id, const QString &error, bool willRetry);
    void shareUrlChanged(const QString &id, const QString &url, const QString &reason);
    void deleted(const QString &id);
    void deleteFailed(const QString &id, const QString &error);
    // activity() has changed; told once per event-loop turn at most.
    void activityChanged();

private:
    struct Job {
        // The upload's requests, and what of it is online already.
        std::shared_ptr<UploadTransfer> transfer;
        int attempts = 0;
        QString announcedUrl;
        // Tells this job from a later one for the same upload, for timers that outlive a job.
        quint64 serial = 0;
        // A delete arrived while requests were in flight: it runs once they have all returned.
        bool deleteRequested = false;
        bool waitingToRetry = false;
        // Sent before (an earlier run, or a failed attempt): something of it may be on the server.
        bool sentBefore = false;
    };

    Job *findJob(const QString &id, quint64 serial);
    Job &addJob(const QString &id);
    UploadTransfer::Host transferHost(const QString &id, quint64 serial);
    std::pair<QString, QString> reserveObject(QSize size, const QString &extension, const QString &contentType,
        const QString &keyTemplate, const QString &localPath);
    void prepare(const QString &id, quint64 serial, std::function<PreparedUpload()> work);
    void onPrepared(const QString &id, quint64 serial, const PreparedUpload &prepared);
    void run(const QString &id);
    void settle(const QString &id);
    void markFailed(const QString &id, const QString &message);
    void runWaiting();
    void checkActivity();
    void removeRemote(const QString &id);
    void onRemoteRemoved(const QString &id, const QStringList &errors);
    void keepAfterFailedDiscard(const QString &id, const QString &error);
    // Why the remote copies of the entry cannot be deleted with the present settings; empty if they can.
    QString deleteRefusal(const HistoryEntry &entry) const;
    void dropPendingCopy(HistoryEntry &entry);
    bool linksUsable() const;
    StorageConfig storageFor(const HistoryEntry &entry) const;

    UploadHistory *m_history;
    StorageClient *m_storage;
    LinksClient *m_links;
    RemoteDeletion m_deletion;
    StorageConfig m_storageConfig;
    LinksConfig m_linksConfig;
    bool m_linksEnabled = false;
    QHash<QString, Job> m_jobs;
    QStringList m_waiting;
    // Uploads whose entry goes once their remote copies are gone.
    QSet<QString> m_discarding;
    quint64 m_nextSerial = 1;
    RetryTimer m_retryTimer;
    Activity m_announcedActivity;
    bool m_activityCheckPending = false;
};

} // namespace ivoreld
