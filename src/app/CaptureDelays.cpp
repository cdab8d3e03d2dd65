#include "app/CaptureDelays.h"

#include <QCoreApplication>

namespace ivoreld
{

QList<int> captureDelayChoices()
{
    // Time to open a menu or bring a window forward; longer waits are for the command line.
    return { 0, 3, 5, 10 };
}

QString captureDelayLabel(int seconds)
{
    if (seconds <= 0)
        return QCoreApplication::translate("ivoreld::CaptureDelays", "No Delay");
    // Every choice but none is several seconds.
    return QCoreApplication::translate("ivoreld::CaptureDelays", "%1 Seconds").arg(seconds);
}

} // namespace ivoreld
