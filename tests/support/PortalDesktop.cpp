/*
 * Runs two child processes, a Python backend and the real portal frontend, and steers the backend
 * over the session bus. Start the backend first, then the frontend; each start returns once the
 * process owns its bus name. After that, control() carries each instruction to the backend as a
 * blocking method call, and success means that a proper reply came back.
 */
#include "support/PortalDesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QJsonDocument>

#include "support/PrivateBus.h"

namespace ivoreld::test
{
namespace
{

const QString kFrontend = QStringLiteral("/usr/libexec/xdg-desktop-portal");
const QString kBackendService = QStringLiteral("org.freedesktop.impl.portal.desktop.ivoreldtest");
const QString kBackendPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kBackendControl = QStringLiteral("org.ivoreld.test.PortalBackend");

// Relies on IVORELD_SOURCE_DIR being set; without it the path would begin at the file system's
// root.
QString sourceFile(const char *relative)
{
    return qEnvironmentVariable("IVORELD_SOURCE_DIR") + QLatin1Char('/') + QString::fromLatin1(relative);
}

// Blocks until the backend answers. A failed call comes back as an error message, so callers check
// the reply's type.
QDBusMessage control(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kBackendService, kBackendPath, kBackendControl, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call);
}

} // namespace

const QString PortalDesktop::kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");

PortalDesktop::~PortalDesktop()
{
    // The frontend goes first, so it does not outlive the backend it talks to.
    stop(m_frontend);
    stop(m_backend);
}

QString PortalDesktop::missing()
{
    if (!QFileInfo(kFrontend).isExecutable())
        return QStringLiteral("xdg-desktop-portal is not installed (/usr/libexec/xdg-desktop-portal)");
    if (!PrivateBus::hasPythonDBus())
        return QStringLiteral(
            "/usr/bin/python3 with python3-dbus and python3-gi is needed for the test portal backend");
    return QString();
}

bool PortalDesktop::startBackend(const QProcessEnvironment &environment)
{
    m_backend.setProcessEnvironment(environment);
    // The backend's errors appear in the test's own error output, while its standard output is
    // dropped.
    m_backend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_backend.setStandardOutputFile(QProcess::nullDevice());
    m_backend.start(QStringLiteral("/usr/bin/python3"), { sourceFile("tests/platform/portal_backend.py") });
    // A started process may not be on the bus yet, so the name is awaited as well. That wait looks
    // at this process's session bus, so the environment must point at the same one.
    return m_backend.waitForStarted() && PrivateBus::waitForName(kBackendService);
}

bool PortalDesktop::startFrontend(const QProcessEnvironment &base)
{
    QProcessEnvironment environment = base;
    // These two variables direct the frontend to the test's portal descriptions and desktop name
    // instead of the installed ones.
    environment.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), sourceFile("tests/platform/portals"));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("ivoreldtest"));
    m_frontend.setProcessEnvironment(environment);
    // Its chatter about missing desktop services is of no interest here.
    m_frontend.setStandardOutputFile(QProcess::nullDevice());
    m_frontend.setStandardErrorFile(QProcess::nullDevice());
    m_frontend.start(kFrontend, { QStringLiteral("--replace") });
    return m_frontend.waitForStarted() && PrivateBus::waitForName(kPortalService);
}

void PortalDesktop::stopFrontend()
{
    stop(m_frontend);
}

bool PortalDesktop::setBehaviour(const QJsonObject &behaviour)
{
    return control(QStringLiteral("SetBehaviour"),
               { QString::fromUtf8(QJsonDocument(behaviour).toJson(QJsonDocument::Compact)) })
               .type()
        == QDBusMessage::ReplyMessage;
}

// The reply's first argument is JSON text: an array of entries, each an array that begins with its
// kind. Matching entries are returned whole, kind included, in their recorded order. A failed call
// gives an empty array, just like a kind that was never asked for.
QJsonArray PortalDesktop::calls(const QString &kind)
{
    const QDBusMessage reply = control(QStringLiteral("Calls"), {});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    QJsonArray selected;
    const QJsonArray all = QJsonDocument::fromJson(reply.arguments().constFirst().toString().toUtf8()).array();
    for (const QJsonValue &entry : all) {
        if (entry.toArray().at(0).toString() == kind)
            selected.append(entry);
    }
    return selected;
}

bool PortalDesktop::activate(const QString &session, const QString &shortcutId, const QString &token)
{
    return control(QStringLiteral("Activate"), { session, shortcutId, token }).type() == QDBusMessage::ReplyMessage;
}

bool PortalDesktop::endSession(const QString &session)
{
    return control(QStringLiteral("EndSession"), { session }).type() == QDBusMessage::ReplyMessage;
}

// Asks the process to end and waits up to five seconds. A process that was never started, or has
// already ended, is left alone, so stopping twice does no harm.
void PortalDesktop::stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    process.waitForFinished(5000);
}

} // namespace ivoreld::test
