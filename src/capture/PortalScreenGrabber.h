#pragma once

#include <QList>
#include <QVariantMap>

#include "capture/ScreenGrabber.h"

namespace ivoreld
{

// Asks xdg-desktop-portal's Screenshot interface for the desktop (Wayland sessions). The
// answer is one image of the whole desktop, read off the GUI thread and cut into screens along
// the layout recorded when the request went out; the portal's file is removed in every outcome.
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
    // The local file the portal wrote, where it answered with one; empty otherwise.
    static QString screenshotPath(quint32 code, const QVariantMap &results);
    void readScreenshot(const QString &path, bool interactive, QList<ScreenImage> layout, Callback callback);
    // Safe on any thread; removes the file whatever it held.
    static Result snapshotFromFile(const QString &path, bool interactive, const QList<ScreenImage> &layout);
    // An answer without a file to read.
    static Result resultFromResponse(quint32 code, const QVariantMap &results, bool interactive);
};

} // namespace ivoreld
