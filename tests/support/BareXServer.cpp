/*
 * Runs Xvfb as a child process and learns from its output which display it took. start() launches
 * it, waits for that number and only then changes this process's environment, so a failed start
 * leaves the environment as it was. The destructor ends the child.
 */
#include "support/BareXServer.h"

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <csignal>

#include <sys/prctl.h>

namespace ivoreld::test
{

BareXServer::~BareXServer()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    // SIGTERM gets five seconds before the process is killed; the second wait lets QProcess
    // collect it before being destroyed.
    if (!m_server.waitForFinished(5000)) {
        m_server.kill();
        m_server.waitForFinished();
    }
}

QString BareXServer::start()
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        return QStringLiteral("Xvfb is not installed (scripts/install-deps --test)");
    // The server writes the display number it picked to standard output once it accepts clients.
    m_server.setProgram(QStringLiteral("Xvfb"));
    m_server.setArguments(
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24") });
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs in the child before exec. Linux ties this signal to the thread that started the child,
    // so that thread must outlive the server.
    m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_server.start();
    if (!m_server.waitForStarted(5000))
        return QStringLiteral("Xvfb did not start: ") + m_server.errorString();
    QDeadlineTimer deadline(20000);
    while (!m_server.canReadLine() && !deadline.hasExpired() && m_server.state() == QProcess::Running)
        m_server.waitForReadyRead(100);
    const QByteArray number = m_server.readLine().trimmed();
    if (number.isEmpty())
        return QStringLiteral("Xvfb did not report its display");
    // A reported "7" becomes ":7".
    m_display = QLatin1Char(':') + QString::fromLatin1(number);
    qputenv("DISPLAY", m_display.toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    return {};
}

} // namespace ivoreld::test
