#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace ivoreld::test
{

// A D-Bus session bus that belongs to one test: a dbus-daemon of its own that starts no
// services on demand, so that only what the test itself starts is on the bus, and a name
// that leaves the bus stays gone. A test that needs activatable names passes a folder of
// .service files of its own.
class PrivateBus
{
public:
    explicit PrivateBus(const QString &serviceDirectory = QString());
    ~PrivateBus();

    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool isValid() const { return !m_address.isEmpty(); }
    QString errorString() const { return m_error; }
    QString address() const { return m_address; }

    // Makes this bus the session bus of the test process. Call it before anything touches
    // QDBusConnection::sessionBus(): the framework connects once and keeps that connection.
    void applyToThisProcess() const;

    // The environment for a child process that is to use this bus.
    QProcessEnvironment processEnvironment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

    // Whether /usr/bin/python3 can run the D-Bus helper scripts of the tests.
    static bool hasPythonDBus();

    // Waits until `name` has an owner on the session bus of this process.
    static bool waitForName(const QString &name, int timeoutMs = 10000);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};

} // namespace ivoreld::test
