#include "capture/QtScreenGrabber.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <utility>

#include "base/Logging.h"

namespace ivoreld
{

void QtScreenGrabber::grab(Callback callback)
{
    QList<ScreenImage> screens;
    const QList<QScreen *> all = QGuiApplication::screens();
    screens.reserve(all.size());
    for (QScreen *screen : all) {
        // The pixmap is a temporary, so the image below holds the only reference to the pixels
        // and nothing further down has to copy them.
        QImage image = screen->grabWindow(0, 0, 0, -1, -1).toImage();
        if (image.isNull()) {
            qCWarning(lcCapture) << "Could not capture screen" << screen->name();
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
    result.snapshot = DesktopSnapshot(std::move(screens));
    callback(std::move(result));
}

QString QtScreenGrabber::name() const
{
    return QStringLiteral("Qt");
}

} // namespace ivoreld
