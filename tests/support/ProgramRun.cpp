/*
 * Runs the executable under test as a child process, either once to its end or as an instance that
 * stays in the background. The instance is watched through its log file under the test home, read
 * anew at each poll, since its output goes straight to the test's own streams. Commands reach it
 * through a second, short run of the same executable, so send() and stop() rest on runProgram().
 */
#include "support/ProgramRun.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "support/TestEnvironment.h"

namespace ivoreld::test
{

QString programPath()
{
    return qEnvironmentVariable("IVORELD_BINARY");
}

QString applicationPath()
{
    return QFileInfo(programPath()).absolutePath() + QStringLiteral("/ivoreld-app");
}

ProgramResult runProgram(const QStringList &arguments, const QProcessEnvironment &environment, int timeoutMs)
{
    ProgramResult result;
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    process.start(programPath(), arguments);
    // False on a time-out and also when the program could not be started, so callers look at
    // finished before they trust the exit code.
    result.finished = process.waitForFinished(timeoutMs);
    result.elapsedMs = timer.elapsed();
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    // A process ended by a signal, as by the kill above, has no exit code of its own; -1 stands
    // for that.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

ResidentProgram::ResidentProgram(const TestEnvironment &home)
    : m_home(home)
{
}

ResidentProgram::~ResidentProgram()
{
    stop();
}

QProcessEnvironment ResidentProgram::environment() const
{
    QProcessEnvironment environment = m_home.processEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), m_platform);
    return environment;
}

bool ResidentProgram::start(const QByteArray &readyText)
{
    return start(environment(), readyText);
}

bool ResidentProgram::start(
    const QProcessEnvironment &environment, const QByteArray &readyText, const QStringList &arguments)
{
    // Counted before the process exists, or a quick start could already be included. With two
    // matches left by earlier instances, the wait below ends at the third.
    const qsizetype before = log().count(readyText);
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    // The shell gets the program as $0 and its arguments as $@, so none of them needs quoting.
    // With exec the program takes over the shell's process, so that m_process signals and waits
    // for the program itself.
    if (m_shellPrelude.isEmpty())
        m_process->start(programPath(), arguments);
    else
        m_process->start(QStringLiteral("/bin/sh"),
            QStringList {
                QStringLiteral("-c"), m_shellPrelude + QStringLiteral(" && exec \"$0\" \"$@\""), programPath() }
                + arguments);
    return m_process->waitForStarted(5000) && QTest::qWaitFor([&] { return log().count(readyText) > before; }, 15000);
}

bool ResidentProgram::send(const QStringList &arguments) const
{
    const ProgramResult result = runProgram(arguments, environment());
    if (result.finished && result.exitCode == 0)
        return true;
    // What the second start said is the only trace of why a hand-over failed.
    qWarning().noquote() << "Sending" << arguments.join(QLatin1Char(' ')) << "failed:"
                         << (result.finished ? QStringLiteral("exit code %1").arg(result.exitCode)
                                             : QStringLiteral("did not finish"))
                         << result.standardError.trimmed();
    return false;
}

void ResidentProgram::stop()
{
    // Null before a start and after an earlier stop(), so the destructor may call this again. The
    // answer to the quit is not needed, because the wait below decides whether to kill.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        send({ QStringLiteral("quit") });
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished();
        }
    }
    m_process.reset();
}

QString ResidentProgram::logPath() const
{
    return m_home.dataHome() + QStringLiteral("/Tarvona/Ivoreld/logs/ivoreld.log");
}

QByteArray ResidentProgram::log() const
{
    QFile file(logPath());
    // A log that does not exist yet reads as empty, which lets the waits begin before the program
    // has created it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool ResidentProgram::waitForLog(const QByteArray &text, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return log().contains(text); }, timeoutMs);
}

} // namespace ivoreld::test
