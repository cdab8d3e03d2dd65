/*
 * Drives a Python helper process by writing one line of text per input and blocking until a line
 * comes back. start() launches the helper and must succeed first; the input methods then build
 * their line and pass it to command(), which returns true for the answer "ok". They all share the
 * one process, which the destructor ends.
 */
#include "support/WaylandInput.h"

#include <QDebug>

namespace ivoreld::test
{
namespace
{

QString buttonName(Qt::MouseButton button)
{
    switch (button) {
    case Qt::RightButton:
        return QStringLiteral("right");
    case Qt::MiddleButton:
        return QStringLiteral("middle");
    default:
        return QStringLiteral("left");
    }
}

QString point(const QPoint &at)
{
    return QStringLiteral("%1 %2").arg(at.x()).arg(at.y());
}

} // namespace

WaylandInput::~WaylandInput()
{
    if (m_helper.state() == QProcess::NotRunning)
        return;
    // Its devices leave the seat when it reads the end of its commands.
    m_helper.closeWriteChannel();
    // Past five seconds the helper is killed; the second wait lets it end before QProcess is
    // destroyed.
    if (!m_helper.waitForFinished(5000)) {
        m_helper.kill();
        m_helper.waitForFinished();
    }
}

// An empty result means success, otherwise it is the error text. With a 1920x1080 layout the first
// command is "move 960 540".
QString WaylandInput::start(const QString &display, const QSize &layout)
{
    const QString script
        = qEnvironmentVariable("IVORELD_SOURCE_DIR") + QStringLiteral("/tests/capture/wayland/virtual_input.py");
    // Errors go to the test's own stderr, so a Python traceback is not read as an answer.
    m_helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_helper.start(QStringLiteral("/usr/bin/python3"),
        { script, display, QString::number(layout.width()), QString::number(layout.height()) });
    if (!m_helper.waitForStarted(5000))
        return QStringLiteral("Could not run %1").arg(script);
    // The devices exist once a first command is answered.
    if (!move(QPoint(layout.width() / 2, layout.height() / 2)))
        return QStringLiteral("The compositor took no virtual pointer or keyboard");
    return {};
}

bool WaylandInput::move(const QPoint &to)
{
    return command(QStringLiteral("move ") + point(to));
}

bool WaylandInput::click(const QPoint &at, Qt::MouseButton button)
{
    // A failed move returns false without sending the click.
    return move(at) && command(QStringLiteral("click ") + buttonName(button));
}

bool WaylandInput::press(Qt::MouseButton button)
{
    return command(QStringLiteral("down ") + buttonName(button));
}

bool WaylandInput::release(Qt::MouseButton button)
{
    return command(QStringLiteral("up ") + buttonName(button));
}

bool WaylandInput::drag(const QPoint &from, const QPoint &to)
{
    return command(QStringLiteral("drag ") + point(from) + QLatin1Char(' ') + point(to));
}

bool WaylandInput::key(const QString &combination)
{
    return command(QStringLiteral("key ") + combination);
}

bool WaylandInput::type(const QString &text)
{
    return command(QStringLiteral("type ") + text);
}

bool WaylandInput::command(const QString &line)
{
    // This also covers a call before start().
    if (m_helper.state() != QProcess::Running)
        return false;
    m_helper.write(line.toUtf8() + '\n');
    // Data may arrive in pieces, so wait for a whole line; the ten seconds restart with each
    // piece.
    while (!m_helper.canReadLine()) {
        if (!m_helper.waitForReadyRead(10000)) {
            qWarning().noquote() << "The virtual input did not answer" << line;
            return false;
        }
    }
    const QByteArray answer = m_helper.readLine().trimmed();
    if (answer != "ok")
        qWarning().noquote() << "The virtual input refused" << line << ':' << answer;
    return answer == "ok";
}

} // namespace ivoreld::test
