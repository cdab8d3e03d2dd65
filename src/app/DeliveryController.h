#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "app/Command.h"
#include "app/Notify.h"
#include "export/ImageEncoding.h"
#include "settings/AppSettings.h"

namespace ivoreld
{

class TextEngine;
class TextRecognizer;
struct TextOutcome;
class UploadHistory;
class UploadManager;

// Where a finished image goes: the clipboard, the capture folder, the storage (after the check for
// secrets and personal data), or the text action; and what the user is told as each of them ends.
class DeliveryController : public QObject
{
    Q_OBJECT

public:
    // What the user answers when an upload's image shows something that looks secret or personal.
    enum class UploadAnswer { Redact, AsItIs, Cancel };

    // What the controller needs of the program around it.
    struct Host {
        // A notice as the user's settings allow, one shown whatever they say, and an error.
        Notify notify;
        Notify showNotification;
        std::function<void(const QString &text)> notifyError;
        // Asks once, without blocking, and calls `answered` once. Without `canRedact` the question
        // is whether to upload unchecked, and Redact is not offered.
        std::function<void(const QString &question, bool canRedact, std::function<void(UploadAnswer)> answered)>
            askBeforeUpload;
        // Why an upload cannot start now, as a sentence for the user (without what happens
        // instead); empty when it can.
        std::function<QString()> uploadProblem;
        // Keeps the image above other windows, centred on the pointer.
        std::function<void(const QImage &image)> pin;
        // The one engine every reading of the program shares.
        std::function<std::shared_ptr<TextEngine>()> textEngine;
        std::function<void()> showSettings;
        std::function<void()> showHistory;
        // The text action started or moved on: the tray and the main window show it.
        std::function<void()> textActivityChanged;
    };

    // Where an action sends a capture or a recording: the clipboard, the capture folder, the storage.
    struct Targets {
        bool copy = false;
        bool save = false;
        bool upload = false;
    };

    // The settings, the uploads and their history are the program's and outlive the controller.
    DeliveryController(const AppSettings &settings, UploadManager *uploads, UploadHistory *history, Host host,
        QObject *parent = nullptr);

    Targets targetsFor(OutputAction action) const;
    // As targetsFor, as far as they can be reached now: an upload that cannot start goes to the
    // clipboard instead, and `whyNotUploaded` learns why (a sentence; empty when nothing changed).
    Targets reachableTargets(OutputAction action, QString *whyNotUploaded) const;
    // Sends the image where the action says, uploading and saving in `format`.
    void deliver(const QImage &image, OutputAction action, ImageFormat format);
    // An upload this program started whose link it put on the clipboard; `recording` names it so.
    void trackUpload(const QString &id, bool recording);

    // The text action: whether it is reading now, and how far it got.
    bool isReadingText() const;
    int textPercent() const;
    void cancelText();

    // A callback that opens the URL with the desktop's default handler.
    static std::function<void()> opener(const QUrl &url);

private:
    void onUploaded(const QString &id);
    void onUploadFailed(const QString &id, const QString &message, bool willRetry);
    void saveOfUploadEnded(const QString &id);
    void onShareUrlChanged(const QString &id, const QString &url, const QString &reason);
    void finishDelivery(const QImage &image, OutputAction action, ImageFormat saveFormat, bool copied, bool save,
        const QString &uploadId, const QString &problem, const std::shared_ptr<SharedEncoding> &encoding);
    // The end of delivery once the image is saved (or was not to be): the log, the history, the user.
    void reportDelivery(
        QSize size, bool copied, const QString &savedPath, const QString &uploadId, const QString &problem);
    // Reads the capture's text and codes off the event loop and puts them on the clipboard.
    void deliverText(const QImage &image);
    void reportText(const TextOutcome &outcome);
    // An upload whose image waits for its check for secrets and personal data, with the rest of
    // its delivery: nothing of the image is written or sent before the check has decided.
    struct HeldUpload {
        QImage image;
        OutputAction action;
        ImageFormat format;
        int quality;
        bool copied;
        bool save;
        QString uploadId;
        std::shared_ptr<SharedEncoding> encoding;
        // Since the upload was held, for the log line that says what the check cost.
        QElapsedTimer held = QElapsedTimer();
    };
    void checkBeforeUpload(HeldUpload held);
    void readNextHeldUpload();
    void heldUploadRead(const QString &uploadId, const TextOutcome &outcome);
    void decideHeldUpload(const HeldUpload &held, const TextOutcome &outcome);
    // Uploads `image` (the capture, or it with its findings covered) and goes on with the delivery.
    void releaseUpload(const HeldUpload &held, const QImage &image);
    // Takes the upload, its history entry and its link back, and goes on with the rest of the delivery.
    void dropUpload(const HeldUpload &held);

    const AppSettings &m_settings;
    UploadManager *m_uploads;
    UploadHistory *m_history;
    Host m_host;
    // Uploads whose link this program put on the clipboard, and those of them that are recordings.
    QSet<QString> m_captureUploads;
    QSet<QString> m_recordingUploads;
    // Uploads of captures whose save failed: their final notice repeats why.
    QHash<QString, QString> m_unsavedUploads;
    // Uploads of captures that are also being saved: their final notice waits for the save, so
    // that it can say where the file went (or why it did not).
    QSet<QString> m_savingUploads;
    QHash<QString, std::function<void()>> m_noticesAfterSave;
    TextRecognizer *m_text = nullptr;
    // Reads the images of uploads that wait for their check, one at a time, in the order they came.
    TextRecognizer *m_uploadReader = nullptr;
    QElapsedTimer m_uploadReading;
    QList<HeldUpload> m_heldUploads;
};

} // namespace ivoreld
