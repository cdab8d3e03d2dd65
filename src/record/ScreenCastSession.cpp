/*
 * Walks the ScreenCast portal through its steps over D-Bus, each begun from the answer to the one
 * before: read what is offered, CreateSession, SelectSources, Start, OpenPipeWireRemote. What
 * later steps need is kept in members, above all the session path, which is empty when there is
 * nothing to close. Failures and the final success both end in finish(), which calls the receiver
 * once at most. The Closed signal can cut in after the session is created; m_started decides
 * whether that is a failed start or the end of a running cast.
 */
#include "record/ScreenCastSession.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

#include "base/Logging.h"
#include "base/Sentence.h"
#include "platform/PortalRequest.h"

namespace ivoreld
{
namespace
{

constexpr quint32 kMonitorType = 1;
constexpr quint32 kWindowType = 2;
constexpr quint32 kCursorHidden = 1;
constexpr quint32 kCursorEmbedded = 2;

QString screenCastInterface()
{
    return QStringLiteral("org.freedesktop.portal.ScreenCast");
}

QString sessionInterface()
{
    return QStringLiteral("org.freedesktop.portal.Session");
}

QDBusMessage screenCastCall(const QString &method)
{
    return QDBusMessage::createMethodCall(
        QLatin1String(portal::kService), QLatin1String(portal::kObjectPath), screenCastInterface(), method);
}

// Position and size come as a structure of two integers.
bool readPair(const QVariant &value, int *first, int *second)
{
    // A property the desktop left out is an invalid QVariant and fails here, with both outputs
    // untouched.
    if (!value.canConvert<QDBusArgument>())
        return false;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginStructure();
    argument >> *first >> *second;
    argument.endStructure();
    return true;
}

} // namespace

ScreenCastSession::ScreenCastSession(QObject *parent)
    : QObject(parent)
{
}

ScreenCastSession::~ScreenCastSession()
{
    // Empty when no session was opened or the desktop has already closed it; Close would then have
    // no object to go to.
    if (m_sessionPath.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.disconnect(QLatin1String(portal::kService), m_sessionPath, sessionInterface(), QStringLiteral("Closed"), this,
        SLOT(onClosed()));
    // Nothing waits for the answer: the session is over for us either way.
    bus.send(QDBusMessage::createMethodCall(
        QLatin1String(portal::kService), m_sessionPath, sessionInterface(), QStringLiteral("Close")));
}

void ScreenCastSession::start(const Options &options, Callback done)
{
    m_options = options;
    m_done = std::move(done);
    QDBusMessage properties
        = QDBusMessage::createMethodCall(QLatin1String(portal::kService), QLatin1String(portal::kObjectPath),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    properties << screenCastInterface();
    // A child of this session, so that deleting the session also drops the pending answer.
    auto *watcher
        = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(properties, kStepTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *call;
        // A failed call becomes an empty map, so the one test below covers both a bus error and a
        // desktop without this interface.
        const QVariantMap values = reply.isError() ? QVariantMap() : reply.value();
        if (!values.contains(QStringLiteral("AvailableSourceTypes"))) {
            qCWarning(lcRecord).noquote() << "No ScreenCast portal:" << reply.error().message();
            finish({ false, false,
                tr("This desktop does not offer screen sharing (the ScreenCast portal), which recording needs on "
                   "Wayland."),
                {}, -1 });
            return;
        }
        const quint32 sources = values.value(QStringLiteral("AvailableSourceTypes")).toUInt();
        const quint32 cursors = values.value(QStringLiteral("AvailableCursorModes")).toUInt();
        qCInfo(lcRecord) << "The ScreenCast portal offers source types" << sources << "and pointer modes" << cursors;
        const quint32 wanted = m_options.source == Source::Window ? kWindowType : kMonitorType;
        // The offer is a bit mask. For a window, an offer of 1 gives 1 & 2 = 0 and stops here,
        // while 3 gives 2 and goes on.
        if (!(sources & wanted)) {
            finish({ false, false,
                m_options.source == Source::Window ? tr(
                    "This desktop cannot share a single window for recording. Record a region or a screen instead.")
                                                   : tr("This desktop cannot share a screen for recording."),
                {}, -1 });
            return;
        }
        selectSources(wanted, cursors);
    });
}

void ScreenCastSession::selectSources(quint32 sourceType, quint32 cursorModes)
{
    QDBusMessage create = screenCastCall(QStringLiteral("CreateSession"));
    const QVariantMap createOptions { { QStringLiteral("session_handle_token"), portal::Request::newToken() } };
    portal::Request::send(
        create, createOptions,
        [this, sourceType, cursorModes](quint32 code, const QVariantMap &results) {
            m_sessionPath = portal::Request::sessionHandle(results);
            if (code != portal::kSuccess || m_sessionPath.isEmpty()) {
                // Dropped again, or the destructor would send Close to a session that was refused.
                m_sessionPath.clear();
                fail(code, results, tr("The desktop could not open a screen-sharing session."));
                return;
            }
            // Listened to from here on, before the user is asked, so that a session closed during
            // the dialog is reported at once and not left to the long timeout.
            QDBusConnection::sessionBus().connect(QLatin1String(portal::kService), m_sessionPath, sessionInterface(),
                QStringLiteral("Closed"), this, SLOT(onClosed()));

            QVariantMap options { { QStringLiteral("types"), sourceType }, { QStringLiteral("multiple"), false } };
            const quint32 cursor = m_options.withPointer ? kCursorEmbedded : kCursorHidden;
            // The portal closes a session that asks for a cursor mode it does not advertise, so
            // the option goes in only when its bit is offered: with the pointer wanted and an
            // offer of 1, 1 & 2 is 0 and it stays out.
            if (cursorModes & cursor)
                options.insert(QStringLiteral("cursor_mode"), cursor);
            else
                qCInfo(lcRecord) << "The desktop cannot" << (m_options.withPointer ? "show" : "hide")
                                 << "the pointer in a screen cast; it does what it does by default";
            QDBusMessage select = screenCastCall(QStringLiteral("SelectSources"));
            select << QVariant::fromValue(QDBusObjectPath(m_sessionPath));
            portal::Request::send(
                select, options,
                [this](quint32 code, const QVariantMap &results) {
                    if (code != portal::kSuccess) {
                        fail(code, results, tr("The desktop refused to share the screen."));
                        return;
                    }
                    startCast();
                },
                this, kStepTimeoutMs);
        },
        this, kStepTimeoutMs);
}

void ScreenCastSession::startCast()
{
    QDBusMessage start = screenCastCall(QStringLiteral("Start"));
    start << QVariant::fromValue(QDBusObjectPath(m_sessionPath)) << QString();
    portal::Request::send(
        start, {},
        [this](quint32 code, const QVariantMap &results) {
            if (code != portal::kSuccess) {
                fail(code, results, tr("The desktop could not start sharing the screen."));
                return;
            }
            if (!parseStreams(results.value(QStringLiteral("streams")), &m_stream)) {
                finish({ false, false, tr("The desktop started sharing the screen but named no picture stream."), {},
                    -1 });
                return;
            }
            qCInfo(lcRecord) << "Screen cast started: PipeWire node" << m_stream.node << "at" << m_stream.position
                             << m_stream.size << (m_stream.positionKnown ? "" : "(no position given)");
            openRemote();
        },
        this, kChoiceTimeoutMs);
}

void ScreenCastSession::openRemote()
{
    // Unlike the steps before, this method answers directly with the descriptor and not through a
    // Request object, so it goes out as a plain call.
    QDBusMessage open = screenCastCall(QStringLiteral("OpenPipeWireRemote"));
    open << QVariant::fromValue(QDBusObjectPath(m_sessionPath)) << QVariantMap();
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(open, kStepTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
        // The reply's descriptor closes with it: the stream gets a copy of its own.
        const int fd = reply.isError() || !reply.value().isValid()
            ? -1
            : fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
        // A refused call, an invalid descriptor and a failed copy all give a negative number here.
        // The copy is numbered 3 or higher, clear of the standard streams, and is closed on exec.
        if (fd < 0) {
            qCWarning(lcRecord).noquote() << "OpenPipeWireRemote failed:" << reply.error().message();
            finish({ false, false, tr("The desktop did not hand over the screen's picture stream."), {}, -1 });
            return;
        }
        // Set before finish(), since the receiver may destroy this session in its callback, and so
        // that a later Closed emits closed().
        m_started = true;
        finish({ true, false, QString(), m_stream, fd });
    });
}

// Returns false and leaves *stream alone when the value holds no D-Bus argument or the array is
// empty.
bool ScreenCastSession::parseStreams(const QVariant &streams, Stream *stream)
{
    if (!streams.canConvert<QDBusArgument>())
        return false;
    const QDBusArgument argument = streams.value<QDBusArgument>();
    bool found = false;
    argument.beginArray();
    while (!argument.atEnd()) {
        quint32 node = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> node >> properties;
        argument.endStructure();
        // Entries after the first are still read in full, so the argument stands at the array's
        // end when endArray() is called.
        if (found)
            continue;
        found = true;
        *stream = Stream();
        stream->node = node;
        int x = 0, y = 0, width = 0, height = 0;
        // Position and size are read apart, as either may be absent: a size of 1920x1080 alone
        // leaves positionKnown false and the position at 0,0.
        if (readPair(properties.value(QStringLiteral("position")), &x, &y)) {
            stream->position = QPoint(x, y);
            stream->positionKnown = true;
        }
        if (readPair(properties.value(QStringLiteral("size")), &width, &height))
            stream->size = QSize(width, height);
    }
    argument.endArray();
    return found;
}

void ScreenCastSession::onClosed()
{
    qCInfo(lcRecord) << "The desktop closed the screen-sharing session";
    const bool started = m_started;
    // The session is gone on the desktop's side, so the destructor must not send Close. Cleared
    // first, because the receiver of either report below may delete this object.
    m_sessionPath.clear();
    if (!started) {
        finish({ false, false, tr("The desktop ended the screen sharing before it began."), {}, -1 });
        return;
    }
    Q_EMIT closed();
}

void ScreenCastSession::fail(quint32 code, const QVariantMap &results, const QString &fallback)
{
    Result result;
    // A cancelled result carries a text as well, so receivers have to look at the flag before
    // showing the error.
    result.cancelled = code == portal::kCancelled;
    const QString detail = results.value(QLatin1String(portal::kErrorKey)).toString();
    result.error = detail.isEmpty() ? fallback : fallback + QLatin1Char(' ') + endSentence(detail);
    finish(result);
}

void ScreenCastSession::finish(Result result)
{
    // There is no callback left when the outcome was reported already, say by a Closed while the
    // remote was still being fetched. The descriptor then has no receiver and would leak if it
    // were not closed here.
    if (!m_done) {
        if (result.remoteFd >= 0)
            ::close(result.remoteFd);
        return;
    }
    // Taken out first: the receiver may destroy this session from its callback.
    const Callback done = std::move(m_done);
    m_done = nullptr;
    done(std::move(result));
}

} // namespace ivoreld
