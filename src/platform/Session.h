#pragma once

#include <QString>

// Which display session the program runs in, from the environment alone: the one part of what
// the program knows about the desktop that a start without a GUI needs.
namespace ivoreld::platform
{

enum class Session { X11, Wayland, Unknown };

Session session();
QString sessionName(Session session);

} // namespace ivoreld::platform
