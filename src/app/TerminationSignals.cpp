#include "app/TerminationSignals.h"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "base/Logging.h"

namespace ivoreld
{

namespace
{

constexpr std::array kSignals { SIGTERM, SIGINT, SIGHUP };

// Written from the handler: only plain data and async-signal-safe calls there.
int g_pipe[2] = { -1, -1 };
std::array<struct sigaction, kSignals.size()> g_previous {};
std::array<bool, kSignals.size()> g_handled {};

void onSignal(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds enough for the event loop to act on.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &number, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcApp) << "No pipe for termination signals: a signal will end the program at once";
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);

    struct sigaction action {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction previous {
        };
        sigaction(kSignals[i], nullptr, &previous);
        if (previous.sa_handler == SIG_IGN)
            continue;
        g_handled[i] = sigaction(kSignals[i], &action, &g_previous[i]) == 0;
    }
}

TerminationSignals::~TerminationSignals()
{
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (std::exchange(g_handled[i], false))
            sigaction(kSignals[i], &g_previous[i], nullptr);
    }
    delete m_notifier;
    for (int &end : g_pipe) {
        if (end >= 0)
            ::close(std::exchange(end, -1));
    }
}

const char *TerminationSignals::name(int signal)
{
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

void TerminationSignals::endBy(int signal)
{
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    // Only reached when the signal is blocked.
    ::_exit(128 + signal);
}

void TerminationSignals::readPipe()
{
    unsigned char numbers[16];
    ssize_t count;
    while ((count = ::read(g_pipe[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            Q_EMIT received(numbers[i]);
    }
}

} // namespace ivoreld
