#pragma once

#include <QProcess>
#include <QString>

namespace ivoreld::test
{

// A private Xvfb without any window manager, for one test process. Start it before the GUI
// application object: it points this process's DISPLAY at the new server and selects the xcb
// platform. The server goes when this object goes, or with the test process if that dies first.
class BareXServer
{
public:
    BareXServer() = default;
    ~BareXServer();
    BareXServer(const BareXServer &) = delete;
    BareXServer &operator=(const BareXServer &) = delete;

    // Returns why the server could not start, or an empty text when it runs.
    QString start();
    QString display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

} // namespace ivoreld::test
