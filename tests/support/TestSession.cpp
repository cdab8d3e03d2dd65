/*
 * Talks to a session manager child in lines: commands go to its input, and its output gathers in
 * one buffer that the waits search. start() comes first, as it takes the first line for the
 * address and then empties the buffer.
 */
#include "support/TestSession.h"

#include <QTest>

namespace ivoreld::test
{

TestSession::~TestSession()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

QString TestSession::managerPath()
{
    return qEnvironmentVariable("IVORELD_TEST_SESSION_MANAGER");
}

bool TestSession::start()
{
    m_process.start(managerPath(), QStringList());
    if (!m_process.waitForStarted() || !waitFor("\n", 10000))
        return false;
    const QByteArray first = m_said.left(m_said.indexOf('\n'));
    if (!first.startsWith("SESSION_MANAGER="))
        return false;
    m_address = QString::fromUtf8(first.mid(int(qstrlen("SESSION_MANAGER="))));
    forget();
    return true;
}

QByteArray TestSession::said()
{
    // Reading drains the channel, so the text is kept for later waits.
    m_said += m_process.readAllStandardOutput();
    return m_said;
}

bool TestSession::waitFor(const QByteArray &line, int timeoutMs)
{
    return QTest::qWaitFor([&] { return said().contains(line); }, timeoutMs);
}

void TestSession::forget()
{
    // Fetches output already waiting, which would otherwise count as new.
    said();
    m_said.clear();
}

void TestSession::logout(bool questionsAllowed)
{
    m_process.write(questionsAllowed ? "logout\n" : "logout-without-questions\n");
}

} // namespace ivoreld::test
