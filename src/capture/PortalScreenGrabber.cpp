#include "capture/PortalScreenGrabber.h"

#include <QDBusMessage>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QThreadPool>
#include <QUrl>
#include <utility>

#include "base/Logging.h"
#include "base/Sentence.h"
#include "export/ImageWork.h"
#include "export/PngReader.h"
#include "platform/PortalRequest.h"

namespace ivoreld
{

void PortalScreenGrabber::grab(Callback callback)
{
    request(false, std::move(callback));
}

void PortalScreenGrabber::grabInteractive(Callback callback)
{
    request(true, std::move(callback));
}

QString PortalScreenGrabber::name() const
{
    return QStringLiteral("xdg-desktop-portal");
}

void PortalScreenGrabber::request(bool interactive, Callback callback)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(QLatin1String(portal::kService), QLatin1String(portal::kObjectPath),
            QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
    call << QString();
    const QVariantMap options { { QStringLiteral("interactive"), interactive },
        { QStringLiteral("modal"), interactive } };

    // The screens as they are now: the combined image that comes back is cut along them.
    QList<ScreenImage> layout;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *screen : screens)
        layout.append({ screen->name(), screen->geometry(), screen->devicePixelRatio(), {} });

    qCDebug(lcCapture) << "Asking the desktop portal for a screenshot, interactive:" << interactive;
    portal::Request::send(
        call, options,
        [this, interactive, layout = std::move(layout), callback = std::move(callback)](
            quint32 code, const QVariantMap &results) mutable {
            const QString path = screenshotPath(code, results);
            if (path.isEmpty()) {
                callback(resultFromResponse(code, results, interactive));
                return;
            }
            readScreenshot(path, interactive, std::move(layout), std::move(callback));
        },
        this, interactive ? kInteractiveTimeoutMs : kTimeoutMs);
}

QString PortalScreenGrabber::screenshotPath(quint32 code, const QVariantMap &results)
{
    const QUrl url(results.value(QStringLiteral("uri")).toString());
    return code == portal::kSuccess && url.isLocalFile() ? url.toLocalFile() : QString();
}

void PortalScreenGrabber::readScreenshot(
    const QString &path, bool interactive, QList<ScreenImage> layout, Callback callback)
{
    // Decoding a desktop of several screens takes longer than a few frames: it runs on a worker
    // while the event loop goes on serving the prepared overlays, the tray and the clipboard, and
    // the result comes back here once, unless this grabber is gone by then. Not on the image
    // thread: a capture waiting behind the encoding of the one before would keep the user waiting.
    QThreadPool::globalInstance()->start([reply = replyTo(this), path, interactive, layout = std::move(layout),
                                             callback = std::move(callback)]() mutable {
        Result result = snapshotFromFile(path, interactive, layout);
        reply([callback = std::move(callback), result = std::move(result)]() mutable { callback(std::move(result)); });
    });
}

ScreenGrabber::Result PortalScreenGrabber::snapshotFromFile(
    const QString &path, bool interactive, const QList<ScreenImage> &layout)
{
    Result result;
    QString why;
    // Only the screens' parts are kept, and the screens are opaque: no pass is spent on alpha.
    QImage image = png::readPng(path, png::Alpha::Drop, &why);
    // The file is ours now, whatever it held; leaving it would fill the user's pictures folder
    // with copies.
    QFile::remove(path);
    if (image.isNull()) {
        qCWarning(lcCapture) << "Could not read the portal's screenshot" << path << why;
        result.error = tr("The screenshot from the desktop could not be read.");
        return result;
    }
    if (interactive) {
        const QRect area(QPoint(0, 0), image.size());
        result.snapshot = DesktopSnapshot({ { QStringLiteral("selection"), area, 1.0, std::move(image) } });
    } else {
        result.snapshot = DesktopSnapshot::fromCombinedImage(image, layout);
    }
    return result;
}

ScreenGrabber::Result PortalScreenGrabber::resultFromResponse(
    quint32 code, const QVariantMap &results, bool interactive)
{
    Result result;
    if (code == portal::kCancelled) {
        result.cancelled = true;
        return result;
    }

    const QUrl url(results.value(QStringLiteral("uri")).toString());
    const bool hasError = results.contains(QLatin1String(portal::kErrorKey));
    // A refusal stored by the desktop comes back at once as "other", with no file and no reason.
    if (!interactive && code == portal::kOther && !url.isValid() && !hasError) {
        result.denied = true;
        result.error = tr("The desktop isn't allowing Ivoreld to take screenshots.");
        return result;
    }

    result.error = tr("The desktop did not provide a screenshot. %1")
                       .arg(endSentence(results.value(QLatin1String(portal::kErrorKey)).toString()))
                       .trimmed();
    return result;
}

} // namespace ivoreld
