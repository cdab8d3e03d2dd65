#pragma once

#include <QByteArray>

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
