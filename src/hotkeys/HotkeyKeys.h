#pragma once

#include <QKeyCombination>
#include <QKeySequence>
#include <QString>
#include <optional>

// The keys that can be global hotkeys, and how each backend names them. X11 and the portal
// share one set, so that a hotkey the user picks works the same on either.
namespace ivoreld::hotkeys
{

struct SupportedKey {
    quint32 keysym = 0; // the X symbol the X11 backend looks for
    QString triggerName; // the name in the portal's trigger notation
};

// The first chord of the sequence, or the empty combination for an empty sequence. Only the
// first chord of a multi-chord sequence is ever used as a global hotkey.
QKeyCombination firstChord(const QKeySequence &sequence);

// Nothing for a key outside the supported set. The keypad flag does not matter: only the key does.
std::optional<SupportedKey> supportedKey(Qt::Key key);

// The X modifier mask of the chord's Shift, Control, Alt and Meta; other flags are ignored.
quint16 x11ModifierMask(Qt::KeyboardModifiers modifiers);

// "CTRL+ALT+SHIFT+LOGO+key", or empty when there is no first chord or its key is unsupported.
QString portalTrigger(const QKeySequence &sequence);

} // namespace ivoreld::hotkeys
