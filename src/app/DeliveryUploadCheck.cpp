// The check before an upload: the capture's text is read off the event loop, looked through for
// secrets and personal data, and what was found is covered, asked about or let through, as the
// settings say, before any pixel of the capture is written or sent.
#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include "app/DeliveryController.h"
#include "base/Logging.h"
#include "base/Sentence.h"
#include "redact/Finding.h"
#include "redact/Redaction.h"
#include "redact/SensitiveText.h"
#include "text/TextRecognizer.h"
#include "upload/HistoryEntry.h"
#include "upload/UploadHistory.h"
#include "upload/UploadManager.h"

namespace ivoreld
{

void DeliveryController::checkBeforeUpload(HeldUpload held)
{
    held.held.start();
    m_heldUploads.append(held);
    if (m_heldUploads.size() == 1)
        readNextHeldUpload();
}

void DeliveryController::readNextHeldUpload()
{
    if (m_heldUploads.isEmpty())
        return;
    if (!m_uploadReader)
        m_uploadReader = new TextRecognizer(m_host.textEngine(), this);
    const HeldUpload &held = m_heldUploads.first();
    const QString id = held.uploadId;
    qCInfo(lcApp).noquote() << "Checking" << id << "for secrets and personal data before it is uploaded";
    m_uploadReading.start();
    const bool started = m_uploadReader->start(held.image, held.image.devicePixelRatio(), m_settings.textLanguages,
        [this, id](const TextOutcome &outcome) { heldUploadRead(id, outcome); });
    if (!started) {
        TextOutcome busy;
        busy.error = tr("The text recognizer is busy.");
        heldUploadRead(id, busy);
    }
}

void DeliveryController::heldUploadRead(const QString &uploadId, const TextOutcome &outcome)
{
    if (m_heldUploads.isEmpty() || m_heldUploads.first().uploadId != uploadId)
        return;
    const HeldUpload held = m_heldUploads.takeFirst();
    qCInfo(lcApp).noquote() << "Read" << uploadId << "for the check in" << m_uploadReading.elapsed() << "ms";
    // The next upload is read while this one's question is open.
    QTimer::singleShot(0, this, [this] { readNextHeldUpload(); });
    decideHeldUpload(held, outcome);
}

void DeliveryController::decideHeldUpload(const HeldUpload &held, const TextOutcome &outcome)
{
    const QString failure = outcome.wordsError();
    if (!failure.isEmpty() || outcome.cancelled) {
        const QString reason = outcome.cancelled ? tr("The text recognition was cancelled.") : failure;
        qCWarning(lcApp).noquote() << "The check of" << held.uploadId << "cannot run:" << reason;
        if (m_settings.checkSensitive == SensitiveCheck::Redact) {
            // Covering is what the user asked for: an image nobody could check is not published.
            m_host.notifyError(tr("The screenshot was not uploaded: Ivoreld cannot check it for secrets and personal "
                                  "data. %1")
                                   .arg(endSentence(reason)));
            dropUpload(held);
            return;
        }
        m_host.askBeforeUpload(tr("Ivoreld cannot check this screenshot for secrets and personal data. %1 Upload it "
                                  "unchecked?")
                                   .arg(endSentence(reason)),
            false, [this, held](UploadAnswer answer) {
                if (answer == UploadAnswer::AsItIs)
                    releaseUpload(held, held.image);
                else
                    dropUpload(held);
            });
        return;
    }

    // What is only possibly a secret (a digest shown on purpose, a bare number) does not hold up an upload.
    const QList<Finding> findings = findingsAtLeast(findSensitive(outcome.paragraphs), Confidence::Likely);
    if (findings.isEmpty()) {
        releaseUpload(held, held.image);
        return;
    }
    const QString found = describeFindings(findings);
    qCInfo(lcApp).noquote() << held.uploadId << "shows" << found;
    if (m_settings.checkSensitive == SensitiveCheck::Redact) {
        releaseUpload(held, coveredImage(held.image, findings));
        m_host.notify(tr("Hidden before uploading"), tr("Covered %1.").arg(found), nullptr);
        return;
    }
    m_host.askBeforeUpload(
        tr("This screenshot shows what looks like %1.").arg(found), true, [this, held, findings](UploadAnswer answer) {
            switch (answer) {
            case UploadAnswer::Redact:
                releaseUpload(held, coveredImage(held.image, findings));
                break;
            case UploadAnswer::AsItIs:
                releaseUpload(held, held.image);
                break;
            case UploadAnswer::Cancel:
                dropUpload(held);
                break;
            }
        });
}

void DeliveryController::releaseUpload(const HeldUpload &held, const QImage &image)
{
    qCInfo(lcApp).noquote() << "Upload" << held.uploadId << "released" << held.held.elapsed() << "ms after it was held";
    m_uploads->provide(held.uploadId, image, held.format, held.quality, held.encoding);
    // A save of the same capture writes what is uploaded.
    finishDelivery(image, held.action, held.format, held.copied, held.save, held.uploadId, QString(), held.encoding);
}

void DeliveryController::dropUpload(const HeldUpload &held)
{
    const QString id = held.uploadId;
    m_captureUploads.remove(id);
    // The link goes from the clipboard unless something else has been put there since.
    if (const HistoryEntry *entry = m_history->find(id)) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (clipboard->text() == entry->shareUrl())
            clipboard->clear();
    }
    m_uploads->discard(id, UploadManager::RemoteCopies::TakeDown);
    qCInfo(lcApp).noquote() << "Upload" << id << "cancelled before it was sent";
    // What else the capture was for (a save) still happens.
    finishDelivery(held.image, held.action, held.format, held.copied, held.save, QString(), QString(), nullptr);
}

} // namespace ivoreld
