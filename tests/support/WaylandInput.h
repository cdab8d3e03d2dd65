#pragma once

#include <QPoint>
#include <QProcess>
#include <QSize>
#include <QString>

namespace ivoreld::test
{

// A mouse and a keyboard on the seat of a headless wlroots compositor, there for as long as this
// object lives, as a user's are (tests/capture/wayland/virtual_input.py). Each call returns once
// the compositor has taken the input; false when it could not be given.
class WaylandInput
{
public:
    WaylandInput() = default;
    ~WaylandInput();
    WaylandInput(const WaylandInput &) = delete;
    WaylandInput &operator=(const WaylandInput &) = delete;

    // `display`: the compositor's socket; `layout`: the outputs' logical extent, in which every
    // point below is given.
    QString start(const QString &display, const QSize &layout);

    bool move(const QPoint &to);
    bool click(const QPoint &at, Qt::MouseButton button = Qt::LeftButton);
    bool press(Qt::MouseButton button);
    bool release(Qt::MouseButton button);
    // Presses at `from`, moves to `to` in a few steps and releases, as a hand drags.
    bool drag(const QPoint &from, const QPoint &to);
    // A key by its xkb name with its modifiers held: "Return", "shift+Right", "ctrl+z".
    bool key(const QString &combination);
    // Letters, digits and spaces of the US layout.
    bool type(const QString &text);

private:
    bool command(const QString &line);

    QProcess m_helper;
};

} // namespace ivoreld::test
