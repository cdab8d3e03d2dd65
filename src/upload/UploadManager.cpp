#include "upload/UploadManager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTimer>
#include <memory>

#include "base/Logging.h"
#include "export/FileNames.h"
#include "export/ImageEncoding.h"
#include "export/ImageWork.h"
#include "settings/AppSettings.h"
#include "upload/HistoryEntry.h"
#include "upload/LinkResult.h"
#include "upload/LinksClient.h"
#include "upload/RandomId.h"
#include "upload/S3Signer.h"
#include "upload/StorageClient.h"
#include "upload/StorageResult.h"
#include "upload/UploadHistory.h"

namespace ivoreld
{

namespace
{

QString shortUrlFor(const QString &domain, const QString &slug)
{
    return slug.isEmpty() ? QString() : QStringLiteral("https://%1/%2").arg(domain, slug);
}

bool isKeyCharacter(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('.')
        || c == QLatin1Char('_') || c == QLatin1Char('/');
}

} // namespace

UploadManager::UploadManager(UploadHistory *history, QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_history(history)
    , m_storage(new StorageClient(network, this))
    , m_links(new LinksClient(network, this))
    , m_retryTimer([this](int delayMs, std::function<void()> fire) { QTimer::singleShot(delayMs, this, fire); })
{
}

UploadManager::~UploadManager() = default;

QString UploadManager::randomId()
{
    return randomIdText(kIdLength);
}

QString UploadManager::objectKey(
    const QString &keyTemplate, const QString &id, const QString &extension, const QDateTime &dateTime)
{
    QString folder = expandFileNameTemplate(keyTemplate, dateTime, true);
    for (QChar &c : folder) {
        if (!isKeyCharacter(c))
            c = QLatin1Char('-');
    }
    QStringList parts;
    for (const QString &part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part != QLatin1String(".") && part != QLatin1String(".."))
            parts << part;
    }
    parts << id + QLatin1Char('.') + extension;
    return parts.join(QLatin1Char('/'));
}

void UploadManager::configure(const AppSettings &settings, const QString &storageSecret, const QString &linksApiKey)
{
    setLinks(LinksConfig::fromSettings(settings, linksApiKey), settings.linksEnabled);
    setStorage(StorageConfig::fromSettings(settings, storageSecret));
}

void UploadManager::setStorage(const StorageConfig &config)
{
    m_storageConfig = config;
    runWaiting();
}

void UploadManager::setLinks(const LinksConfig &config, bool enabled)
{
    m_linksConfig = config;
    m_linksEnabled = enabled;
}

bool UploadManager::isConfigured() const
{
    return !m_storageConfig.endpoint.isEmpty() && !m_storageConfig.region.isEmpty() && !m_storageConfig.bucket.isEmpty()
        && !m_storageConfig.accessKeyId.isEmpty();
}

bool UploadManager::linksUsable() const
{
    return m_linksEnabled && !m_linksConfig.apiBaseUrl.isEmpty() && !m_linksConfig.apiKey.isEmpty()
        && !m_linksConfig.domain.isEmpty();
}

StorageConfig UploadManager::storageFor(const HistoryEntry &entry) const
{
    // A retry goes to the place the upload was first sent to.
    StorageConfig config = m_storageConfig;
    if (!entry.endpoint.isEmpty())
        config.endpoint = entry.endpoint;
    if (!entry.region.isEmpty())
        config.region = entry.region;
    if (!entry.bucket.isEmpty())
        config.bucket = entry.bucket;
    return config;
}

UploadManager::Job *UploadManager::findJob(const QString &id, quint64 serial)
{
    const auto it = m_jobs.find(id);
    return it != m_jobs.end() && (serial == 0 || it->serial == serial) ? &*it : nullptr;
}

UploadManager::Job &UploadManager::addJob(const QString &id)
{
    checkActivity();
    Job job;
    job.serial = m_nextSerial++;
    return *m_jobs.insert(id, job);
}

std::pair<QString, QString> UploadManager::start(const QImage &image, ImageFormat format, int quality,
    const QString &keyTemplate, const QString &localPath, std::shared_ptr<SharedEncoding> share)
{
    const auto reserved = reserve(image.size(), format, keyTemplate, localPath);
    provide(reserved.first, image, format, quality, std::move(share));
    return reserved;
}

std::pair<QString, QString> UploadManager::reserve(
    QSize size, ImageFormat format, const QString &keyTemplate, const QString &localPath)
{
    return reserveObject(size, imageFormatName(format), imageMimeType(format), keyTemplate, localPath);
}

std::pair<QString, QString> UploadManager::reserveObject(QSize size, const QString &extension,
    const QString &contentType, const QString &keyTemplate, const QString &localPath)
{
    const QString id = randomId();
    const QDateTime now = QDateTime::currentDateTime();

    HistoryEntry entry;
    entry.id = id;
    entry.created = now;
    entry.status = HistoryEntry::Status::Uploading;
    entry.endpoint = m_storageConfig.endpoint;
    entry.region = m_storageConfig.region;
    entry.bucket = m_storageConfig.bucket;
    entry.objectKey = objectKey(keyTemplate, id, extension, now);
    entry.contentType = contentType;
    entry.publicUrl = StorageClient::publicUrl(m_storageConfig, entry.objectKey);
    entry.size = size;
    entry.localPath = localPath;

    Job &job = addJob(id);
    if (linksUsable()) {
        job.wantLink = true;
        job.slug = LinksClient::randomSlug();
        entry.shortUrl = shortUrlFor(m_linksConfig.domain, job.slug);
    }
    job.announcedUrl = entry.shareUrl();
    m_history->add(entry);
    return { id, job.announcedUrl };
}

void UploadManager::provide(
    const QString &id, const QImage &image, ImageFormat format, int quality, std::shared_ptr<SharedEncoding> share)
{
    const Job *job = findJob(id, 0);
    if (!job || !m_history->find(id))
        return;
    // Encoding and hashing a large image takes a while: the link went out first, and the work is
    // done off the event loop.
    prepare(id, job->serial, image, format, quality, std::move(share));
}

// What the image thread made of an upload's image.
struct UploadManager::Prepared {
    QByteArray data;
    QByteArray payloadHash;
    QString encodeError;
    // Where the copy for retrying was written; empty when it could not be.
    QString pendingPath;
    QString pendingError;
};

std::pair<QString, QString> UploadManager::startFile(const QString &path, const QString &extension,
    const QString &contentType, QSize size, const QImage &thumbnail, const QString &keyTemplate,
    const QString &localPath, bool removeFile)
{
    const auto reserved = reserveObject(size, extension, contentType, keyTemplate, localPath);
    const QString id = reserved.first;
    const QString thumbnailPath = m_history->thumbnailPath(id);
    const QString pendingDirectory = m_history->pendingDirectory();
    prepared(id, findJob(id, 0)->serial, [id, path, extension, thumbnail, thumbnailPath, pendingDirectory, removeFile] {
        if (!thumbnail.isNull() && !UploadHistory::writeThumbnail(thumbnail, thumbnailPath))
            qCWarning(lcHistory) << "Could not save the thumbnail for" << id;
        Prepared prepared;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            prepared.encodeError = tr("Could not read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
            return prepared;
        }
        prepared.data = file.readAll();
        file.close();
        if (removeFile)
            QFile::remove(path);
        prepared.pendingPath
            = UploadHistory::keepPendingCopyIn(pendingDirectory, id, extension, prepared.data, &prepared.pendingError);
        prepared.payloadHash = s3::sha256Hex(prepared.data);
        return prepared;
    });
    return reserved;
}

void UploadManager::prepared(const QString &id, quint64 serial, std::function<Prepared()> work)
{
    runImageWork(this, std::move(work), [this, id, serial](const Prepared &prepared) {
        onPrepared(id, serial, prepared);
        // The image's copies are gone once this returns.
        QTimer::singleShot(0, this, [] { releaseFreedMemory(); });
    });
}

void UploadManager::prepare(const QString &id, quint64 serial, const QImage &image, ImageFormat format, int quality,
    std::shared_ptr<SharedEncoding> share)
{
    const QString thumbnailPath = m_history->thumbnailPath(id);
    const QString pendingDirectory = m_history->pendingDirectory();
    auto work = [id, image, format, quality, thumbnailPath, pendingDirectory, share = std::move(share)] {
        if (!image.isNull() && !UploadHistory::writeThumbnail(image, thumbnailPath))
            qCWarning(lcHistory) << "Could not save the thumbnail for" << id;
        Prepared prepared;
        prepared.data = encodeImage(image, format, quality, &prepared.encodeError);
        if (prepared.data.isEmpty())
            return prepared;
        if (share && share->format == format && share->quality == quality)
            share->bytes = prepared.data;
        prepared.pendingPath = UploadHistory::keepPendingCopyIn(
            pendingDirectory, id, imageFormatName(format), prepared.data, &prepared.pendingError);
        prepared.payloadHash = s3::sha256Hex(prepared.data);
        return prepared;
    };
    prepared(id, serial, std::move(work));
}

void UploadManager::onPrepared(const QString &id, quint64 serial, const Prepared &prepared)
{
    const HistoryEntry *stored = m_history->find(id);
    Job *job = findJob(id, serial);
    if (!stored || !job) {
        // The upload was deleted or forgotten while its files were being written: they go too.
        if (!prepared.pendingPath.isEmpty())
            QFile::remove(prepared.pendingPath);
        if (!stored)
            QFile::remove(m_history->thumbnailPath(id));
        return;
    }
    if (prepared.data.isEmpty()) {
        markFailed(id, prepared.encodeError);
        return;
    }

    HistoryEntry entry = *stored;
    if (!prepared.pendingPath.isEmpty())
        entry.pendingPath = prepared.pendingPath;
    else
        qCWarning(lcUpload).noquote() << "Could not keep a copy for retrying:" << prepared.pendingError;
    entry.bytes = prepared.data.size();
    m_history->update(entry);

    job->data = prepared.data;
    job->payloadHash = prepared.payloadHash;
    run(id);
}

void UploadManager::run(const QString &id)
{
    Job *job = findJob(id, 0);
    if (!job)
        return;
    checkActivity();
    job->waitingToRetry = false;
    const HistoryEntry *stored = m_history->find(id);
    if (!stored) {
        m_jobs.remove(id);
        return;
    }
    if (!m_storageConfig.isComplete()) {
        if (!m_waiting.contains(id))
            m_waiting << id;
        if (isConfigured() && m_storageConfig.secretAccessKey.isEmpty() && job->attempts > 0)
            markFailed(id, tr("The Cellarium secret access key is missing. Add it in Settings."));
        return;
    }

    job->attempts += 1;
    job->error.clear();
    job->retryable = true;
    const HistoryEntry entry = *stored;
    const quint64 serial = job->serial;

    if (!job->storageDone) {
        job->pending += 1;
        m_storage->put(
            storageFor(entry), entry.objectKey, job->data, entry.contentType,
            [this, id, serial](const StorageResult &result) { onStored(id, serial, result); }, job->payloadHash);
    }
    if (job->wantLink && !job->linkDone)
        createLink(id);
    if (findJob(id, serial) && findJob(id, serial)->pending == 0)
        settle(id);
}

void UploadManager::onStored(const QString &id, quint64 serial, const StorageResult &result)
{
    Job *job = findJob(id, serial);
    if (!job)
        return;
    job->pending -= 1;
    if (result.ok) {
        job->storageDone = true;
    } else if (!job->deleteRequested) {
        qCWarning(lcUpload).noquote() << "Upload of" << id << "failed:" << result.message;
        job->error = result.message;
        job->retryable = job->retryable && result.retryable;
    }
    settle(id);
}

void UploadManager::createLink(const QString &id)
{
    Job *job = findJob(id, 0);
    const HistoryEntry *entry = m_history->find(id);
    if (!job || !entry)
        return;
    job->pending += 1;
    LinksConfig config = m_linksConfig;
    if (job->folderDropped)
        config.folderId = 0;
    const quint64 serial = job->serial;
    m_links->create(config, entry->publicUrl, job->slug, entry->fileName(),
        [this, id, serial](const LinkResult &result) { onLinkCreated(id, serial, result); });
}

void UploadManager::onLinkCreated(const QString &id, quint64 serial, const LinkResult &result)
{
    Job *job = findJob(id, serial);
    if (!job)
        return;
    job->pending -= 1;
    const HistoryEntry *stored = m_history->find(id);
    if (!stored) {
        settle(id);
        return;
    }
    HistoryEntry entry = *stored;

    if (result.ok) {
        job->linkDone = true;
        entry.linkId = result.id;
        if (!result.shortUrl.isEmpty())
            entry.shortUrl = result.shortUrl;
        m_history->update(entry);
        settle(id);
        return;
    }
    if (job->deleteRequested) {
        // The link was not created, so there is nothing of it to delete.
        settle(id);
        return;
    }
    if (result.code == QLatin1String("folder_not_found") && !job->folderDropped) {
        qCWarning(lcUpload).noquote() << "Links group" << m_linksConfig.folderId
                                      << "not found; creating the link without it";
        job->folderDropped = true;
        createLink(id);
        return;
    }
    if (result.httpStatus == 422 && job->slugAttempts <= 1) {
        // The slug is taken: try one more random slug, then let the service choose.
        job->slugAttempts += 1;
        job->slug = job->slugAttempts == 1 ? LinksClient::randomSlug() : QString();
        entry.shortUrl = shortUrlFor(m_linksConfig.domain, job->slug);
        m_history->update(entry);
        createLink(id);
        return;
    }
    if (result.retryable) {
        job->error = result.message;
        settle(id);
        return;
    }
    qCWarning(lcUpload).noquote() << "No short link for" << id << ":" << result.message;
    job->wantLink = false;
    job->linkError = result.message;
    entry.shortUrl.clear();
    m_history->update(entry);
    settle(id);
}

void UploadManager::settle(const QString &id)
{
    Job *job = findJob(id, 0);
    if (!job || job->pending > 0)
        return;
    checkActivity();
    if (job->deleteRequested) {
        // Every request of the upload has returned, so nothing can be stored after the delete.
        m_jobs.remove(id);
        removeRemote(id);
        return;
    }
    const HistoryEntry *stored = m_history->find(id);
    if (!stored) {
        m_jobs.remove(id);
        return;
    }

    if (!job->storageDone || (job->wantLink && !job->linkDone)) {
        if (job->retryable && job->attempts <= int(kRetryDelaysMs.size())) {
            const int delay = kRetryDelaysMs.at(job->attempts - 1);
            const quint64 serial = job->serial;
            job->waitingToRetry = true;
            Q_EMIT failed(id, job->error, true);
            m_retryTimer(delay, [this, id, serial] {
                if (findJob(id, serial))
                    run(id);
            });
        } else {
            markFailed(id, job->error);
        }
        return;
    }

    const Job finished = m_jobs.take(id);
    HistoryEntry entry = *stored;
    dropPendingCopy(entry);
    entry.status = HistoryEntry::Status::Uploaded;
    entry.error = finished.linkError;
    m_history->update(entry);

    const QString url = entry.shareUrl();
    if (url != finished.announcedUrl) {
        const QString reason = finished.linkError.isEmpty()
            ? tr("The short link changed.")
            : tr("No short link (%1); this is the direct link.").arg(finished.linkError);
        Q_EMIT shareUrlChanged(id, url, reason);
    }
    qCInfo(lcUpload).noquote() << "Uploaded" << entry.objectKey << "->" << url;
    Q_EMIT uploaded(id);
}

void UploadManager::markFailed(const QString &id, const QString &message)
{
    checkActivity();
    m_jobs.remove(id);
    m_waiting.removeAll(id);
    if (const HistoryEntry *stored = m_history->find(id)) {
        HistoryEntry entry = *stored;
        entry.status = HistoryEntry::Status::Failed;
        entry.error = message;
        m_history->update(entry);
    }
    Q_EMIT failed(id, message, false);
}

UploadManager::Activity UploadManager::activity() const
{
    Activity activity;
    for (const Job &job : m_jobs) {
        if (job.waitingToRetry)
            ++activity.waitingToRetry;
        else
            ++activity.uploading;
    }
    return activity;
}

// Jobs come and go in the middle of longer steps: the count is looked at once the step is over.
void UploadManager::checkActivity()
{
    if (std::exchange(m_activityCheckPending, true))
        return;
    QTimer::singleShot(0, this, [this] {
        m_activityCheckPending = false;
        const Activity now = activity();
        if (now == m_announcedActivity)
            return;
        m_announcedActivity = now;
        Q_EMIT activityChanged();
    });
}

void UploadManager::runWaiting()
{
    if (!m_storageConfig.isComplete())
        return;
    const QStringList waiting = std::exchange(m_waiting, QStringList());
    for (const QString &id : waiting)
        run(id);
}

void UploadManager::retry(const QString &id)
{
    const HistoryEntry *stored = m_history->find(id);
    if (!stored || m_jobs.contains(id))
        return;
    HistoryEntry entry = *stored;

    // Only a copy the history keeps itself is sent: the path comes from a file on disk.
    std::optional<QByteArray> data = m_history->readPendingCopy(entry);
    if (!data) {
        markFailed(id, tr("The image waiting to be uploaded is gone, so it cannot be uploaded again."));
        return;
    }
    Job &job = addJob(id);
    job.data = std::move(*data);
    job.sentBefore = true;

    if (entry.linkId == 0 && linksUsable()) {
        job.wantLink = true;
        if (!entry.shortUrl.isEmpty()) {
            const qsizetype slash = entry.shortUrl.lastIndexOf(QLatin1Char('/'));
            job.slug = slash < 0 ? QString() : entry.shortUrl.mid(slash + 1);
        } else {
            job.slug = LinksClient::randomSlug();
        }
        entry.shortUrl = shortUrlFor(m_linksConfig.domain, job.slug);
    }
    job.announcedUrl = entry.shareUrl();
    entry.status = HistoryEntry::Status::Uploading;
    entry.error.clear();
    m_history->update(entry);
    run(id);
}

void UploadManager::resumeInterrupted()
{
    QStringList interrupted;
    for (const HistoryEntry &entry : m_history->entries()) {
        if (entry.status == HistoryEntry::Status::Uploading && !m_jobs.contains(entry.id))
            interrupted << entry.id;
    }
    for (const QString &id : std::as_const(interrupted)) {
        qCInfo(lcUpload).noquote() << "Resuming the interrupted upload" << id;
        retry(id);
    }
}

void UploadManager::deleteRemote(const QString &id)
{
    const HistoryEntry *stored = m_history->find(id);
    if (!stored)
        return;
    // A refused delete leaves the upload alone: abandoning it would leave an entry that says
    // "uploading" while nothing is being sent.
    if (const QString refusal = deleteRefusal(*stored); !refusal.isEmpty()) {
        Q_EMIT deleteFailed(id, refusal);
        return;
    }
    m_waiting.removeAll(id);
    checkActivity();
    if (Job *job = findJob(id, 0); job && job->pending > 0) {
        // Requests already sent cannot be called back: a PUT still on its way would store the
        // object after the delete, and a link being created has no id yet. Delete once they
        // have all returned.
        qCInfo(lcUpload).noquote() << "Deleting" << id << "once its requests in flight have returned";
        job->deleteRequested = true;
        return;
    }
    m_jobs.remove(id);
    removeRemote(id);
}

void UploadManager::discard(const QString &id, RemoteCopies remote)
{
    const HistoryEntry *stored = m_history->find(id);
    if (!stored)
        return;
    const bool running = stored->status == HistoryEntry::Status::Uploading;
    const bool takeDown
        = running || (remote == RemoteCopies::TakeDown && stored->status != HistoryEntry::Status::Deleted);
    if (!takeDown) {
        m_history->remove(id);
        return;
    }
    // An upload that has never sent anything has nothing to take back.
    if (const Job *job = findJob(id, 0); job && job->attempts == 0 && !job->sentBefore) {
        m_jobs.remove(id);
        m_waiting.removeAll(id);
        m_history->remove(id);
        checkActivity();
        return;
    }
    if (const QString refusal = deleteRefusal(*stored); !refusal.isEmpty()) {
        Q_EMIT deleteFailed(id, refusal);
        return;
    }
    m_discarding.insert(id);
    deleteRemote(id);
}

QString UploadManager::deleteRefusal(const HistoryEntry &entry) const
{
    const bool withLink = entry.linkId != 0;
    if (!entry.objectKey.isEmpty()) {
        if (!m_storageConfig.isComplete())
            return tr("Set up Cellarium in Settings to delete uploads.");
        if (!m_storageConfig.canDelete) {
            return tr("This Cellarium access key may only upload, so Ivoreld can't delete the image. "
                      "Delete it in the Tarvona dashboard, or use a key with delete permission.");
        }
    }
    if (withLink && m_linksConfig.apiKey.isEmpty())
        return tr("Add your Links API key in Settings to delete the short link.");
    return QString();
}

void UploadManager::removeRemote(const QString &id)
{
    const HistoryEntry *stored = m_history->find(id);
    if (!stored)
        return;
    const HistoryEntry entry = *stored;
    if (const QString refusal = deleteRefusal(entry); !refusal.isEmpty()) {
        if (m_discarding.remove(id))
            keepAfterFailedDiscard(id, refusal);
        Q_EMIT deleteFailed(id, refusal);
        return;
    }

    struct State {
        int outstanding = 0;
        QStringList errors;
    };
    const auto state = std::make_shared<State>();
    const auto finish = [this, id, state](bool ok, const QString &message) {
        if (!ok)
            state->errors << message;
        if (--state->outstanding > 0)
            return;
        const bool discarding = m_discarding.remove(id);
        if (!state->errors.isEmpty()) {
            const QString error = state->errors.join(QLatin1Char('\n'));
            if (discarding)
                keepAfterFailedDiscard(id, error);
            Q_EMIT deleteFailed(id, error);
            return;
        }
        if (discarding) {
            m_history->remove(id);
            Q_EMIT deleted(id);
            return;
        }
        if (const HistoryEntry *current = m_history->find(id)) {
            HistoryEntry updated = *current;
            updated.status = HistoryEntry::Status::Deleted;
            updated.error.clear();
            dropPendingCopy(updated);
            m_history->update(updated);
        }
        Q_EMIT deleted(id);
    };

    const bool withObject = !entry.objectKey.isEmpty();
    const bool withLink = entry.linkId != 0;
    state->outstanding = (withObject ? 1 : 0) + (withLink ? 1 : 0);
    if (state->outstanding == 0) {
        state->outstanding = 1;
        finish(true, QString());
        return;
    }
    if (withObject) {
        m_storage->remove(storageFor(entry), entry.objectKey,
            [finish](const StorageResult &result) { finish(result.ok || result.httpStatus == 404, result.message); });
    }
    if (withLink) {
        m_links->remove(
            m_linksConfig, entry.linkId, [finish](const LinkResult &result) { finish(result.ok, result.message); });
    }
}

void UploadManager::keepAfterFailedDiscard(const QString &id, const QString &error)
{
    // The upload stays listed, so that its remote copies can still be deleted later. One that was
    // stopped is failed now; one that had ended keeps what it was (an uploaded link still works).
    if (const HistoryEntry *stored = m_history->find(id); stored && stored->status == HistoryEntry::Status::Uploading)
        markFailed(id, error);
}

void UploadManager::dropPendingCopy(HistoryEntry &entry)
{
    if (entry.pendingPath.isEmpty())
        return;
    m_history->removePendingCopy(entry);
    entry.pendingPath.clear();
}

} // namespace ivoreld
