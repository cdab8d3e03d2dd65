/*
 * Takes uploads from a reserved link to a settled history entry. reserveObject records the entry
 * and adds a Job. The bytes then come from onPrepared, or on a retry from the pending copy, and
 * run hands them to the job's UploadTransfer, whose returned callback leads to settle, which
 * finishes the upload, schedules another try or starts a delete. The history holds the lasting
 * record and m_jobs only live work, so asynchronous steps carry an id and look both up again.
 * Entries are copied, changed and written back with update.
 */
#include "upload/UploadManager.h"

#include <QDateTime>
#include <QFile>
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
#include "upload/PreparedUpload.h"
#include "upload/RandomId.h"
#include "upload/StorageClient.h"
#include "upload/UploadHistory.h"

namespace ivoreld
{

namespace
{

// The ranges are ASCII only, where QChar::isLetterOrNumber would also accept accented and
// non-Latin letters. The slash passes so that a template can make folders.
bool isKeyCharacter(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('.')
        || c == QLatin1Char('_') || c == QLatin1Char('/');
}

} // namespace

// Members are initialised in the order the class declares them, so m_storage and m_links must stay
// declared before m_deletion, which is built from them. Both clients are children of the manager
// and go with it. The default timer uses the manager as its context, so a retry still pending is
// dropped with it.
UploadManager::UploadManager(UploadHistory *history, QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_history(history)
    , m_storage(new StorageClient(network, this))
    , m_links(new LinksClient(network, this))
    , m_deletion(m_storage, m_links)
    , m_retryTimer([this](int delayMs, std::function<void()> fire) { QTimer::singleShot(delayMs, this, fire); })
{
}

UploadManager::~UploadManager() = default;

QString UploadManager::randomId()
{
    return randomIdText(kIdLength);
}

// The template supplies only the folder; the last segment is the id and extension. If it expands
// to "shots/../my pics", the space becomes a dash and the ".." is dropped, so id "abc" with "png"
// gives "shots/my-pics/abc.png". An empty folder gives just "abc.png".
QString UploadManager::objectKey(
    const QString &keyTemplate, const QString &id, const QString &extension, const QDateTime &dateTime)
{
    QString folder = expandFileNameTemplate(keyTemplate, dateTime, true);
    for (QChar &c : folder) {
        if (!isKeyCharacter(c))
            c = QLatin1Char('-');
    }
    QStringList parts;
    // Empty, "." and ".." segments are left out because URL handling may collapse them, and the
    // public address would then no longer match the stored key.
    for (const QString &part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part != QLatin1String(".") && part != QLatin1String(".."))
            parts << part;
    }
    parts << id + QLatin1Char('.') + extension;
    return parts.join(QLatin1Char('/'));
}

void UploadManager::configure(const AppSettings &settings, const QString &storageSecret, const QString &linksApiKey)
{
    // Storage is set last because doing so starts the waiting uploads at once, and by then the
    // manager holds both new configurations.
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

// Only endpoint, region and bucket come from the entry, each on its own; an empty one falls back
// to the present setting. The credentials are the current ones, so a replaced access key also
// serves older uploads. removeRemote uses this too, which sends a delete to where the object was
// put.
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

// A serial of 0 matches whatever job the id has, which works because real serials start at 1. The
// pointer leads into m_jobs and must not be used after a job is added or removed.
UploadManager::Job *UploadManager::findJob(const QString &id, quint64 serial)
{
    const auto it = m_jobs.find(id);
    return it != m_jobs.end() && (serial == 0 || it->serial == serial) ? &*it : nullptr;
}

// The job and its transfer's callbacks share one serial, so an answer can be matched to the job
// that asked. The returned reference is good only until m_jobs next changes.
UploadManager::Job &UploadManager::addJob(const QString &id)
{
    checkActivity();
    Job job;
    job.serial = m_nextSerial++;
    job.transfer
        = std::make_shared<UploadTransfer>(id, m_storage, m_links, m_linksConfig, transferHost(id, job.serial));
    return *m_jobs.insert(id, job);
}

// The callbacks capture the id and not a pointer to the entry or job, since either may be gone
// when a request returns.
UploadTransfer::Host UploadManager::transferHost(const QString &id, quint64 serial)
{
    UploadTransfer::Host host;
    host.entry = [this, id] { return m_history->find(id); };
    host.linkCreated = [this, id](const LinkResult &result) {
        if (const HistoryEntry *stored = m_history->find(id)) {
            HistoryEntry entry = *stored;
            entry.linkId = result.id;
            // An answer without a short URL leaves the one announced earlier in place.
            if (!result.shortUrl.isEmpty())
                entry.shortUrl = result.shortUrl;
            m_history->update(entry);
        }
    };
    host.shortUrlChanged = [this, id](const QString &shortUrl) {
        if (const HistoryEntry *stored = m_history->find(id)) {
            HistoryEntry entry = *stored;
            entry.shortUrl = shortUrl;
            m_history->update(entry);
        }
    };
    host.returned = [this, id, serial] {
        // A late return from an earlier job for the same id must not settle the job that replaced
        // it.
        if (findJob(id, serial))
            settle(id);
    };
    return host;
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

// Everything the link needs is fixed here, before there are any bytes: the key, the public address
// and the slug. The entry also keeps the endpoint, region and bucket in use now, so later settings
// do not redirect a retry or a delete.
std::pair<QString, QString> UploadManager::reserveObject(QSize size, const QString &extension,
    const QString &contentType, const QString &keyTemplate, const QString &localPath)
{
    const QString id = randomId();
    // One reading of the clock serves both the entry and its key, so a date in the key agrees with
    // the created time even around midnight.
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
        // The slug is chosen here and not by the service, so that the short URL can be handed out
        // before any request. If it turns out to be taken, the transfer picks another and settle
        // reports the change.
        const QString slug = LinksClient::randomSlug();
        job.transfer->requestLink(slug);
        entry.shortUrl = m_linksConfig.shortUrl(slug);
    }
    // Kept so that settle can tell whether the link handed out is still the one that works.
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
    const QString thumbnailPath = m_history->thumbnailPath(id);
    const QString pendingDirectory = m_history->pendingDirectory();
    // The work captures values and no manager pointer, because it runs off the event loop, where
    // the history and the jobs must not be touched.
    prepare(id, job->serial, [id, image, format, quality, thumbnailPath, pendingDirectory, share = std::move(share)] {
        return PreparedUpload::fromImage(id, image, format, quality, thumbnailPath, pendingDirectory, share);
    });
}

std::pair<QString, QString> UploadManager::startFile(const QString &path, const QString &extension,
    const QString &contentType, QSize size, const QImage &thumbnail, const QString &keyTemplate,
    const QString &localPath, bool removeFile)
{
    const auto reserved = reserveObject(size, extension, contentType, keyTemplate, localPath);
    const QString id = reserved.first;
    const QString thumbnailPath = m_history->thumbnailPath(id);
    const QString pendingDirectory = m_history->pendingDirectory();
    // reserveObject has just added this job; its serial goes along so that the result reaches no
    // other.
    prepare(id, findJob(id, 0)->serial, [id, path, extension, thumbnail, thumbnailPath, pendingDirectory, removeFile] {
        return PreparedUpload::fromFile(id, path, extension, thumbnail, thumbnailPath, pendingDirectory, removeFile);
    });
    return reserved;
}

void UploadManager::prepare(const QString &id, quint64 serial, std::function<PreparedUpload()> work)
{
    runImageWork(this, std::move(work), [this, id, serial](const PreparedUpload &prepared) {
        onPrepared(id, serial, prepared);
        // The image's copies are gone once this returns.
        QTimer::singleShot(0, this, [] { releaseFreedMemory(); });
    });
}

// Back on the manager's side with the encoded bytes. The job is looked up by serial, so a result
// for a deleted or replaced job is discarded along with its pending file.
void UploadManager::onPrepared(const QString &id, quint64 serial, const PreparedUpload &prepared)
{
    const HistoryEntry *stored = m_history->find(id);
    Job *job = findJob(id, serial);
    if (!stored || !job) {
        // The upload was deleted or forgotten while its files were being written: they go too.
        if (!prepared.pendingPath.isEmpty())
            QFile::remove(prepared.pendingPath);
        // The thumbnail goes only when the entry is gone; if just the job ended, the listed entry
        // still uses it.
        if (!stored)
            QFile::remove(m_history->thumbnailPath(id));
        return;
    }
    // Empty data is how preparation reports failure, with the reason in error.
    if (prepared.data.isEmpty()) {
        markFailed(id, prepared.error);
        return;
    }

    HistoryEntry entry = *stored;
    // Without a pending copy this upload still goes ahead from memory; only retry, which reads
    // that copy, depends on it.
    if (!prepared.pendingPath.isEmpty())
        entry.pendingPath = prepared.pendingPath;
    else
        qCWarning(lcUpload).noquote() << "Could not keep a copy for retrying:" << prepared.pendingError;
    entry.bytes = prepared.data.size();
    // Must come before run, which reads the entry from the history again.
    m_history->update(entry);

    job->transfer->setBody(prepared.data, prepared.payloadHash);
    run(id);
}

// Makes one attempt, or parks the upload in m_waiting while the storage settings are incomplete.
// It is reached from onPrepared, retry, runWaiting and the retry timer, so it checks for itself
// that job and entry still exist.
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
        // A first attempt keeps waiting, since the secret may still arrive. A job that has already
        // sent something fails here instead, and markFailed takes it out of m_waiting again.
        if (isConfigured() && m_storageConfig.secretAccessKey.isEmpty() && job->attempts > 0)
            markFailed(id, tr("The Cellarium secret access key is missing. Add it in Settings."));
        return;
    }

