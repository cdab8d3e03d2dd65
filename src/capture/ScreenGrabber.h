#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "capture/DesktopSnapshot.h"

namespace ivoreld
{

// Takes a picture of every screen, whatever the display system: one asynchronous call, one result.
class ScreenGrabber : public QObject
{
    Q_OBJECT

public:
    struct Result {
        DesktopSnapshot snapshot;
        // A sentence for the user; empty unless something went wrong.
        QString error;
        // The user dismissed the desktop's screenshot request.
        bool cancelled = false;
        // The desktop refuses screenshots to this program.
        bool denied = false;
    };
    using Callback = std::function<void(Result)>;

    using QObject::QObject;

    // The portal backend in Wayland sessions, the framework's own grabbing everywhere else.
    static ScreenGrabber *create(QObject *parent);

    // Captures all screens without asking the user; calls back exactly once.
    virtual void grab(Callback callback) = 0;
    // Whether the desktop offers its own screenshot dialog (window or area picking).
    virtual bool supportsInteractive() const { return false; }
    virtual void grabInteractive(Callback callback) { grab(std::move(callback)); }
    // A short backend name for diagnostics.
    virtual QString name() const = 0;
};

} // namespace ivoreld
