#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>

struct xcb_connection_t;

namespace ivoreld::test
{

// Another X client of the test's X server, on a connection of its own: it makes plain windows
// and writes whatever properties a test wants on them (or on the root window).
class XClient
{
public:
    XClient();
    ~XClient();
    XClient(const XClient &) = delete;
    XClient &operator=(const XClient &) = delete;

    bool isConnected() const { return m_connection != nullptr; }
    quint32 root() const { return m_root; }

    enum class Kind { InputOutput, InputOnly };
    // A top-level window, not yet mapped; the server stacks it above the others.
    quint32 createWindow(const QRect &geometry, Kind kind = Kind::InputOutput);
    void map(quint32 window);
    void destroy(quint32 window);
    void raise(quint32 window);
    void setProperty(quint32 window, const QByteArray &name, const QByteArray &type, const QByteArray &bytes);
    void setProperty(quint32 window, const QByteArray &name, const QByteArray &type, const QList<quint32> &values);
    void deleteProperty(quint32 window, const QByteArray &name);
    quint32 atom(const QByteArray &name);
    // Waits until the server has handled everything sent so far.
    void sync();

private:
    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    quint8 m_depth = 0;
    quint32 m_visual = 0;
};

} // namespace ivoreld::test