    // Counted only when something is really sent, so time spent waiting for settings uses up none
    // of the retries.
    job->attempts += 1;
    // A copy, because send can lead straight into settle, which updates the history while send is
    // still using the entry.
    const HistoryEntry entry = *stored;
    // With nothing left to send the job may end inside send: the transfer lives until it returns.
    const std::shared_ptr<UploadTransfer> transfer = job->transfer;
    transfer->send(storageFor(entry), entry);
}

// Decides what follows once the transfer has no request in flight. A requested delete comes first,
// ahead of retrying or finishing, so that a deleted upload is never sent again.
void UploadManager::settle(const QString &id)
{
    Job *job = findJob(id, 0);
    if (!job || job->transfer->inFlight())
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

    if (!job->transfer->complete()) {
        // The first failure has attempts 1 and waits kRetryDelaysMs[0], 2000 ms; the third waits
        // 30000 ms. After the fourth, 4 exceeds the array's size of 3 and the upload fails for
        // good.
        if (job->transfer->retryable() && job->attempts <= int(kRetryDelaysMs.size())) {
            const int delay = kRetryDelaysMs.at(job->attempts - 1);
            const quint64 serial = job->serial;
            job->waitingToRetry = true;
            Q_EMIT failed(id, job->transfer->error(), true);
            m_retryTimer(delay, [this, id, serial] {
                // The timer is not cancelled when a job ends, so it checks that its own job is
                // still there.
                if (findJob(id, serial))
                    run(id);
            });
        } else {
            markFailed(id, job->transfer->error());
        }
        return;
    }

    // Taken out before the history and the listeners hear of it, so to them the upload is over.
    // The local copy keeps the transfer and the announced link for the steps below.
    const Job finished = m_jobs.take(id);
    const QString linkError = finished.transfer->linkError();
    HistoryEntry entry = *stored;
    // Clears the path in the local entry, so it has to come before update.
    dropPendingCopy(entry);
    entry.status = HistoryEntry::Status::Uploaded;
    // A missing short link does not undo the upload: the entry is Uploaded and carries the link
    // error as a note.
    entry.error = linkError;
    m_history->update(entry);

    const QString url = entry.shareUrl();
    if (url != finished.announcedUrl) {
        const QString reason = linkError.isEmpty() ? tr("The short link changed.")
                                                   : tr("No short link (%1); this is the direct link.").arg(linkError);
        Q_EMIT shareUrlChanged(id, url, reason);
    }
    qCInfo(lcUpload).noquote() << "Uploaded" << entry.objectKey << "->" << url;
    Q_EMIT uploaded(id);
}

