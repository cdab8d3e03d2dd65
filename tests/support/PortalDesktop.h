#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace ivoreld::test
{

// The real xdg-desktop-portal frontend on the test's private session bus, with the small test
// backend of tests/platform/portal_backend.py behind it (Screenshot, Access, GlobalShortcuts,
// Background).
// The bus must already be this process's session bus.
class PortalDesktop
{
public:
    PortalDesktop() = default;
    ~PortalDesktop();

    PortalDesktop(const PortalDesktop &) = delete;
    PortalDesktop &operator=(const PortalDesktop &) = delete;

    // Why the test cannot run here (no frontend, no python3-dbus), or empty.
    static QString missing();

    // `environment`: the bus and private home for both processes.
    bool startBackend(const QProcessEnvironment &environment);
    bool startFrontend(const QProcessEnvironment &environment);
    void stopFrontend();
    bool frontendRunning() const { return m_frontend.state() != QProcess::NotRunning; }

    // How the backend answers (see portal_backend.py).
    bool setBehaviour(const QJsonObject &behaviour);
    // What the backend has been asked, only the entries of one kind.
    QJsonArray calls(const QString &kind);
    // Sends Activated for the session, as the desktop does when its key is pressed.
    bool activate(const QString &session, const QString &shortcutId, const QString &token);
    // Ends a session from the desktop's side.
    bool endSession(const QString &session);

    static const QString kPortalService;

private:
    static void stop(QProcess &process);

    QProcess m_backend;
    QProcess m_frontend;
};

} // namespace ivoreld::test
