#pragma once

#include <QObject>
#include <QRect>
#include <QTimer>
#include <functional>
#include <memory>

#include "record/FrameSource.h"
#include "record/PipeWireFrames.h"
#include "record/ScreenCastSession.h"

namespace ivoreld
{

// A screen or a window the desktop shares, as the frames of a recording (Wayland): the portal's
// session, its PipeWire stream, and the part of it that is recorded. Opened once the first
// picture has arrived; the frames end when the desktop ends the sharing.
class ScreenCastFrames : public QObject, public FrameSource
{
    Q_OBJECT

public:
    struct Request {
        ScreenCastSession::Source source = ScreenCastSession::Source::Monitor;
        bool withPointer = true;
        int framesPerSecond = 30;
        // In logical desktop coordinates: the region to keep of the shared screen; the whole of
        // what is shared when empty.
        QRect area;
    };
    struct Result {
        std::unique_ptr<ScreenCastFrames> frames;
        // The user declined in the desktop's dialog.
        bool cancelled = false;
        QString error;
    };
    using Callback = std::function<void(Result)>;

    static constexpr int kFirstFrameTimeoutMs = 10000;

    // Asks the desktop to share what `request` names; `done` runs once from the event loop, unless
    // `context` goes first (which drops the sharing).
    static void open(const Request &request, QObject *context, Callback done);

    ~ScreenCastFrames() override;

    QImage grab() override;
    QString endedReason() const override;

private:
    ScreenCastFrames(const Request &request, QObject *parent);
    void sessionStarted(ScreenCastSession::Result started);
    void waitForFirstFrame();
    void finish(Result result);

    Request m_request;
    Callback m_done;
    ScreenCastSession *m_session;
    PipeWireFrames m_frames;
    QTimer m_waiting;
    int m_waitedMs = 0;
};

} // namespace ivoreld
