#pragma once

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace ivoreld::test
{

// A real headless Wayland desktop for one test process (tests/capture/wayland/wayland-stack.sh):
// sway, pipewire, the real xdg-desktop-portal with its wlroots backend, on a private bus. It must
// be started before the GUI application object, because the test process joins it as a Wayland
// client; everything it started is stopped when this object goes.
class WaylandDesktop
{
public:
    WaylandDesktop()
        : m_dir(QStringLiteral("/tmp/ivoreld-wayland-XXXXXX"))
    {
    }

    ~WaylandDesktop()
    {
        if (m_stack.state() == QProcess::NotRunning)
            return;
        m_stack.closeWriteChannel();
        if (!m_stack.waitForFinished(15000)) {
            m_stack.terminate();
            m_stack.waitForFinished(5000);
        }
    }

    WaylandDesktop(const WaylandDesktop &) = delete;
    WaylandDesktop &operator=(const WaylandDesktop &) = delete;

    // Starts the desktop and points this process at it (QT_QPA_PLATFORM=wayland, its bus, its
    // display). Returns why it could not, or an empty text when it runs.
    QString start()
    {
        const QString missing = missingBinaries();
        if (!missing.isEmpty())
            return QStringLiteral("The headless Wayland desktop needs: %1 (scripts/install-deps --test)").arg(missing);
        const QString script
            = qEnvironmentVariable("IVORELD_SOURCE_DIR") + QStringLiteral("/tests/capture/wayland/wayland-stack.sh");
        m_stack.setProcessChannelMode(QProcess::ForwardedChannels);
        m_stack.start(QStringLiteral("bash"), { script, m_dir.path() });
        if (!m_stack.waitForStarted())
            return QStringLiteral("Could not run %1").arg(script);
        const QString envFile = m_dir.filePath(QStringLiteral("env"));
        for (int i = 0; i < 400 && !QFileInfo::exists(envFile) && m_stack.state() == QProcess::Running; ++i)
            m_stack.waitForFinished(50);
        QFile env(envFile);
        if (!env.open(QIODevice::ReadOnly))
            return QStringLiteral("The headless Wayland desktop did not come up; see the logs in %1").arg(m_dir.path());
        for (const QByteArray &line : env.readAll().split('\n')) {
            const qsizetype equals = line.indexOf('=');
            if (equals > 0)
                qputenv(line.left(equals).constData(), line.mid(equals + 1));
        }
        qputenv("QT_QPA_PLATFORM", "wayland");
        return {};
    }

    // Runs swaymsg against this desktop's compositor.
    static bool swaymsg(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("swaymsg"), arguments);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

private:
    static QString missingBinaries()
    {
        QStringList missing;
        for (const QString &tool : { QStringLiteral("sway"), QStringLiteral("swaymsg"), QStringLiteral("pipewire"),
                 QStringLiteral("dbus-daemon"), QStringLiteral("gdbus"), QStringLiteral("setpriv") }) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                missing << tool;
        }
        for (const QString &file :
            { QStringLiteral("/usr/libexec/xdg-desktop-portal"), QStringLiteral("/usr/libexec/xdg-desktop-portal-wlr"),
                QStringLiteral("/usr/share/xdg-desktop-portal/portals/wlr.portal"),
                QStringLiteral("/usr/bin/python3") }) {
            if (!QFileInfo::exists(file))
                missing << file;
        }
        return missing.join(QStringLiteral(", "));
    }

    QTemporaryDir m_dir;
    QProcess m_stack;
};

} // namespace ivoreld::test
