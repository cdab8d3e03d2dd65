#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <cstdlib>
#include <memory>

struct xcb_connection_t;

// Small helpers for talking to the X server on the GUI's own connection. Windows and atoms are
// plain 32-bit X identifiers. Every call waits for its reply; GUI thread only.
namespace ivoreld::x11
{

// Predefined atoms, by number.
inline constexpr quint32 kAtomAtom = 4;
inline constexpr quint32 kAtomCardinal = 6;
inline constexpr quint32 kAtomString = 31;
inline constexpr quint32 kAtomWindow = 33;
inline constexpr quint32 kAtomWmName = 39;
inline constexpr quint32 kAtomWmClass = 67;

// Longer text properties are cut here.
inline constexpr int kMaxStringBytes = 4096;

// The GUI's X connection, or none when the application does not run on X11.
xcb_connection_t *connection();
// The root window of the connection's first screen; 0 without a connection or screen.
quint32 rootWindow();
// The atom for a name, from a process-wide cache filled on demand; 0 when unknown or without
// a connection.
quint32 atom(const QByteArray &name, bool onlyIfExists = false);
// A property of format 32 and the given type; empty when missing or of another format or type.
QList<quint32> cardinalProperty(quint32 window, quint32 property, quint32 type);
// A property of format 8 and the given type, at most kMaxStringBytes of it; empty when missing
// or of another format or type.
QByteArray stringProperty(quint32 window, quint32 property, quint32 type);

// Owns a reply that xcb allocated for the caller.
struct FreeReply {
    void operator()(void *reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

} // namespace ivoreld::x11
