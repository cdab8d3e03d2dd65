#pragma once

#include <QList>
#include <QVariantMap>

#include "capture/ScreenGrabber.h"

namespace ivoreld
{

// Asks xdg-desktop-portal's Screenshot interface for the desktop (Wayland sessions). The
// answer is one image of the whole desktop, cut into screens along the layout recorded when
// the request went out.
class PortalScreenGrabber : public ScreenGrabber
{
    Q_OBJECT

public:
    using ScreenGrabber::ScreenGrabber;

    void grab(Callback callback) override;
    bool supportsInteractive() const override { return true; }
    void grabInteractive(Callback callback) override;
    QString name() const override;

    static constexpr int kTimeoutMs = 120000;
    // The user may take a while to pick a window or an area in the desktop's dialog.
    static constexpr int kInteractiveTimeoutMs = 600000;

private:
    void request(bool interactive, Callback callback);
    static Result resultFromResponse(
        quint32 code, const QVariantMap &results, bool interactive, const QList<ScreenImage> &layout);
};

} // namespace ivoreld
