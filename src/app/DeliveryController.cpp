// Delivery: where a finished image goes, and what the user is told about it.
#include "app/DeliveryController.h"

#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QThreadPool>
#include <QTimer>

#include "app/MainWindow.h"
#include "app/TrayIcon.h"
#include "base/Logging.h"
#include "base/Sentence.h"
#include "editor/EditorWindow.h"
#include "editor/ImageFile.h"
#include "export/ClipboardImage.h"
#include "export/FileNames.h"
#include "export/ImageEncoding.h"
#include "export/ImageSaving.h"
#include "export/ImageWork.h"
#include "settings/AppSettings.h"
#include "upload/HistoryEntry.h"
#include "upload/UploadHistory.h"
#include "upload/UploadManager.h"

namespace ivoreld
{

DeliveryController::Targets DeliveryController::targetsFor(OutputAction action) const
{
    Targets targets;
    switch (action) {
    case OutputAction::Copy:
        targets.copy = true;
        break;
    case OutputAction::Save:
    case OutputAction::SaveAs:
        targets.save = true;
        break;
    case OutputAction::Upload:
        targets.upload = true;
        break;
    case OutputAction::Edit:
    case OutputAction::Text:
    case OutputAction::Pin:
        break;
    case OutputAction::Default:
        targets.save = m_settings.saveToDisk;
        targets.upload = m_settings.uploadAfterCapture;
        targets.copy = !targets.upload && m_settings.copyImageToClipboard;
        break;
    }
    return targets;
}

DeliveryController::DeliveryController(
    const AppSettings &settings, UploadManager *uploads, UploadHistory *history, Host host, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_uploads(uploads)
    , m_history(history)
    , m_host(std::move(host))
{
    connect(m_uploads, &UploadManager::uploaded, this, &DeliveryController::onUploaded);
    connect(m_uploads, &UploadManager::failed, this, &DeliveryController::onUploadFailed);
    connect(m_uploads, &UploadManager::shareUrlChanged, this, &DeliveryController::onShareUrlChanged);
}

void DeliveryController::trackUpload(const QString &id, bool recording)
{
    m_captureUploads.insert(id);
    if (recording)
        m_recordingUploads.insert(id);
}

DeliveryController::Targets DeliveryController::reachableTargets(OutputAction action, QString *whyNotUploaded) const
{
    Targets targets = targetsFor(action);
    whyNotUploaded->clear();
    if (targets.upload) {
        *whyNotUploaded = m_host.uploadProblem();
        if (!whyNotUploaded->isEmpty()) {
            targets.upload = false;
            targets.copy = true;
        }
    }
    return targets;
}

void DeliveryController::deliver(const QImage &image, OutputAction action, ImageFormat format)
{
    if (image.isNull()) {
        m_host.notifyError(tr("The capture was empty."));
        return;
    }
    if (action == OutputAction::Text) {
        deliverText(image);
        return;
    }
    if (action == OutputAction::Pin) {
        m_host.pin(image);
        return;
    }

    QString problem;
    const auto [copy, save, upload] = reachableTargets(action, &problem);
    if (!problem.isEmpty())
        problem += QLatin1Char(' ') + tr("The image was copied to the clipboard instead.");

    if (copy)
        QGuiApplication::clipboard()->setMimeData(new ClipboardImage(image));

    QString uploadId;
    // A capture that is uploaded and saved is encoded once, by the upload, whose job runs first.
    std::shared_ptr<SharedEncoding> encoding;
    if (upload && save)
        encoding = std::make_shared<SharedEncoding>(SharedEncoding { format, m_settings.jpegQuality, QByteArray() });
    if (upload) {
        // An image to check is not handed to the upload yet: the check may cover parts of it.
        const bool check = m_settings.checkSensitive != SensitiveCheck::Off;
        const auto [id, link] = check
            ? m_uploads->reserve(image.size(), format, m_settings.storagePathTemplate, QString())
            : m_uploads->start(
                image, format, m_settings.jpegQuality, m_settings.storagePathTemplate, QString(), encoding);
        // The link works as soon as the upload lands: it can be pasted right away.
        QGuiApplication::clipboard()->setText(link);
        uploadId = id;
        m_captureUploads.insert(id);
        if (check) {
            checkBeforeUpload({ image, action, format, m_settings.jpegQuality, copy, save, id, encoding });
            return;
        }
    }

    // Saving and telling the user wait for the next turn, so that the capture's own signal has
    // returned and the clipboard already holds the image or the link.
    QTimer::singleShot(0, this, [this, image, action, format, copy, save, uploadId, problem, encoding] {
        finishDelivery(image, action, format, copy, save, uploadId, problem, encoding);
    });
}

void DeliveryController::finishDelivery(const QImage &image, OutputAction action, ImageFormat saveFormat, bool copied,
    bool save, const QString &uploadId, const QString &problem, const std::shared_ptr<SharedEncoding> &encoding)
{
    const QSize size = image.size();
    if (action == OutputAction::SaveAs) {
        const QString baseName
            = expandFileNameTemplate(m_settings.fileNameTemplate, QDateTime::currentDateTime(), false);
        const QString proposed
            = uniqueFilePath(m_settings.saveDirectory, baseName, imageFormatName(m_settings.imageFormat));
        const QStringList filters { imageFileFilter(ImageFormat::Png), imageFileFilter(ImageFormat::Jpg),
            imageFileFilter(ImageFormat::Webp) };
        QString selectedFilter = imageFileFilter(m_settings.imageFormat);
        const QString path = QFileDialog::getSaveFileName(
            nullptr, tr("Save Screenshot"), proposed, filters.join(QStringLiteral(";;")), &selectedFilter);
        if (path.isEmpty())
            return;
        const ImageFormat format = imageFormatFromName(QFileInfo(path).suffix(), m_settings.imageFormat);
        const int quality = m_settings.jpegQuality;
        // Encoding and writing run off the event loop; the rest of delivery waits for them.
        runImageWork(
            this, [image, path, format, quality] { return saveImage(image, path, format, quality); },
            [this, size, copied, uploadId, problem](const SaveResult &result) {
                if (!result.ok()) {
                    m_host.notifyError(result.error);
                    return;
                }
                reportDelivery(size, copied, result.path, uploadId, problem);
            });
        return;
    }
    if (save) {
        AppSettings settings = m_settings;
        settings.imageFormat = saveFormat;
        const QDateTime now = QDateTime::currentDateTime();
        if (!uploadId.isEmpty())
            m_savingUploads.insert(uploadId);
        runImageWork(
            this,
            [image, settings, now, encoding] {
                QByteArray encoded;
                if (encoding && encoding->format == settings.imageFormat && encoding->quality == settings.jpegQuality)
                    encoded = std::exchange(encoding->bytes, QByteArray());
                return saveToCaptureFolder(image, settings.captureFolder(), now, encoded);
            },
            [this, size, copied, uploadId, problem](const SaveResult &result) {
                const auto saveEnded = qScopeGuard([this, uploadId] { saveOfUploadEnded(uploadId); });
                if (!result.ok()) {
                    // A failed save does not undo the copy or the upload that was also asked for. The
                    // error is told together with them, so that no later notice of this capture hides it.
                    const QString error = endSentence(result.error);
                    if (copied && uploadId.isEmpty()) {
                        qCInfo(lcApp) << "Captured" << size.width() << "x" << size.height();
                        m_host.notifyError(error + QLatin1Char(' ') + tr("Copied to the clipboard."));
                        return;
                    }
                    m_host.notifyError(error);
                    if (uploadId.isEmpty())
                        return;
                    // The upload tells its outcome later, in a notice that repeats the error.
                    m_unsavedUploads.insert(uploadId, error);
                }
                reportDelivery(size, copied, result.path, uploadId, problem);
            });
        return;
    }
    reportDelivery(size, copied, QString(), uploadId, problem);
}

void DeliveryController::reportDelivery(
    QSize size, bool copied, const QString &savedPath, const QString &uploadId, const QString &problem)
{
    // Whatever copies of the capture delivery made are gone by the next turn; the allocator would
    // keep their memory.
    QTimer::singleShot(0, this, [] { releaseFreedMemory(); });

    if (savedPath.isEmpty())
        qCInfo(lcApp) << "Captured" << size.width() << "x" << size.height();
    else
        qCInfo(lcApp) << "Captured" << size.width() << "x" << size.height() << "->" << savedPath;

    if (!uploadId.isEmpty()) {
        if (!savedPath.isEmpty()) {
            if (const HistoryEntry *found = m_history->find(uploadId)) {
                HistoryEntry entry = *found;
                entry.localPath = savedPath;
                m_history->update(entry);
            }
        }
        return;
    }

    if (!problem.isEmpty()) {
        m_host.notify(tr("Not uploaded"), problem, m_host.showSettings);
        return;
    }

    const QString fileName = QFileInfo(savedPath).fileName();
    QString text;
    if (!savedPath.isEmpty() && copied)
        text = tr("Saved as %1 and copied to the clipboard.").arg(fileName);
    else if (!savedPath.isEmpty())
        text = tr("Saved as %1.").arg(fileName);
    else if (copied)
        text = tr("Copied to the clipboard.");
    else
        return;
    m_host.notify(
        tr("Screenshot captured"), text, savedPath.isEmpty() ? nullptr : opener(QUrl::fromLocalFile(savedPath)));
}

void DeliveryController::saveOfUploadEnded(const QString &id)
{
    if (id.isEmpty())
        return;
    m_savingUploads.remove(id);
    if (const std::function<void()> notice = m_noticesAfterSave.take(id))
        notice();
}

void DeliveryController::onUploaded(const QString &id)
{
    // A small upload can land before the same capture's file is written.
    if (m_savingUploads.contains(id)) {
        m_noticesAfterSave.insert(id, [this, id] { onUploaded(id); });
        return;
    }
    const HistoryEntry *entry = m_history->find(id);
    if (!entry)
        return;
    const QString link = entry->shortUrl.isEmpty() ? entry->publicUrl : entry->shortUrl;
    QString text
        = m_captureUploads.contains(id) ? tr("%1 is on the clipboard.").arg(link) : tr("%1 is ready.").arg(link);
    if (!entry->error.isEmpty())
        text += QLatin1Char(' ') + endSentence(tr("There is no short link: %1").arg(entry->error));
    if (!entry->localPath.isEmpty())
        text += QLatin1Char(' ') + tr("Saved as %1.").arg(QFileInfo(entry->localPath).fileName());
    m_captureUploads.remove(id);
    const QString title = m_recordingUploads.remove(id) ? tr("Recording uploaded") : tr("Screenshot uploaded");
    // The error notice shown at the capture may already be gone: the last word repeats it.
    if (const QString unsaved = m_unsavedUploads.take(id); !unsaved.isEmpty()) {
        m_host.showNotification(title, text + QLatin1Char(' ') + unsaved, opener(QUrl(link)));
        return;
    }
    m_host.notify(title, text, opener(QUrl(link)));
}

void DeliveryController::onShareUrlChanged(const QString &id, const QString &url, const QString &reason)
{
    // Only a link this program put on the clipboard is replaced there.
    if (m_captureUploads.contains(id))
        QGuiApplication::clipboard()->setText(url);
    qCInfo(lcApp).noquote() << "Link for" << id << "changed to" << url << ":" << reason;
}

void DeliveryController::onUploadFailed(const QString &id, const QString &message, bool willRetry)
{
    if (willRetry) {
        qCInfo(lcApp).noquote() << id << "will be retried:" << message;
        return;
    }
    if (m_savingUploads.contains(id)) {
        m_noticesAfterSave.insert(id, [this, id, message] { onUploadFailed(id, message, false); });
        return;
    }
    m_captureUploads.remove(id);
    m_recordingUploads.remove(id);
    qCWarning(lcApp).noquote() << id << "failed:" << message;
    QString text = tr("%1 The link on the clipboard will not work until it is uploaded; retry from Upload History.")
                       .arg(endSentence(message));
    if (const QString unsaved = m_unsavedUploads.take(id); !unsaved.isEmpty())
        text += QLatin1Char(' ') + unsaved;
    // The link may already have been pasted somewhere: the user hears of this even with
    // notifications switched off.
    m_host.showNotification(tr("Upload failed"), text, m_host.showHistory);
}

std::function<void()> DeliveryController::opener(const QUrl &url)
{
    return [url] { QDesktopServices::openUrl(url); };
}

} // namespace ivoreld
