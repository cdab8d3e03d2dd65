/*
 * Finds out whether a key chord is held by trying to grab it on the root window over a separate
 * connection. grab() turns the keysym into a keycode, asks the server and notes each success in
 * m_held, the list that release() gives back and empties. isFree() and isTaken() both count the
 * lock variants that could be grabbed, and that count ends with release().
 */
#include "support/XKeyGrabber.h"

#include <QDeadlineTimer>
#include <QThread>
#include <cstdlib>

#include <xcb/xcb.h>

namespace ivoreld::test
{
namespace
{

// A grab matches the modifier state exactly, so a chord has to be tried once for each combination
// of the lock bits.
constexpr quint16 kLockVariants[] = { 0, 0x02, 0x10, 0x12 };

} // namespace

XKeyGrabber::XKeyGrabber()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    m_connection = connection;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
}

XKeyGrabber::~XKeyGrabber()
{
    if (!m_connection)
        return;
    release();
    xcb_disconnect(m_connection);
}

quint8 XKeyGrabber::keycode(quint32 keysym) const
{
    if (!m_connection)
        return 0;
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    // Both ends of the keycode range count, hence the + 1: keycodes 8 to 255 are 248.
    xcb_get_keyboard_mapping_reply_t *reply = xcb_get_keyboard_mapping_reply(m_connection,
        xcb_get_keyboard_mapping(m_connection, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
        nullptr);
    if (!reply)
        return 0;
    quint8 found = 0;
    const int perKeycode = reply->keysyms_per_keycode;
    const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(reply);
    const int total = xcb_get_keyboard_mapping_keysyms_length(reply);
    // The reply is a flat table with perKeycode symbols for each keycode. With a lowest keycode of
    // 8 and 7 symbols each, index 14 belongs to keycode 10. A perKeycode of 0 would never advance
    // the index, so it ends the loop at once.
    for (int index = 0; perKeycode > 0 && index + perKeycode <= total && found == 0; index += perKeycode) {
        for (int column = 0; column < qMin(perKeycode, 2); ++column) {
            if (symbols[index + column] == keysym)
                found = quint8(setup->min_keycode + index / perKeycode);
        }
    }
    std::free(reply);
    return found;
}

bool XKeyGrabber::grab(quint32 keysym, quint16 modifiers)
{
    const quint8 code = keycode(keysym);
    if (code == 0)
        return false;
    // The checked form waits for the server's verdict; a chord held by another client comes back
    // as an error.
    xcb_generic_error_t *error = xcb_request_check(m_connection,
        xcb_grab_key_checked(m_connection, 0, m_root, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    if (error) {
        std::free(error);
        return false;
    }
    m_held.append({ code, modifiers });
    return true;
}

void XKeyGrabber::release()
{
    // An ungrab has to name the same keycode and modifiers as the grab, which is why both are
    // stored.
    for (const Held &held : std::as_const(m_held))
        xcb_ungrab_key(m_connection, held.keycode, m_root, held.modifiers);
    m_held.clear();
    // A round trip: the ungrabs have reached the server when this returns.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

bool XKeyGrabber::receivedKeyPress(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The queue is read before the time is checked, so a timeout of 0 still finds a press that has
    // already arrived. Other events are discarded on the way.
    do {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            // The top bit only marks events sent by another client, so it is masked off before
            // comparing.
            const bool press = (event->response_type & 0x7f) == XCB_KEY_PRESS;
            std::free(event);
            if (press)
                return true;
        }
        QThread::msleep(10);
    } while (!deadline.hasExpired());
    return false;
}

int XKeyGrabber::countFreeVariants(quint32 keysym, quint16 modifiers)
{
    int free = 0;
    for (quint16 variant : kLockVariants) {
        if (grab(keysym, modifiers | variant))
            ++free;
    }
    release();
    return free;
}

bool XKeyGrabber::isFree(quint32 keysym, quint16 modifiers)
{
    // The 4 is the number of entries in kLockVariants and must follow it. A count of 1 to 3 makes
    // the chord neither free nor taken.
    return countFreeVariants(keysym, modifiers) == 4;
}

bool XKeyGrabber::isTaken(quint32 keysym, quint16 modifiers)
{
    return countFreeVariants(keysym, modifiers) == 0;
}

} // namespace ivoreld::test
