#include "capture/QtScreenGrabber.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <utility>

#include <qpa/qplatformscreen.h>

#include "base/Logging.h"
#include "capture/X11Image.h"

namespace ivoreld
{

void QtScreenGrabber::grab(Callback callback)
{
    QList<ScreenImage> screens;
    const QList<QScreen *> all = QGuiApplication::screens();
    screens.reserve(all.size());
    // Under X11 the pixels come straight from the server into the images the snapshot keeps;
    // the framework's grab passes them through a screen-sized copy on the server and two more on
    // this side, each in memory that is new to the process.
    QList<QImage> direct;
    // Where every screen shows its pixels at their logical places (a scale of 1), the screens are
    // read into one image of the whole desktop, which a capture of all screens then is as it is.
    QImage whole;
    bool logicalIsNative = true;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        QList<QRect> pixels;
        for (QScreen *screen : all) {
            pixels.append(screen->handle() ? screen->handle()->geometry() : QRect());
            logicalIsNative &= pixels.constLast() == screen->geometry();
        }
        direct = x11::rootImages(pixels, x11::Transfer::SharedMemory, logicalIsNative ? &whole : nullptr);
    }
    for (int i = 0; i < all.size(); ++i) {
        QScreen *screen = all[i];
        QImage image = i < direct.size() ? std::move(direct[i]) : QImage();
        // The pixmap is a temporary, so the image below holds the only reference to the pixels
        // and nothing further down has to copy them.
        if (image.isNull())
            image = screen->grabWindow(0, 0, 0, -1, -1).toImage();
        if (image.isNull()) {
            qCWarning(lcCapture) << "Could not capture screen" << screen->name();
            whole = QImage();
            continue;
        }
        const QRect geometry = screen->geometry();
        const double ratio
            = geometry.width() > 0 ? double(image.width()) / geometry.width() : screen->devicePixelRatio();
        screens.append({ screen->name(), geometry, ratio, std::move(image) });
    }

    Result result;
    if (screens.isEmpty())
        result.error = tr("The screen could not be captured.");
    result.snapshot = DesktopSnapshot(std::move(screens), std::move(whole));
    callback(std::move(result));
}

QString QtScreenGrabber::name() const
{
    return QStringLiteral("Qt");
}

} // namespace ivoreld
