/*
 * Reads the display session from environment variables and gives it a name for display.
 */
#include "platform/Session.h"

namespace ivoreld::platform
{

Session session()
{
    // Wayland is tested before DISPLAY because a Wayland session with XWayland sets both, and
    // would otherwise be taken for X11.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return Session::Wayland;
    if (qEnvironmentVariable("XDG_SESSION_TYPE").compare(QStringLiteral("wayland"), Qt::CaseInsensitive) == 0)
        return Session::Wayland;
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        return Session::X11;
    return Session::Unknown;
}

QString sessionName(Session session)
{
    switch (session) {
    case Session::X11:
        return QStringLiteral("X11");
    case Session::Wayland:
        return QStringLiteral("Wayland");
    case Session::Unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

} // namespace ivoreld::platform
