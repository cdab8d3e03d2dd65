#pragma once

#include <QObject>

class QSocketNotifier;

namespace ivoreld
{

// SIGTERM (a service stopped, most desktops' logout), SIGHUP (the terminal closed) and SIGINT
// (Ctrl+C) as events of the event loop instead of the end of the process, so that the program can
// finish a recording's file and keep unsaved images before it goes. The handler only writes the
// signal's number into a pipe that the event loop reads. One object at a time; a signal that was
// ignored when the program started (nohup) stays ignored.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    // Gives the signals back their earlier handlers.
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    // "SIGTERM", for the log.
    static const char *name(int signal);
    // Ends the process by `signal` itself, as it would have ended without a handler: nothing more
    // is written or waited for.
    [[noreturn]] static void endBy(int signal);

Q_SIGNALS:
    void received(int signal);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace ivoreld
