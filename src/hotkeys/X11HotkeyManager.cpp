#include "hotkeys/X11HotkeyManager.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QList>
#include <optional>

#include <xcb/xcb.h>

#include "hotkeys/HotkeyKeys.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/X11.h"

namespace ivoreld
{
namespace
{

constexpr quint16 kLockMask = 0x02;
constexpr quint16 kNumLockMask = 0x10; // Mod2
// Caps Lock and Num Lock must not decide whether a hotkey fires: each chord is grabbed with
// every combination of the two.
constexpr quint16 kLockVariants[] = { 0, kLockMask, kNumLockMask, kLockMask | kNumLockMask };
// Shift, Control, Mod1 (Alt) and Mod4 (Super): the modifiers a hotkey can carry.
constexpr quint16 kHotkeyModifiers = 0x4d;
constexpr quint8 kKeyPress = 2;

template <typename T> using XReply = x11::Reply<T>;

QString cannotBeUsed()
{
    return QCoreApplication::translate("HotkeyManager", "This key cannot be used as a global hotkey.");
}

// The keyboard mapping of the whole keycode range, read once per setBindings().
class KeyboardMapping
{
public:
    explicit KeyboardMapping(xcb_connection_t *connection)
    {
        const xcb_setup_t *setup = xcb_get_setup(connection);
        m_minimum = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        m_reply.reset(xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, quint8(count)), nullptr));
    }

    bool isValid() const { return m_reply != nullptr; }

    // The keycodes whose unshifted or shifted symbol is `keysym`.
    QList<quint8> keycodes(quint32 keysym) const
    {
        QList<quint8> found;
        if (!m_reply)
            return found;
        const int perKeycode = m_reply->keysyms_per_keycode;
        const int columns = qMin(perKeycode, 2);
        const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(m_reply.get());
        const int total = xcb_get_keyboard_mapping_keysyms_length(m_reply.get());
        for (int index = 0; perKeycode > 0 && index + perKeycode <= total; index += perKeycode) {
            for (int column = 0; column < columns; ++column) {
                if (symbols[index + column] == keysym) {
                    found << quint8(m_minimum + index / perKeycode);
                    break;
                }
            }
        }
        return found;
    }

private:
    quint8 m_minimum = 0;
    XReply<xcb_get_keyboard_mapping_reply_t> m_reply;
};

class X11HotkeyManager : public HotkeyManager, public QAbstractNativeEventFilter
{
public:
    explicit X11HotkeyManager(QObject *parent)
        : HotkeyManager(parent)
        , m_connection(x11::connection())
        , m_root(x11::rootWindow())
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~X11HotkeyManager() override
    {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        releaseGrabs();
    }

    QString backendName() const override { return QStringLiteral("XGrabKey"); }

    void setBindings(const Bindings &bindings) override
    {
        m_bindings = bindings;
        releaseGrabs();
        m_dispatch.clear();

        Problems problems;
        std::optional<KeyboardMapping> mapping;
        QMap<int, CaptureMode> taken;
        for (auto it = bindings.cbegin(); it != bindings.cend(); ++it) {
            const CaptureMode mode = it.key();
            if (it.value().isEmpty())
                continue;
            // The keypad flag names no key of its own: a keypad digit is that digit.
            const QKeyCombination first = hotkeys::firstChord(it.value());
            const QKeyCombination chord(first.keyboardModifiers() & ~Qt::KeypadModifier, first.key());
            const std::optional<hotkeys::SupportedKey> key = hotkeys::supportedKey(chord.key());
            if (!key || !m_connection || !m_root) {
                problems.insert(mode, cannotBeUsed());
                continue;
            }
            // A second mode on the same chord could never fire: say so rather than grab it again.
            if (taken.contains(chord.toCombined())) {
                problems.insert(mode,
                    QCoreApplication::translate("HotkeyManager", "%1 is used for both \"%2\" and \"%3\".")
                        .arg(it.value().toString(QKeySequence::NativeText),
                            captureModeLabel(taken.value(chord.toCombined())), captureModeLabel(mode)));
                continue;
            }
            taken.insert(chord.toCombined(), mode);
            if (!mapping)
                mapping.emplace(m_connection);
            const QList<quint8> keycodes = mapping->keycodes(key->keysym);
            if (keycodes.isEmpty()) {
                problems.insert(mode, cannotBeUsed());
                continue;
            }
            const quint16 mask = hotkeys::x11ModifierMask(chord.keyboardModifiers());
            if (!grabAll(keycodes, mask)) {
                problems.insert(mode,
                    QCoreApplication::translate("HotkeyManager", "Another app already uses %1.")
                        .arg(it.value().toString(QKeySequence::NativeText)));
                continue;
            }
            for (quint8 keycode : keycodes)
                m_dispatch.append({ keycode, mask, mode });
        }
        if (m_connection)
            xcb_flush(m_connection);
        setErrors(problems);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != kKeyPress)
            return false;
        const auto *press = static_cast<const xcb_key_press_event_t *>(message);
        // Only presses the grabs delivered; keys typed into the program's own windows pass on.
        if (press->event != m_root || m_root == 0)
            return false;
        const quint16 state = press->state & kHotkeyModifiers;
        for (const Grab &grab : std::as_const(m_dispatch)) {
            if (grab.keycode == press->detail && grab.mask == state) {
                Q_EMIT activated(grab.mode);
                return true;
            }
        }
        return false;
    }

private:
    struct KeyGrab {
        quint8 keycode;
        quint16 modifiers;
    };
    struct Grab {
        quint8 keycode;
        quint16 mask;
        CaptureMode mode;
    };

    // Grabs every keycode with every lock variant; all or nothing, so that a chord another
    // client holds in one variant does not keep half its grabs here.
    bool grabAll(const QList<quint8> &keycodes, quint16 mask)
    {
        QList<std::pair<KeyGrab, xcb_void_cookie_t>> requests;
        for (quint8 keycode : keycodes) {
            for (quint16 variant : kLockVariants) {
                const quint16 modifiers = mask | variant;
                requests.append({ { keycode, modifiers },
                    xcb_grab_key_checked(
                        m_connection, 0, m_root, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC) });
            }
        }
        QList<KeyGrab> granted;
        bool refused = false;
        for (const auto &[grab, cookie] : std::as_const(requests)) {
            XReply<xcb_generic_error_t> error(xcb_request_check(m_connection, cookie));
            if (error)
                refused = true;
            else
                granted.append(grab);
        }
        if (refused) {
            for (const KeyGrab &grab : std::as_const(granted))
                xcb_ungrab_key(m_connection, grab.keycode, m_root, grab.modifiers);
            return false;
        }
        m_grabs.append(granted);
        return true;
    }

    void releaseGrabs()
    {
        if (m_connection && !m_grabs.isEmpty()) {
            for (const KeyGrab &grab : std::as_const(m_grabs))
                xcb_ungrab_key(m_connection, grab.keycode, m_root, grab.modifiers);
            // A round trip: once this returns, the server has let the keys go, and another app
            // that takes one of them next is not refused.
            XReply<xcb_get_input_focus_reply_t>(
                xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        }
        m_grabs.clear();
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    QList<KeyGrab> m_grabs;
    QList<Grab> m_dispatch;
};

} // namespace

HotkeyManager *createX11HotkeyManager(QObject *parent)
{
    return new X11HotkeyManager(parent);
}

} // namespace ivoreld