// Ends the job but leaves the pending copy alone, so that retry can still use it. It also serves
// callers that have no job, for which the removals do nothing.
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
    // exchange sets the flag and returns its old value, so many calls in one turn queue a single
    // check.
    if (std::exchange(m_activityCheckPending, true))
        return;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the signal, so that a change made by a listener queues a check of its
        // own.
        m_activityCheckPending = false;
        const Activity now = activity();
        // A job that came and went within the turn leaves the counts equal, and nothing is
        // announced.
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
    // The list is emptied first because run may put an id back while the loop is going.
    const QStringList waiting = std::exchange(m_waiting, QStringList());
    for (const QString &id : waiting)
        run(id);
}

// Starts a fresh job from the pending copy, with attempts back at 0 and so the full set of
// automatic retries. An upload that still has a job is left alone.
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
    job.transfer->setBody(std::move(*data), QByteArray());
    // With attempts at 0 again, discard would otherwise take the job for one that never sent
    // anything and skip the remote delete.
    job.sentBefore = true;

    // A linkId other than 0 means the link already exists and is not requested again. Otherwise
    // the slug already handed out is reused: in "host/ab12" the last slash is at 4, so mid(5)
    // gives "ab12".
    if (entry.linkId == 0 && linksUsable()) {
        QString slug;
        if (!entry.shortUrl.isEmpty()) {
            const qsizetype slash = entry.shortUrl.lastIndexOf(QLatin1Char('/'));
            slug = slash < 0 ? QString() : entry.shortUrl.mid(slash + 1);
        } else {
            slug = LinksClient::randomSlug();
        }
        job.transfer->requestLink(slug);
        entry.shortUrl = m_linksConfig.shortUrl(slug);
    }
    job.announcedUrl = entry.shareUrl();
    entry.status = HistoryEntry::Status::Uploading;
    entry.error.clear();
    // Written before run, which works from the stored entry and not from this copy.
    m_history->update(entry);
    run(id);
}

