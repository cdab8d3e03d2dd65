#pragma once

class QObject;

namespace ivoreld
{

class HotkeyManager;

// Hotkeys through the desktop portal's GlobalShortcuts interface (Wayland): the desktop owns
// the keys, the program offers its configured ones as preferred triggers. A child of `parent`;
// no session is requested until the first setBindings().
HotkeyManager *createPortalHotkeyManager(QObject *parent);

} // namespace ivoreld
