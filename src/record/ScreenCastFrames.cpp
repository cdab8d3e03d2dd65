/*
 * Turns a portal session and its PipeWire stream into a frame source, and hands it out only once a
 * picture has come. open() starts the session; sessionStarted() works out the part of the stream
 * to keep and starts the stream; a timer then polls until a first frame, an end or the timeout.
 * These outcomes go through finish(), which queues the callback and either hands the object over
 * or schedules its deletion. After that grab() and endedReason() pass on what the stream says.
 */
#include "record/ScreenCastFrames.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <unistd.h>

#include "base/Logging.h"
#include "record/StreamArea.h"

namespace ivoreld
{
namespace
{

constexpr int kPollMs = 10;

// Where the shared screen lies when the desktop does not say: the screen of ours under the area,
// else the first.
QRect screenGuess(const QRect &area)
{
    // The centre decides, so an area that spans two screens gets the one holding its middle.
    // Without screens the result is a null rectangle.
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (const QScreen *screen : screens) {
        if (screen->geometry().contains(area.center()))
            return screen->geometry();
    }
    return screens.isEmpty() ? QRect() : screens.first()->geometry();
}

} // namespace

void ScreenCastFrames::open(const Request &request, QObject *context, Callback done)
{
    // A child of the context until it is handed over, so that a context that goes takes it along.
    auto *frames = new ScreenCastFrames(request, context);
    frames->m_done = std::move(done);
    ScreenCastSession::Options options;
    options.source = request.source;
    options.withPointer = request.withPointer;
    frames->m_session->start(
        options, [frames](ScreenCastSession::Result started) { frames->sessionStarted(std::move(started)); });
}

ScreenCastFrames::ScreenCastFrames(const Request &request, QObject *parent)
    : QObject(parent)
    , m_request(request)
    , m_session(new ScreenCastSession(this))
{
    connect(m_session, &ScreenCastSession::closed, this,
        [this] { m_frames.end(tr("The desktop ended the screen sharing.")); });
    m_waiting.setInterval(kPollMs);
    connect(&m_waiting, &QTimer::timeout, this, &ScreenCastFrames::waitForFirstFrame);
}

// The stream, being a member, is torn down before the session, which as a child goes only in
// QObject's destructor.
ScreenCastFrames::~ScreenCastFrames() = default;

QImage ScreenCastFrames::grab()
{
    return m_frames.grab();
}

QString ScreenCastFrames::endedReason() const
{
    return m_frames.endedReason();
}

void ScreenCastFrames::sessionStarted(ScreenCastSession::Result started)
{
    if (!started.ok) {
        finish({ nullptr, started.cancelled, started.error });
        return;
    }
    PipeWireFrames::Options options;
    options.remoteFd = started.remoteFd;
    options.node = started.stream.node;
    options.framesPerSecond = m_request.framesPerSecond;
    options.logicalSize = started.stream.size;
    if (!m_request.area.isEmpty()) {
        // A position without a size is not enough to place the region, so both then come from the
        // guess.
        QRect screen = started.stream.positionKnown && !started.stream.size.isEmpty()
            ? QRect(started.stream.position, started.stream.size)
            : screenGuess(m_request.area);
        if (started.stream.size.isEmpty())
            options.logicalSize = screen.size();
        options.area = streamarea::onScreen(m_request.area, screen);
        // The descriptor is ours until the stream is started with it, so this way out has to close
        // it.
        if (options.area.isEmpty()) {
            ::close(options.remoteFd);
            qCWarning(lcRecord) << "The shared screen" << screen << "does not hold the region" << m_request.area;
            finish({ nullptr, false,
                tr("The desktop shared a screen that does not hold the chosen region. Choose the screen under the "
                   "region in the desktop's dialog.") });
            return;
        }
    }
    QString error;
    if (!m_frames.start(options, &error)) {
        finish({ nullptr, false, error });
        return;
    }
    m_waiting.start();
}

void ScreenCastFrames::waitForFirstFrame()
{
    // Counts ticks, not real time: 1000 ticks of 10 ms make up the timeout of 10000.
    m_waitedMs += kPollMs;
    // Asked before hasFrame(), so a stream that ended counts as failed even if a picture had come.
    if (const QString ended = m_frames.endedReason(); !ended.isEmpty()) {
        finish({ nullptr, false, ended });
        return;
    }
    if (m_frames.hasFrame()) {
        qCInfo(lcRecord) << "The first picture of the shared screen came after" << m_waitedMs << "ms";
        finish({ nullptr, false, QString() });
        return;
    }
    if (m_waitedMs >= kFirstFrameTimeoutMs)
        finish({ nullptr, false, tr("The shared screen sent no picture.") });
}

void ScreenCastFrames::finish(Result result)
{
    // No later tick may queue a second result while the first waits in the event loop.
    m_waiting.stop();
    const bool handOver = result.error.isEmpty() && !result.cancelled;
    auto held = std::make_shared<Result>(std::move(result));
    // Afresh from the event loop: the receiver may destroy this, and the timer that called here.
    // Until then this stays the context's child, so a context that goes still takes it along.
    QMetaObject::invokeMethod(
        this,
        [this, handOver, held] {
            const Callback done = std::move(m_done);
            m_done = nullptr;
            if (handOver) {
                // Taken off the parent before the unique_ptr gets it, or two owners would delete
                // it.
                setParent(nullptr);
                held->frames.reset(this);
            } else {
                deleteLater();
            }
            if (done)
                done(std::move(*held));
        },
        Qt::QueuedConnection);
}

} // namespace ivoreld
