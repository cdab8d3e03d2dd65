#pragma once

class QObject;

namespace ivoreld
{

class HotkeyManager;

// Hotkeys as passive key grabs on the X root window, through the application's own X
// connection. A child of `parent`, installed as a native event filter of the application;
// nothing is grabbed until setBindings().
HotkeyManager *createX11HotkeyManager(QObject *parent);

} // namespace ivoreld
