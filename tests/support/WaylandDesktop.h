#pragma once

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "support/TestEnvironment.h"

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
        if (!m_screenCastSource.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("IVORELD_SCREENCAST_SOURCE"), m_screenCastSource);
            m_stack.setProcessEnvironment(environment);
        }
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

    // Before start(): screen sharing through a stand-in backend that shares what this command (a
    // PipeWire video source printing "node ID WIDTHxHEIGHT") sends, instead of the wlroots backend's.
    void setScreenCastSource(const QString &command) { m_screenCastSource = command; }
    // The stand-in ends every sharing, as a user who stops it in the desktop.
    bool endScreenSharing() const
    {
        QFile pidFile(m_dir.filePath(QStringLiteral("screencast.pid")));
        const qint64 pid = pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toLongLong() : 0;
        return pid > 0
            && QProcess::execute(QStringLiteral("kill"), { QStringLiteral("-USR1"), QString::number(pid) }) == 0;
    }

    // What the program asked the stand-in to share, a line a request ("types=1 multiple=0
    // cursor_mode=2").
    QStringList screenCastRequests() const
    {
        QFile log(m_dir.filePath(QStringLiteral("SelectSources.log")));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The stand-in's answer to the next requests to start sharing: 1 as a user who declines in the
    // desktop's dialog; 0 (shares) by default.
    bool setScreenCastAnswer(int code) const
    {
        QFile answer(m_dir.filePath(QStringLiteral("answer")));
        if (code == 0)
            return !answer.exists() || answer.remove();
        return answer.open(QIODevice::WriteOnly) && answer.write(QByteArray::number(code)) > 0;
    }

    // Runs swaymsg against this desktop's compositor.
    static bool swaymsg(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("swaymsg"), arguments);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    // The compositor's own screenshot (grim): `{"-o", output}` one output at its density, `{"-g",
    // "x,y wxh"}` an area of the layout at the highest density of the outputs it touches. A null
    // image when it could not be taken.
    static QImage screenshot(const QStringList &arguments)
    {
        QProcess grim;
        grim.start(QStringLiteral("grim"), arguments + QStringList { QStringLiteral("-") });
        if (!grim.waitForFinished(20000) || grim.exitStatus() != QProcess::NormalExit || grim.exitCode() != 0)
            return {};
        return QImage::fromData(grim.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
    }

    // Where the compositor shows the mapped windows with this title, in layout coordinates.
    static QList<QRect> visibleWindows(const QString &title)
    {
        QProcess tree;
        tree.start(
            QStringLiteral("swaymsg"), { QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree") });
        if (!tree.waitForFinished(10000))
            return {};
        QList<QRect> found;
        collectWindows(QJsonDocument::fromJson(tree.readAllStandardOutput()).object(), title, found);
        return found;
    }

private:
    static void collectWindows(const QJsonObject &node, const QString &title, QList<QRect> &found)
    {
        if (node.value(QStringLiteral("name")).toString() == title && node.value(QStringLiteral("visible")).toBool()) {
            const QJsonObject rect = node.value(QStringLiteral("rect")).toObject();
            found.append(QRect(rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
                rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt()));
        }
        for (const char *children : { "nodes", "floating_nodes" }) {
            const QJsonArray nodes = node.value(QLatin1String(children)).toArray();
            for (const QJsonValue &child : nodes)
                collectWindows(child.toObject(), title, found);
        }
    }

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
    QString m_screenCastSource;
};

// Runs the tests of `Test` (a QtTest class) in a QApplication with the tests' identity, as a
// client of `desktop`, started here; when it cannot come up they run offscreen and `skipReason`
// says why (their initTestCase skips with it).
template <typename Test> int runOnWaylandDesktop(int argc, char *argv[], WaylandDesktop &desktop, QString *skipReason)
{
    *skipReason = desktop.start();
    if (!skipReason->isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    TestEnvironment::setApplicationIdentity();
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace ivoreld::test
