// What a capture does when the desktop refuses screenshots: explain, offer the repair that fits
// the packaging and desktop, or fall back to the desktop's own screenshot tool.
#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "app/CaptureController.h"
#include "base/Logging.h"
#include "capture/DesktopSnapshot.h"
#include "capture/ScreenGrabber.h"
#include "platform/Platform.h"

namespace ivoreld
{

namespace
{

// At most one such box in the whole process.
QPointer<QMessageBox> g_deniedHelp;

// Opens GNOME Settings at this application's page, where its screenshot permission is.
void openGnomeAppSettings(QObject *context, std::function<void(const QString &)> onError)
{
    // The call goes to the session bus through the interface desktop applications share for
    // running their actions from outside, so no process is launched here by name.
    QDBusMessage call
        = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Settings"), QStringLiteral("/org/gnome/Settings"),
            QStringLiteral("org.freedesktop.Application"), QStringLiteral("ActivateAction"));
    // The action's one parameter is the structure (panel name, panel arguments): "(sav)".
    QDBusArgument panel;
    panel.beginStructure();
    panel << QStringLiteral("applications")
          << QVariantList { QVariant::fromValue(QDBusVariant(QString::fromLatin1(platform::kAppId))) };
    panel.endStructure();
    // ActivateAction takes three arguments: the action's name, an array with its parameters, and a
    // map of platform data, which is empty here but still part of the signature.
    call << QStringLiteral("launch-panel")
         << QVariantList { QVariant::fromValue(QDBusVariant(QVariant::fromValue(panel))) } << QVariantMap();
    // Asynchronous, with up to 10 seconds for the answer, so the interface keeps responding
    // meanwhile. `context` is both the watcher's parent and the receiver below: once it is
    // destroyed, `onError` can no longer run.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 10000), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
        [onError = std::move(onError)](QDBusPendingCallWatcher *finished) {
            if (finished->isError()) {
                const QString message = finished->error().message();
                qCWarning(lcCapture) << "Settings could not be opened:" << message;
                onError(message);
            }
            // Deleted later because the watcher is still emitting the signal that runs this
            // handler.
            finished->deleteLater();
        });
}

} // namespace

// Builds one box whose advice and main button depend on packaging and desktop, then returns
// without waiting: the click handlers do the rest. grab() calls captureFinished() first, so the
// screen is already free and a button can start another capture.
void CaptureController::showScreenshotDeniedHelp(CaptureMode mode)
{
    // The pointer clears itself when the box is destroyed, so a refusal after that builds a new
    // one.
    if (g_deniedHelp) {
        g_deniedHelp->raise();
        g_deniedHelp->activateWindow();
        return;
    }

    const bool flatpak = platform::packaging() == platform::Packaging::Flatpak;
    // The variable may list several names, as in "ubuntu:GNOME", hence a search rather than a
    // comparison. Unset, it counts as not GNOME.
    const bool gnome
        = qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("GNOME"), Qt::CaseInsensitive);
    // Text for the user to run in a terminal; the program itself never executes it.
    const QString repairCommand = flatpak
        ? QStringLiteral("flatpak permission-set screenshot screenshot %1 yes").arg(QLatin1String(platform::kAppId))
        : QStringLiteral("gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore --object-path "
                         "/org/freedesktop/impl/portal/PermissionStore --method "
                         "org.freedesktop.impl.portal.PermissionStore.SetPermission screenshot true screenshot '' "
                         "\"['yes']\"");

    auto *box = new QMessageBox(QMessageBox::Information, tr("Allow Screenshots"),
        tr("Your desktop isn't allowing Ivoreld to take screenshots."));
    // The box has no parent to delete it, so closing it must.
    box->setAttribute(Qt::WA_DeleteOnClose);
    g_deniedHelp = box;

    QStringList paragraphs { tr("When your desktop asked whether Ivoreld may take screenshots, the answer was no "
                                "(closing that question counts as no). It remembers the answer, so it now refuses "
                                "without asking.") };
    // This case must come before the plain Flatpak one, whose condition it also meets.
    if (flatpak && gnome) {
        paragraphs << tr("To allow it, turn on Screenshots in Settings › Apps › Ivoreld, then capture again.");
        QPushButton *open = box->addButton(tr("Open Settings"), QMessageBox::AcceptRole);
        box->setDefaultButton(open);
        // Tied to the controller, not the box: this click closes the box, and the answer from
        // Settings may come after it is gone.
        connect(open, &QPushButton::clicked, this, [this, repairCommand] {
            openGnomeAppSettings(this, [this, repairCommand](const QString &error) {
                QGuiApplication::clipboard()->setText(repairCommand);
                m_host.notifyError(tr("Settings could not be opened. To allow screenshots, run the command now on your "
                                      "clipboard in a terminal: %1")
                                       .arg(error));
            });
        });
    } else if (flatpak) {
        paragraphs << tr("To allow it, run this in a terminal, then capture again:\n\n%1").arg(repairCommand);
        QPushButton *copy = box->addButton(tr("Copy Command"), QMessageBox::ActionRole);
        // Copying is all this button does: the box stays open for the next step.
        disconnect(copy, &QPushButton::clicked, nullptr, nullptr);
        // Must follow the disconnect above, which would otherwise remove this connection too.
        connect(copy, &QPushButton::clicked, this,
            [repairCommand] { QGuiApplication::clipboard()->setText(repairCommand); });
    } else {
        paragraphs << tr("Ask Again clears that answer and captures again, so your desktop asks once more.");
        QPushButton *askAgainButton = box->addButton(tr("Ask Again"), QMessageBox::AcceptRole);
        box->setDefaultButton(askAgainButton);
        connect(askAgainButton, &QPushButton::clicked, this,
            [this, mode, repairCommand] { askAgain(mode, repairCommand); });
    }
    paragraphs << tr("Or capture with your desktop's own screenshot tool for now.");
    QPushButton *desktopTool = box->addButton(tr("Use the Desktop's Tool"), QMessageBox::ActionRole);
    connect(desktopTool, &QPushButton::clicked, this, [this] { captureWithDesktopTool(); });
    box->addButton(QMessageBox::Close);

    box->setInformativeText(paragraphs.join(QStringLiteral("\n\n")));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->show();
    box->raise();
    box->activateWindow();
}

