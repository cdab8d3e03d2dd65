#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <memory>

namespace ivoreld::test
{

class TestEnvironment;

// The path of the ivoreld executable under test (set by the test runner).
QString programPath();
// The program that executable brings up in its place, ivoreld-app, beside it.
QString applicationPath();

struct ProgramResult {
    bool finished = false;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
    qint64 elapsedMs = 0;
};

// Runs ivoreld to completion with the given arguments and environment.
ProgramResult runProgram(const QStringList &arguments, const QProcessEnvironment &environment, int timeoutMs = 30000);

// The program as the user's resident instance on a test home and the test X server: started in
// the background, sent commands as a second start of the executable sends them, and told to quit
// when done (killed if it will not). The home must outlive it.
class ResidentProgram
{
public:
    explicit ResidentProgram(const TestEnvironment &home);
    ~ResidentProgram();
    ResidentProgram(const ResidentProgram &) = delete;
    ResidentProgram &operator=(const ResidentProgram &) = delete;

    // The home's environment on the window system's platform (X11 unless told otherwise), which
    // the instance and every command get.
    QProcessEnvironment environment() const;
    // "wayland" for an instance on the Wayland desktop this process has joined.
    void setPlatform(const QString &platform) { m_platform = platform; }

    // Shell commands (a `ulimit`, say) that the instance is started after, in the same shell, so
    // that it runs under what they set; none by default.
    void setShellPrelude(const QString &commands) { m_shellPrelude = commands; }

    // Starts the instance and waits until its log gains a line with readyText: by default the one
    // that says its secrets were read, after which it acts on commands. The log outlives an
    // instance, so only lines written after the start count.
    bool start(const QByteArray &readyText = "Keychain read");
    // The same with an environment of the caller's own (a private bus, say), and the command
    // line of a start that asks for something at once.
    bool start(const QProcessEnvironment &environment, const QByteArray &readyText,
        const QStringList &arguments = { QStringLiteral("--background") });
    // Sends a command line to the instance; true when that second start exited with 0.
    bool send(const QStringList &arguments) const;
    // Asks the instance to quit and waits for it; kills it when it does not end in time.
    void stop();

    // The running instance (null before start).
    QProcess *process() const { return m_process.get(); }

    QString logPath() const;
    QByteArray log() const;
    bool waitForLog(const QByteArray &text, int timeoutMs = 15000) const;

private:
    const TestEnvironment &m_home;
    std::unique_ptr<QProcess> m_process;
    QString m_shellPrelude;
    QString m_platform = QStringLiteral("xcb");
};

} // namespace ivoreld::test
