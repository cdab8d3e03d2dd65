/*
 * Turns a Qt key sequence into the two forms the hotkey backends need: an X keysym with a modifier
 * mask, and a textual portal trigger. supportedKey() is the one place that decides which keys
 * qualify, and it yields both names of a key together, so the backends cannot drift apart.
 * portalTrigger() builds on it and on firstChord(). Nothing here keeps state; the tables are
 * constant.
 */
#include "hotkeys/HotkeyKeys.h"

#include <QStringList>

namespace ivoreld::hotkeys
{
namespace
{

struct NamedKey {
    Qt::Key key;
    quint32 keysym;
    const char *triggerName;
};

// Keys whose keysym cannot be worked out from the Qt key code. A key added here becomes supported
// in both notations at once, so both columns have to be right.
constexpr NamedKey kNamedKeys[] = {
    { Qt::Key_Space, 0x20, "space" },
    { Qt::Key_Minus, 0x2d, "minus" },
    { Qt::Key_Equal, 0x3d, "equal" },
    { Qt::Key_Escape, 0xff1b, "Escape" },
    { Qt::Key_Tab, 0xff09, "Tab" },
    { Qt::Key_Return, 0xff0d, "Return" },
    { Qt::Key_Insert, 0xff63, "Insert" },
    { Qt::Key_Delete, 0xffff, "Delete" },
    { Qt::Key_Pause, 0xff13, "Pause" },
    { Qt::Key_Print, 0xff61, "Print" },
    { Qt::Key_Home, 0xff50, "Home" },
    { Qt::Key_End, 0xff57, "End" },
    { Qt::Key_Left, 0xff51, "Left" },
    { Qt::Key_Up, 0xff52, "Up" },
    { Qt::Key_Right, 0xff53, "Right" },
    { Qt::Key_Down, 0xff54, "Down" },
    { Qt::Key_PageUp, 0xff55, "Page_Up" },
    { Qt::Key_PageDown, 0xff56, "Page_Down" },
    { Qt::Key_ScrollLock, 0xff14, "Scroll_Lock" },
};

constexpr quint32 kKeysymF1 = 0xffbe;
constexpr quint16 kShiftMask = 0x01;
constexpr quint16 kControlMask = 0x04;
constexpr quint16 kMod1Mask = 0x08;
constexpr quint16 kMod4Mask = 0x40;

} // namespace

QKeyCombination firstChord(const QKeySequence &sequence)
{
    // The default combination carries Qt::Key_unknown, which supportedKey() rejects, so an empty
    // sequence ends as an empty trigger.
    return sequence.isEmpty() ? QKeyCombination() : sequence[0];
}

std::optional<SupportedKey> supportedKey(Qt::Key key)
{
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        const char digit = char('0' + (key - Qt::Key_0));
        return SupportedKey { quint32(digit), QString(QLatin1Char(digit)) };
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        // The lower-case letter serves as keysym and name alike: Key_A gives 0x61 and "a". Shift
        // is carried by the modifiers, not by the letter's case.
        const char letter = char('a' + (key - Qt::Key_A));
        return SupportedKey { quint32(letter), QString(QLatin1Char(letter)) };
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        const int number = key - Qt::Key_F1 + 1;
        // Function keys have consecutive keysyms: F12 gives 0xffbe + 11 = 0xffc9.
        return SupportedKey { kKeysymF1 + quint32(number - 1), QStringLiteral("F%1").arg(number) };
    }
    for (const NamedKey &named : kNamedKeys) {
        if (named.key == key)
            return SupportedKey { named.keysym, QString::fromLatin1(named.triggerName) };
    }
    return std::nullopt;
}

quint16 x11ModifierMask(Qt::KeyboardModifiers modifiers)
{
    quint16 mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= kShiftMask;
    if (modifiers & Qt::ControlModifier)
        mask |= kControlMask;
    if (modifiers & Qt::AltModifier)
        mask |= kMod1Mask;
    if (modifiers & Qt::MetaModifier)
        mask |= kMod4Mask;
    return mask;
}

QString portalTrigger(const QKeySequence &sequence)
{
    const QKeyCombination chord = firstChord(sequence);
    const std::optional<SupportedKey> key = supportedKey(chord.key());
    if (!key)
        return QString();
    const Qt::KeyboardModifiers modifiers = chord.keyboardModifiers();
    // Modifiers go in a fixed order and the key comes last, so Ctrl+Shift+A becomes
    // "CTRL+SHIFT+a".
    QStringList parts;
    if (modifiers & Qt::ControlModifier)
        parts << QStringLiteral("CTRL");
    if (modifiers & Qt::AltModifier)
        parts << QStringLiteral("ALT");
    if (modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("SHIFT");
    if (modifiers & Qt::MetaModifier)
        parts << QStringLiteral("LOGO");
    parts << key->triggerName;
    return parts.join(QLatin1Char('+'));
}

} // namespace ivoreld::hotkeys