// Retries only when the stored answer was cleared. Otherwise the same refusal would be expected,
// so the user gets the command instead.
void CaptureController::askAgain(CaptureMode mode, const QString &repairCommand)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
        QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
        QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("DeletePermission"));
    call << QStringLiteral("screenshot") << QStringLiteral("screenshot") << QString();
    // Blocks the interface until the reply comes, for 5 seconds at most; a timeout also arrives as
    // an error message and takes the branch below.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kAskAgainTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        QGuiApplication::clipboard()->setText(repairCommand);
        m_host.notifyError(
            tr("The desktop's answer could not be cleared (%1). To allow screenshots, run the command now "
               "on your clipboard in a terminal.")
                .arg(reply.errorMessage()));
        return;
    }
    qCInfo(lcCapture) << "Cleared the stored screenshot answer; capturing again";
    // Started from the event loop, after the click handler has returned. m_pendingAction still
    // holds the refused capture's action, since only startCapture() sets it. The delay of 0 still
    // becomes the 200 ms minimum there.
    QTimer::singleShot(0, this, [this, mode] { startCapture(mode, 0, m_pendingAction); });
}

void CaptureController::captureWithDesktopTool()
{
    // hideWindowsForCapture() starts by clearing its list, so entering during another capture
    // would lose the windows that one has to show again.
    if (m_capturing || !m_grabber->supportsInteractive())
        return;
    qCInfo(lcCapture) << "Capturing with the desktop's screenshot tool";
    // From here holdWhileCapturing() holds requests, until captureFinished() below.
    m_capturing = true;
    hideWindowsForCapture();
    QTimer::singleShot(kMinimumCaptureDelayMs, Qt::PreciseTimer, this, [this] {
        // Skips grab() and onGrabbed(), so no overlay opens. The image's place on the screen is
        // unknown: the empty rectangles leave the remembered region alone and let a pin open at
        // the pointer.
        m_grabber->grabInteractive([this](ScreenGrabber::Result result) {
            if (result.cancelled)
                qCInfo(lcCapture) << "The screenshot was cancelled";
            else if (!result.error.isEmpty())
                m_host.notifyError(result.error);
            else if (!result.snapshot.isEmpty())
                captureReady(result.snapshot.screens().first().image, 1.0, QRect(), QRect());
            else
                m_host.notifyError(tr("The screen could not be captured."));
            // Reached on every outcome, after any delivery or error notice: it brings the windows
            // back and lets held requests run.
            captureFinished();
        });
    });
}

} // namespace ivoreld
