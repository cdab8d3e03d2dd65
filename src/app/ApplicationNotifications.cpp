// Notifications of Application: through the tray icon when there is one, otherwise through the
// desktop's notification service.
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "app/Application.h"
#include "app/DeliveryController.h"
#include "app/DesktopNotifications.h"
#include "app/MainWindow.h"
#include "app/RecordingController.h"
#include "app/TrayIcon.h"
#include "base/Logging.h"
#include "platform/Appearance.h"
#include "record/Recorder.h"
#include "upload/UploadManager.h"

namespace ivoreld
{

// The setting is checked only here and in updateNotice: showNotification itself ignores it, which
// is how notifyError gets through.
void Application::notify(const QString &title, const QString &text, std::function<void()> onClick)
{
    if (!m_settings.showNotifications) {
        // Only the latest notification's click counts, even when this one is not shown.
        m_notificationClick = std::move(onClick);
        return;
    }
    showNotification(title, text, std::move(onClick));
}

// The null click action replaces the one stored by an earlier notice, so clicking an error does
// not open, say, the file saved before it.
void Application::notifyError(const QString &text)
{
    qCWarning(lcApp).noquote() << text;
    showNotification(tr("Ivoreld"), text, nullptr);
}

void Application::showNotification(const QString &title, const QString &text, std::function<void()> onClick)
{
    m_notificationClick = std::move(onClick);
    qCInfo(lcApp).noquote() << title << "-" << text;
    if (m_tray) {
        m_tray->showMessage(title, text);
        return;
    }
    // Made at the first notice shown without a tray; until then updateNotice and closeNotice have
    // nothing to act on and do nothing. The icon is drawn at ratio 1.0, so it is at most 64 by 64
    // pixels whatever the screen's scaling.
    if (!m_desktopNotices) {
        constexpr int kIconSize = 64;
        m_desktopNotices
            = new DesktopNotifications(appearance::appIcon().pixmap(QSize(kIconSize, kIconSize), 1.0).toImage(), this);
    }
    m_desktopNotices->show(title, text);
    // Reached only without a tray. The text is kept as well as shown, because the main window may
    // not have been made yet.
    m_statusLine = text;
    if (m_mainWindow)
        m_mainWindow->showStatus(text);
}

// Leaves the stored click action and the status line as they are, so a click still runs what the
// last full notification set.
void Application::updateNotice(const QString &title, const QString &text)
{
    if (!m_settings.showNotifications)
        return;
    qCInfo(lcApp).noquote() << title << "-" << text;
    // The tray's balloon shows one message at a time; the service is asked to replace its notice.
    if (m_tray)
        m_tray->showMessage(title, text);
    else if (m_desktopNotices)
        m_desktopNotices->show(title, text, DesktopNotifications::Placement::ReplaceLatest);
}

void Application::closeNotice()
{
    if (m_tray)
        m_tray->hideMessage();
    else if (m_desktopNotices)
        m_desktopNotices->closeLatest();
}

// Rebuilds the whole text from the current state at each call, so it can be called after any
// change. The recording and delivery controllers may still be null here, but the upload manager
// must exist.
void Application::showUploadActivity()
{
    const UploadManager::Activity activity = m_uploads->activity();
    QStringList lines;
    if (m_recording && m_recording->isRecording())
        lines << tr("Recording %1").arg(Recorder::clockText(m_recording->elapsedMs()));
    if (activity.uploading > 0)
        lines << tr("%n upload(s) in progress", nullptr, activity.uploading);
    if (activity.waitingToRetry > 0)
        lines << tr("%n upload(s) waiting to retry", nullptr, activity.waitingToRetry);
    const bool readingText = m_delivery && m_delivery->isReadingText();
    if (readingText)
        lines << tr("Reading text: %1%").arg(m_delivery->textPercent());
    if (m_tray)
        m_tray->setTextReading(readingText);
    // With two uploads running and one waiting, the tray gets two lines and the main window the
    // same two parts joined by a dot. With nothing under way both get an empty text, which clears
    // the old one.
    if (m_tray)
        m_tray->setActivity(lines.join(QLatin1Char('\n')));
    m_activityLine = lines.join(QStringLiteral(" · "));
    if (m_mainWindow)
        m_mainWindow->showActivity(m_activityLine);
}

void Application::askBeforeUpload(const QString &question, bool canRedact, std::function<void(UploadAnswer)> answered)
{
    // Captures everything by value, since it may run long after this call has returned, once a
    // capture has ended.
    auto ask = [this, question, canRedact, answered = std::move(answered)] {
        auto *box = new QMessageBox(QMessageBox::Warning, tr("Upload Screenshot?"), question);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setObjectName(QStringLiteral("uploadQuestion"));
        QPushButton *redact = canRedact ? box->addButton(tr("Redact and Upload"), QMessageBox::AcceptRole) : nullptr;
        QPushButton *asItIs
            = box->addButton(canRedact ? tr("Upload as It Is") : tr("Upload Unchecked"), QMessageBox::DestructiveRole);
        QPushButton *cancel = box->addButton(QMessageBox::Cancel);
        // Return picks redaction where it is offered and Cancel otherwise, so a stray key press
        // never sends the image as it is.
        box->setDefaultButton(redact ? redact : cancel);
        box->setEscapeButton(cancel);
        // Closing the box in any way counts as Cancel: exactly one answer.
        connect(box, &QMessageBox::finished, this, [box, redact, asItIs, answered] {
            QAbstractButton *clicked = box->clickedButton();
            // Without the null test, a missing Redact button would match a missing clicked button
            // and answer Redact.
            if (redact && clicked == redact)
                answered(UploadAnswer::Redact);
            else if (clicked == asItIs)
                answered(UploadAnswer::AsItIs);
            else
                answered(UploadAnswer::Cancel);
        });
        box->show();
        box->raise();
        box->activateWindow();
    };
    if (holdWhileCapturing("The question before an upload", ask))
        return;
    ask();
}

} // namespace ivoreld
