#pragma once

#include "capture/ScreenGrabber.h"

namespace ivoreld
{

// Grabs every screen through the framework (X11 sessions). Calls back before grab returns.
class QtScreenGrabber : public ScreenGrabber
{
    Q_OBJECT

public:
    using ScreenGrabber::ScreenGrabber;

    void grab(Callback callback) override;
    QString name() const override;
};

} // namespace ivoreld
