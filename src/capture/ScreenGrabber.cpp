#include "capture/ScreenGrabber.h"

#include "capture/QtScreenGrabber.h"

namespace ivoreld
{

ScreenGrabber *ScreenGrabber::create(QObject *parent)
{
    return new QtScreenGrabber(parent);
}

} // namespace ivoreld
