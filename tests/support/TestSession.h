#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace ivoreld::test
{

// The tests' small session manager (tests/app/TestSessionManager.cpp, on the desktops' own session
// library) run for one test: a program started with its address joins it, a logout asks every
// client to save itself, and what the clients answered comes back one line each.
class TestSession
{
public:
    // Stops the session manager, which ends when its input closes.
    ~TestSession();

    // Where the session manager is, when it was built (it needs libSM); empty otherwise.
    static QString managerPath();

    // Starts it and waits for its address; false when it does not come.
    bool start();
    // The value of SESSION_MANAGER for the programs that join.
    QString address() const { return m_address; }

    // Waits until the session manager says `line` (with its line feed) since the last forget().
    bool waitFor(const QByteArray &line, int timeoutMs = 15000);
    QByteArray said();
    // Only what it says from now on counts.
    void forget();
    // Asks every client to save itself for the end of the session, allowing questions or not.
    void logout(bool questionsAllowed = true);

private:
    QProcess m_process;
    QByteArray m_said;
    QString m_address;
};

} // namespace ivoreld::test
