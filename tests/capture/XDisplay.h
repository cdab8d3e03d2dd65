#pragma once

#include <QByteArray>
#include <QGuiApplication>

// Tests that grab real screens run on the X server of the test services. Without one the
// xcb platform cannot start at all, so they fall back to offscreen and skip.
inline bool useXcbPlatform()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return false;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

// Why this process is not on the two-monitor X server of the test services (its screens are what
// the test expects); null when it is.
inline const char *twoMonitorDesktopMissing()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return "No X server (DISPLAY is not set): run under scripts/with-services";
    if (QGuiApplication::screens().size() != 2)
        return "Needs the two-monitor X server of scripts/with-services";
    return nullptr;
}
