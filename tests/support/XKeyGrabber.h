#pragma once

#include <QList>
#include <QtGlobal>

struct xcb_connection_t;

namespace ivoreld::test
{

// Another client of the test X server that grabs keys on the root window: it takes a hotkey
// before the program does, and its grab attempts tell which keys the program holds.
class XKeyGrabber
{
public:
    XKeyGrabber();
    ~XKeyGrabber();

    XKeyGrabber(const XKeyGrabber &) = delete;
    XKeyGrabber &operator=(const XKeyGrabber &) = delete;

    bool isConnected() const { return m_connection != nullptr; }
    quint32 root() const { return m_root; }

    // The first keycode whose unshifted or shifted symbol is `keysym`, or 0.
    quint8 keycode(quint32 keysym) const;

    // Grabs the key with exactly these X modifiers; false when the server refuses (another
    // client holds it). A grab that succeeds is kept until release() or destruction.
    bool grab(quint32 keysym, quint16 modifiers);
    void release();

    // Whether a press of a key this client holds arrived within the time.
    bool receivedKeyPress(int timeoutMs);

    // Whether every lock variant (none, Caps Lock, Num Lock, both) of the chord is free: each
    // is grabbed and given back at once.
    bool isFree(quint32 keysym, quint16 modifiers);
    // Whether every lock variant is held by someone else.
    bool isTaken(quint32 keysym, quint16 modifiers);

private:
    struct Held {
        quint8 keycode;
        quint16 modifiers;
    };
    int countFreeVariants(quint32 keysym, quint16 modifiers);

    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    QList<Held> m_held;
};

} // namespace ivoreld::test
