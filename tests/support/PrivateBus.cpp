/*
 * Writes a bus configuration into a temporary folder, runs dbus-daemon on it and keeps the address
 * the daemon prints. The constructor does all of this and returns at the first failure with
 * m_error set, so an empty m_address is what marks an unusable bus. The address then reaches this
 * process through applyToThisProcess() and its children through processEnvironment().
 * waitForName() asks QDBusConnection::sessionBus(), so it looks at this bus only if
 * applyToThisProcess() ran before that connection was first used.
 */
#include "support/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <csignal>

#include <sys/prctl.h>

namespace ivoreld::test
{
namespace
{

// Only the test's own <servicedir>, if any: nothing of the system is started on demand.
const char kConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
%2
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

} // namespace

PrivateBus::PrivateBus(const QString &serviceDirectory)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder for the bus");
        return;
    }
    const QString configPath = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    // Both placeholders are filled in one pass, so a "%2" inside the temporary path would be left
    // alone. Without a service directory the second one becomes an empty line.
    if (!config.open(QIODevice::WriteOnly)
        || config.write(QString::fromLatin1(kConfig)
                            .arg(m_dir.path(),
                                serviceDirectory.isEmpty()
                                    ? QString()
                                    : QStringLiteral("  <servicedir>%1</servicedir>").arg(serviceDirectory))
                            .toUtf8())
            < 0) {
        m_error = QStringLiteral("could not write %1").arg(configPath);
        return;
    }
    // Closing flushes the buffered text; the daemon started below has to find the whole file.
    config.close();

    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    // With --nofork the daemon stays the direct child that the destructor can stop, and descriptor
    // 1 is the standard output that is read below.
    m_daemon.setArguments({ QStringLiteral("--nofork"), QStringLiteral("--config-file=") + configPath,
        QStringLiteral("--print-address=1") });
    // The bus goes when the test goes, even when the test crashes; the services on it follow.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_daemon.start();
    if (!m_daemon.waitForStarted(5000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return;
    }
    // Waits for a complete line, in steps of at most 100 ms, so that half an address is never
    // taken.
    QDeadlineTimer deadline(10000);
    while (!m_daemon.canReadLine() && !deadline.hasExpired())
        m_daemon.waitForReadyRead(100);
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty())
        m_error
            = QStringLiteral("dbus-daemon printed no address: ") + QString::fromUtf8(m_daemon.readAllStandardError());
}

PrivateBus::~PrivateBus()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
}

void PrivateBus::applyToThisProcess() const
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
}

QProcessEnvironment PrivateBus::processEnvironment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    return base;
}

bool PrivateBus::hasPythonDBus()
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral("-c"), QStringLiteral("import dbus, dbus.service, gi.repository.GLib") });
    // waitForFinished() is also false when the interpreter could not be started, so a missing
    // python3 gives false like a failed import.
    return python.waitForFinished(10000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

bool PrivateBus::waitForName(const QString &name, int timeoutMs)
{
    QDBusConnectionInterface *busInterface = QDBusConnection::sessionBus().interface();
    if (!busInterface)
        return false;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (busInterface->isServiceRegistered(name).value())
            return true;
        // Runs this process's pending events between two queries, so that work on its event loop
        // goes on during the wait.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return false;
}

} // namespace ivoreld::test
