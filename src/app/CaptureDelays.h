#pragma once

#include <QList>
#include <QString>

namespace ivoreld
{

// The waits before a capture that the main window and the tray offer, in seconds; 0 is none.
QList<int> captureDelayChoices();
// "No Delay", "3 Seconds", …
QString captureDelayLabel(int seconds);

} // namespace ivoreld
