#include "capture/ScreenGrabber.h"

#include "capture/PortalScreenGrabber.h"
#include "capture/QtScreenGrabber.h"
#include "platform/Platform.h"

namespace ivoreld
{

ScreenGrabber *ScreenGrabber::create(QObject *parent)
{
    // Wayland keeps other programs away from the screen's pixels: only the portal may hand them out.
    if (platform::session() == platform::Session::Wayland)
        return new PortalScreenGrabber(parent);
    return new QtScreenGrabber(parent);
}

} // namespace ivoreld
