#pragma once

#include <QtGlobal>

// Which of the X11 desktops (workspaces) a pin shows on, asked of the window manager as its
// conventions say. GUI thread only.
namespace ivoreld::pindesktops
{

// Whether the window manager can put a window on every desktop.
bool supported();
// Shows the window on every desktop, or back on the current one only; a window about to be
// mapped takes it with it.
void setOnAllDesktops(quint32 window, bool all);

} // namespace ivoreld::pindesktops
