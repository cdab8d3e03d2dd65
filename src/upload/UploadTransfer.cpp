/*
 * Sends one upload's object and short link side by side and tells the host once both have
 * answered. m_pending counts the requests still out, and reaching zero calls returned. What
 * succeeded is remembered between sends, so another send repeats only the missing part. The object
 * must be held by a shared_ptr, because the request callbacks rely on weak_from_this.
 */
#include "upload/UploadTransfer.h"

#include "base/Logging.h"
#include "upload/HistoryEntry.h"
#include "upload/LinkResult.h"
#include "upload/LinksClient.h"
#include "upload/LinksConfig.h"
#include "upload/StorageClient.h"
#include "upload/StorageConfig.h"
#include "upload/StorageResult.h"

namespace ivoreld
{

UploadTransfer::UploadTransfer(
    const QString &id, StorageClient *storage, LinksClient *links, const LinksConfig &linksConfig, Host host)
    : m_id(id)
    , m_storage(storage)
    , m_links(links)
    , m_linksConfig(linksConfig)
    , m_host(std::move(host))
{
}

void UploadTransfer::setBody(QByteArray data, QByteArray payloadHash)
{
    m_data = std::move(data);
    m_payloadHash = std::move(payloadHash);
}

void UploadTransfer::requestLink(const QString &slug)
{
    m_wantLink = true;
    m_slug = slug;
}

void UploadTransfer::send(const StorageConfig &storage, const HistoryEntry &entry)
{
    m_error.clear();
    // Starts true for each send; a storage failure can only turn it off.
    m_retryable = true;
    if (!m_storageDone) {
        m_pending += 1;
        m_storage->put(
            storage, entry.objectKey, m_data, entry.contentType,
            [self = weak_from_this()](const StorageResult &result) {
                // The callback does not keep the transfer alive, so an answer that comes after it
                // is gone is ignored.
                if (const auto transfer = self.lock())
                    transfer->onStored(result);
            },
            m_payloadHash);
    }
    // The link points at the object's public address, which is fixed before the object exists.
    if (m_wantLink && !m_linkDone)
        createLink();
    // Nothing went out, so no answer will come to report the end.
    if (m_pending == 0)
        m_host.returned();
}

void UploadTransfer::createLink()
{
    const HistoryEntry *entry = m_host.entry();
    if (!entry)
        return;
    m_pending += 1;
    LinksConfig config = m_linksConfig;
    if (m_folderDropped)
        config.folderId = 0;
    m_links->create(
        config, entry->publicUrl, m_slug, entry->fileName(), [self = weak_from_this()](const LinkResult &result) {
            if (const auto transfer = self.lock())
                transfer->onLinkCreated(result);
        });
}

void UploadTransfer::onStored(const StorageResult &result)
{
    m_pending -= 1;
    if (result.ok) {
        m_storageDone = true;
    } else if (!m_stopped) {
        qCWarning(lcUpload).noquote() << "Upload of" << m_id << "failed:" << result.message;
        m_error = result.message;
        m_retryable = m_retryable && result.retryable;
    }
    returnedOne();
}

void UploadTransfer::onLinkCreated(const LinkResult &result)
{
    m_pending -= 1;
    // Checked before the repeats below, because createLink returns silently without an entry and
    // the host would never be told.
    if (!m_host.entry()) {
        returnedOne();
        return;
    }
    if (result.ok) {
        m_linkDone = true;
        // Reported even after a stop, so that the link's id is on record for the delete.
        m_host.linkCreated(result);
        returnedOne();
        return;
    }
    if (m_stopped) {
        // The link was not created, so there is nothing of it to delete.
        returnedOne();
        return;
    }
    if (result.code == QLatin1String("folder_not_found") && !m_folderDropped) {
        qCWarning(lcUpload).noquote() << "Links group" << m_linksConfig.folderId
                                      << "not found; creating the link without it";
        m_folderDropped = true;
        createLink();
        return;
    }
    // Counting from 0, the first 422 tries a random slug, the second an empty one, and a third
    // falls through to the checks below.
    if (result.httpStatus == 422 && m_slugAttempts <= 1) {
        // The slug is taken: try one more random slug, then let the service choose.
        m_slugAttempts += 1;
        m_slug = m_slugAttempts == 1 ? LinksClient::randomSlug() : QString();
        m_host.shortUrlChanged(m_linksConfig.shortUrl(m_slug));
        createLink();
        return;
    }
    if (result.retryable) {
        // m_wantLink stays set, so the next send asks for the link again.
        m_error = result.message;
        returnedOne();
        return;
    }
    qCWarning(lcUpload).noquote() << "No short link for" << m_id << ":" << result.message;
    // A lasting refusal gives up the link and not the upload; the cleared short URL makes settle
    // announce the direct link.
    m_wantLink = false;
    m_linkError = result.message;
    m_host.shortUrlChanged(QString());
    returnedOne();
}

void UploadTransfer::returnedOne()
{
    if (m_pending == 0)
        m_host.returned();
}

} // namespace ivoreld