void UploadManager::resumeInterrupted()
{
    // An entry marked Uploading without a job was left by an earlier run. The ids are collected
    // first because retry updates the history, which must not happen while its entries are being
    // walked.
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
    // Otherwise the next complete storage configuration would run the upload again.
    m_waiting.removeAll(id);
    checkActivity();
    if (Job *job = findJob(id, 0); job && job->transfer->inFlight()) {
        // Requests already sent cannot be called back: a PUT still on its way would store the
        // object after the delete, and a link being created has no id yet. Delete once they
        // have all returned.
        qCInfo(lcUpload).noquote() << "Deleting" << id << "once its requests in flight have returned";
        job->deleteRequested = true;
        job->transfer->stop();
        return;
    }
    // Covers an ended upload and one between retries; with the job gone, a retry timer still
    // pending finds nothing to run.
    m_jobs.remove(id);
    removeRemote(id);
}

void UploadManager::discard(const QString &id, RemoteCopies remote)
{
    const HistoryEntry *stored = m_history->find(id);
    if (!stored)
        return;
    const bool running = stored->status == HistoryEntry::Status::Uploading;
    // A running upload is taken down whichever option is given. An ended one is taken down only
    // with TakeDown, and one already Deleted just leaves the list.
    const bool takeDown
        = running || (remote == RemoteCopies::TakeDown && stored->status != HistoryEntry::Status::Deleted);
    if (!takeDown) {
        m_history->remove(id);
        return;
    }
    // An upload that has never sent anything has nothing to take back.
    if (const Job *job = findJob(id, 0); job && job->attempts == 0 && !job->sentBefore) {
        // If its image is still being prepared, onPrepared later finds no entry and removes the
        // files.
        m_jobs.remove(id);
        m_waiting.removeAll(id);
        m_history->remove(id);
        checkActivity();
        return;
    }
    // Checked before the id is marked, because deleteRemote returns on a refusal without clearing
    // m_discarding. The mark itself must be set before deleteRemote, since the removal steps read
    // it.
    if (const QString refusal = deleteRefusal(*stored); !refusal.isEmpty()) {
        Q_EMIT deleteFailed(id, refusal);
        return;
    }
    m_discarding.insert(id);
    deleteRemote(id);
}

QString UploadManager::deleteRefusal(const HistoryEntry &entry) const
{
    return RemoteDeletion::refusal(entry, m_storageConfig, m_linksConfig);
}

void UploadManager::removeRemote(const QString &id)
{
    const HistoryEntry *stored = m_history->find(id);
    if (!stored)
        return;
    const HistoryEntry entry = *stored;
    // Checked again because the settings may have changed while the requests in flight were
    // returning.
    if (const QString refusal = deleteRefusal(entry); !refusal.isEmpty()) {
        if (m_discarding.remove(id))
            keepAfterFailedDiscard(id, refusal);
        Q_EMIT deleteFailed(id, refusal);
        return;
    }
    m_deletion.run(entry, storageFor(entry), m_linksConfig,
        [this, id](const QStringList &errors) { onRemoteRemoved(id, errors); });
}

// Taking the id out of m_discarding both clears the mark and tells a discard from a plain delete.
// A discard removes the entry; a plain delete keeps it listed as Deleted.
void UploadManager::onRemoteRemoved(const QString &id, const QStringList &errors)
{
    const bool discarding = m_discarding.remove(id);
    if (!errors.isEmpty()) {
        const QString error = errors.join(QLatin1Char('\n'));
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
}

void UploadManager::keepAfterFailedDiscard(const QString &id, const QString &error)
{
    // The upload stays listed, so that its remote copies can still be deleted later. One that was
    // stopped is failed now; one that had ended keeps what it was (an uploaded link still works).
    if (const HistoryEntry *stored = m_history->find(id); stored && stored->status == HistoryEntry::Status::Uploading)
        markFailed(id, error);
}

// Changes only the entry passed in; the caller has to write it back with update.
void UploadManager::dropPendingCopy(HistoryEntry &entry)
{
    if (entry.pendingPath.isEmpty())
        return;
    m_history->removePendingCopy(entry);
    entry.pendingPath.clear();
}

} // namespace ivoreld
