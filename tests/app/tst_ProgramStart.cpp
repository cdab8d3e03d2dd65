// Runs the real executable: command-line answers, forwarding to a resident instance, and the
// failures a user can meet when another start is stuck, killed or squatted.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/MountedAppImage.h"
#include "support/ProgramRun.h"
#include "support/TestEnvironment.h"
#include <signal.h>

using namespace ivoreld;

namespace
{

const QByteArray kNoResponse
    = "Ivoreld is already running but did not respond. If it is stuck, end it and try again.\n";

class Primary
{
public:
    // descriptorLimit: the most files the process may have open, when not the inherited number.
    explicit Primary(const QProcessEnvironment &environment, int descriptorLimit = 0)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (descriptorLimit > 0) {
            m_process.start(QStringLiteral("/bin/sh"),
                { QStringLiteral("-c"), QStringLiteral("ulimit -n %1 && exec \"$0\" --background").arg(descriptorLimit),
                    test::programPath() });
        } else {
            m_process.start(test::programPath(), { QStringLiteral("--background") });
        }
    }
    ~Primary()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGCONT);
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    QProcess &process() { return m_process; }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

} // namespace

class tst_ProgramStart : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_home;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = m_home->processEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!environment.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")))
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        return environment;
    }

    QString logPath() const { return m_home->dataHome() + QStringLiteral("/Tarvona/Ivoreld/logs/ivoreld.log"); }

    QByteArray logContent() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Counts across both generations, so that a rotation does not hide earlier lines.
    qsizetype countInLogs(const QByteArray &text) const
    {
        QFile older(logPath() + QStringLiteral(".1"));
        const QByteArray olderContent = older.open(QIODevice::ReadOnly) ? older.readAll() : QByteArray();
        return olderContent.count(text) + logContent().count(text);
    }

    bool waitForLog(const QByteArray &text, int timeoutMs = 10000) const
    {
        return QTest::qWaitFor([&] { return logContent().contains(text); }, timeoutMs);
    }

    std::unique_ptr<Primary> startPrimary(int descriptorLimit = 0)
    {
        const QByteArray running = "Running as the resident instance";
        const qsizetype before = countInLogs(running);
        auto primary = std::make_unique<Primary>(environment(), descriptorLimit);
        const bool up = QTest::qWaitFor([&] { return countInLogs(running) > before; }, 10000);
        return up ? std::move(primary) : nullptr;
    }

    test::ProgramResult run(const QStringList &arguments, QProcessEnvironment env = {})
    {
        return test::runProgram(arguments, env.isEmpty() ? environment() : env);
    }

    // The resident instance's socket in the private runtime folder.
    QString serverName() const
    {
        return m_home->runtimeDir() + QStringLiteral("/ivoreld-")
            + QString::fromLatin1(
                QCryptographicHash::hash(m_home->home().toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    }

    // Ends the resident instance the way a user would.
    bool quit(Primary &primary)
    {
        return run({ QStringLiteral("quit") }).exitCode == 0 && primary.process().waitForFinished(10000);
    }

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<test::TestEnvironment>();
        QVERIFY(m_home->isValid());
    }
    void cleanup() { m_home.reset(); }

    void answersOnTheRightStream_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("standardOutput");
        QTest::addColumn<QByteArray>("standardError");

        QTest::newRow("version") << QStringList { QStringLiteral("--version") } << 0 << QByteArray("Ivoreld 0.1.7\n")
                                 << QByteArray();
        QTest::newRow("missing mode") << QStringList { QStringLiteral("capture") } << 1 << QByteArray()
                                      << QByteArray("Missing capture mode. Use region, screen, all-screens, window or "
                                                    "last-region.\n");
        QTest::newRow("nan delay") << QStringList {
            QStringLiteral("capture"), QStringLiteral("region"), QStringLiteral("--delay"), QStringLiteral("nan")
        } << 1 << QByteArray() << QByteArray("The delay must be a number of seconds from 0 to 60.\n");
        QTest::newRow("unknown command") << QStringList { QStringLiteral("check-updates") } << 1 << QByteArray()
                                         << QByteArray("Unknown command \"check-updates\". Run \"ivoreld --help\" "
                                                       "for usage.\n");
        QTest::newRow("unexpected") << QStringList { QStringLiteral("show"), QStringLiteral("extra") } << 1
                                    << QByteArray() << QByteArray("Unexpected argument \"extra\".\n");
    }

    void answersOnTheRightStream()
    {
        QFETCH(QStringList, arguments);
        const test::ProgramResult result = run(arguments);
        QVERIFY(result.finished);
        QTEST(result.exitCode, "exitCode");
        QTEST(result.standardOutput, "standardOutput");
        // The framework's own handler also echoes log lines to standard error: the answer comes last.
        QFETCH(QByteArray, standardError);
        QVERIFY2(result.standardError.endsWith(standardError), result.standardError.constData());
        if (standardError.isEmpty())
            QVERIFY(!result.standardError.contains("Usage"));
    }

    void printsHelp()
    {
        const test::ProgramResult result = run({ QStringLiteral("--help") });
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.standardOutput.startsWith("Usage: ivoreld [options] [command] [mode|file]\n"));
        QVERIFY(result.standardOutput.contains("  quit                 Quit the running instance\n"));
        QVERIFY(result.standardOutput.contains("--background"));
    }

    // Asking for the version or the help prints it and does nothing else: no log, no desktop
    // integration, even from inside an AppImage that would otherwise integrate itself.
    void versionAndHelpOnlyPrint_data()
    {
        QTest::addColumn<bool>("launcher"); // `ivoreld`, or the program it brings up
        QTest::addColumn<QString>("option");
        QTest::addColumn<QByteArray>("printed"); // the start of what is printed
        QTest::newRow("program --version") << false << "--version" << QByteArray("Ivoreld 0.1.7\n");
        QTest::newRow("program --help") << false << "--help" << QByteArray("Usage: ivoreld-app [options]");
        QTest::newRow("program -v") << false << "-v" << QByteArray("Ivoreld 0.1.7\n");
        QTest::newRow("launcher --version") << true << "--version" << QByteArray("Ivoreld 0.1.7\n");
        QTest::newRow("launcher --help") << true << "--help" << QByteArray("Usage: ivoreld [options]");
    }

    void versionAndHelpOnlyPrint()
    {
        QFETCH(bool, launcher);
        QFETCH(QString, option);
        QFETCH(QByteArray, printed);
        // An AppImage's mounted folder with the program in it and the entry it would install.
        const QString mount = m_home->root() + QStringLiteral("/mount");
        const QString entry = mount + QStringLiteral("/usr/share/applications/com.tarvona.Ivoreld.desktop");
        QVERIFY(QDir().mkpath(QFileInfo(entry).absolutePath()));
        QVERIFY(QFile::copy(
            qEnvironmentVariable("IVORELD_SOURCE_DIR") + QStringLiteral("/packaging/linux/com.tarvona.Ivoreld.desktop"),
            entry));
        const QString program = test::placeExecutable(
            launcher ? test::programPath() : test::applicationPath(), mount + QStringLiteral("/usr/bin"));
        QVERIFY(!program.isEmpty());
        if (launcher)
            QVERIFY(!test::placeExecutable(test::applicationPath(), mount + QStringLiteral("/usr/bin")).isEmpty());
        const QString appImage = m_home->root() + QStringLiteral("/Ivoreld.AppImage");
        {
            QFile file(appImage);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n");
        }
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("APPIMAGE"), appImage);
        env.insert(QStringLiteral("APPDIR"), mount);
        const QStringList configBefore = QDir(m_home->configHome()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, { option });
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        const QByteArray output = process.readAllStandardOutput();
        QVERIFY2(output.startsWith(printed), output.constData());
        QCOMPARE(process.readAllStandardError(), QByteArray());
        QCOMPARE(QDir(m_home->dataHome()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QDir(m_home->configHome()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), configBefore);
        QCOMPARE(QDir(m_home->cacheHome()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void helpAndErrorsNeedNoDisplay()
    {
        QProcessEnvironment env = environment();
        for (const char *name : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE" })
            env.remove(QString::fromLatin1(name));
        QCOMPARE(run({ QStringLiteral("--version") }, env).exitCode, 0);
        const test::ProgramResult error = run({ QStringLiteral("frob") }, env);
        QCOMPARE(error.exitCode, 1);
        QVERIFY(error.standardError.endsWith("Unknown command \"frob\". Run \"ivoreld --help\" for usage.\n"));
    }

    void quitWithNothingRunning()
    {
        const test::ProgramResult result = run({ QStringLiteral("quit") });
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.standardOutput.isEmpty());
        QVERIFY(logContent().contains("--- Ivoreld 0.1.7 started"));
        QVERIFY(!logContent().contains("Running as the resident instance"));
    }

    void forwardsToTheRunningInstance()
    {
        auto primary = startPrimary();
        QVERIFY(primary);

        QProcessEnvironment withToken = environment();
        withToken.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("token-42"));
        const test::ProgramResult forwarded
            = run({ QStringLiteral("capture"), QStringLiteral("screen"), QStringLiteral("-a"), QStringLiteral("copy") },
                withToken);
        QCOMPARE(forwarded.exitCode, 0);
        QVERIFY(waitForLog("Received from another start: "
                           "{\"action\":\"copy\",\"activationToken\":\"token-42\",\"delayMs\":0,\"kind\":\"capture\","
                           "\"mode\":\"screen\"}"));

        QCOMPARE(run({ QStringLiteral("history") }).exitCode, 0);
        QVERIFY(waitForLog("Received from another start: {\"kind\":\"history\"}\n"));

        // The report works while an instance runs, and is not forwarded.
        const test::ProgramResult report = run({ QStringLiteral("--diagnose") });
        QCOMPARE(report.exitCode, 0);
        QVERIFY(report.standardOutput.startsWith("Ivoreld 0.1.7 (Qt "));

        QCOMPARE(run({ QStringLiteral("quit") }).exitCode, 0);
        QVERIFY(primary->process().waitForFinished(10000));
        QCOMPARE(primary->process().exitCode(), 0);
    }

    void badMessagesDoNoHarm()
    {
        auto primary = startPrimary();
        QVERIFY(primary);
        const QString name = serverName();
        const QList<QByteArray> messages { "not json\n", "{\"kind\":\"Quit\"}\n", QByteArray(70000, '{'),
            QByteArray("\x00\xff\xfe\n", 4) };
        for (const QByteArray &message : messages) {
            QLocalSocket socket;
            socket.connectToServer(name);
            QVERIFY(socket.waitForConnected(3000));
            socket.write(message);
            socket.waitForBytesWritten(3000);
            socket.waitForDisconnected(3000);
        }
        QVERIFY(waitForLog("Dropping an oversized message"));
        // Messages are handled on later turns of the event loop, in any order against the drop.
        QTRY_COMPARE_WITH_TIMEOUT(logContent().count("Ignoring a message that is not a command"), 3, 10000);
        QCOMPARE(primary->process().state(), QProcess::Running);
        QCOMPARE(run({ QStringLiteral("quit") }).exitCode, 0);
        QVERIFY(primary->process().waitForFinished(10000));
    }

    void stuckInstanceIsReported()
    {
        auto primary = startPrimary();
        QVERIFY(primary);
        QCOMPARE(::kill(pid_t(primary->pid()), SIGSTOP), 0);
        const test::ProgramResult result = run({ QStringLiteral("show") });
        ::kill(pid_t(primary->pid()), SIGCONT);
        QCOMPARE(result.exitCode, 1);
        // The documented message and nothing of the program's internals before it.
        QCOMPARE(result.standardError, kNoResponse);
        QVERIFY(logContent().contains("did not take the command"));
    }

    // The resident start asks the C library for large pages (where the system gives them on request)
    // by starting itself once more: the same process, once resident, with the user's own settings
    // kept and a choice of their own about large pages left alone.
    void residentStartAsksForLargePages_data()
    {
        QTest::addColumn<QString>("tunables");
        // What the start saw before it restarted; empty when it did not restart.
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("none set") << QString() << QByteArray("-");
        QTest::newRow("the user's own") << QStringLiteral("glibc.malloc.tcache_count=7")
                                        << QByteArray("glibc.malloc.tcache_count=7");
        QTest::newRow("the user's choice") << QStringLiteral("glibc.malloc.hugetlb=0") << QByteArray();
    }

    void residentStartAsksForLargePages()
    {
        QFETCH(QString, tunables);
        QFETCH(QByteArray, before);
        QFile policy(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
        if (!policy.open(QIODevice::ReadOnly) || !policy.readAll().contains("[madvise]"))
            QSKIP("The system does not give large pages on request");

        QProcessEnvironment env = environment();
        if (!tunables.isNull())
            env.insert(QStringLiteral("GLIBC_TUNABLES"), tunables);
        QProcess primary;
        primary.setProcessEnvironment(env);
        primary.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        primary.start(test::programPath(), { QStringLiteral("--background") });
        QVERIFY(waitForLog("Running as the resident instance"));

        // The environment the running program image was started with. The C library may cut
        // the tunables short where it has read them, so they are looked for in the raw bytes.
        QFile environ(QStringLiteral("/proc/%1/environ").arg(primary.processId()));
        QVERIFY(environ.open(QIODevice::ReadOnly));
        const QByteArray variables = environ.readAll();
        const QByteArray mark = QByteArray(1, '\0') + "IVORELD_TUNABLES_BEFORE_RESTART=";
        if (before.isEmpty()) {
            QVERIFY(!variables.contains(mark));
            QVERIFY(!variables.contains("glibc.malloc.hugetlb=1"));
        } else {
            QVERIFY(variables.contains(QByteArray(mark + before + '\0')));
            QVERIFY(variables.contains("glibc.malloc.hugetlb=1"));
        }

        // One resident start, in the process that was started; it still answers and quits.
        QCOMPARE(run({ QStringLiteral("history") }).exitCode, 0);
        QVERIFY(waitForLog("Received from another start: {\"kind\":\"history\"}\n"));
        QCOMPARE(countInLogs("Running as the resident instance"), 1);
        QCOMPARE(run({ QStringLiteral("quit") }).exitCode, 0);
        QVERIFY(primary.waitForFinished(10000));
        QCOMPARE(primary.exitCode(), 0);
    }

    // A resident start talks to the desktop (colour scheme, notifications, keychain) and logs
    // what it learns; the terminal it was started from hears nothing of it.
    void theTerminalGetsNoLogChatter()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("No session bus: run inside scripts/with-services");
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("No X server: run inside scripts/with-services");
        // On the real display: the headless platform has complaints of its own about windows.
        QProcessEnvironment onDisplay = environment();
        onDisplay.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        {
            // The test desktop's window manager holds Print and Alt+Print, and a hotkey that is
            // taken is a real warning; this start keeps to keys nobody holds.
            QSettings file(m_home->configHome() + QStringLiteral("/Tarvona/Ivoreld.conf"), QSettings::IniFormat);
            file.setValue(QStringLiteral("hotkeys/region"), QStringLiteral("Ctrl+Shift+F9"));
            file.setValue(QStringLiteral("hotkeys/window"), QStringLiteral("Ctrl+Shift+F10"));
        }
        QProcess primary;
        primary.setProcessEnvironment(onDisplay);
        primary.start(test::programPath(), { QStringLiteral("--background") });
        QVERIFY(primary.waitForStarted(5000));
        QVERIFY(waitForLog("Running as the resident instance"));
        QVERIFY(waitForLog("The desktop gives no colour scheme"));
        QCOMPARE(run({ QStringLiteral("quit") }, onDisplay).exitCode, 0);
        QVERIFY(primary.waitForFinished(10000));
        QCOMPARE(primary.readAllStandardError(), QByteArray());
        QCOMPARE(primary.readAllStandardOutput(), QByteArray());
    }

    void killedInstanceIsReplaced()
    {
        {
            auto killed = startPrimary();
            QVERIFY(killed);
            killed->process().kill();
            QVERIFY(killed->process().waitForFinished(5000));
        }
        auto primary = startPrimary();
        QVERIFY2(primary, "a new instance must take over the socket of a killed one");
        QCOMPARE(run({ QStringLiteral("quit") }).exitCode, 0);
        QVERIFY(primary->process().waitForFinished(10000));
        QCOMPARE(primary->process().exitCode(), 0);
    }

    void onlyTheResidentInstanceRotatesTheLog()
    {
        auto primary = startPrimary();
        QVERIFY(primary);
        const QString older = logPath() + QStringLiteral(".1");
        {
            QFile log(logPath());
            QVERIFY(log.resize(2 * 1048576));
        }
        // A forwarding start leaves the resident instance's log alone.
        QCOMPARE(run({ QStringLiteral("history") }).exitCode, 0);
        QVERIFY(waitForLog("{\"kind\":\"history\"}"));
        QVERIFY(!QFile::exists(older));

        QCOMPARE(run({ QStringLiteral("quit") }).exitCode, 0);
        QVERIFY(primary->process().waitForFinished(10000));

        // The next resident instance moves the large log aside and writes a fresh one.
        auto next = startPrimary();
        QVERIFY(next);
        QVERIFY(QFile::exists(older));
        QVERIFY(QFileInfo(older).size() >= 2 * 1048576);
        QVERIFY(QFileInfo(logPath()).size() < 4096);
        QCOMPARE(run({ QStringLiteral("quit") }).exitCode, 0);
        QVERIFY(next->process().waitForFinished(10000));
    }

    // The instance drops a message longer than the wire allows, so the start refuses it and says so.
    void tooLongCommandIsRefused()
    {
        auto primary = startPrimary();
        QVERIFY(primary);
        const QString longPath = QStringLiteral("/tmp/") + QString(70000, QLatin1Char('a')) + QStringLiteral(".png");
        const test::ProgramResult result = run({ QStringLiteral("edit"), longPath });
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.standardError.startsWith("The command is too long to pass to the running Ivoreld ("),
            result.standardError.left(200).constData());
        QVERIFY(result.standardError.endsWith(" bytes; at most 65536).\n"));
        QVERIFY(quit(*primary));
        QVERIFY(!logContent().contains("Dropping an oversized message"));
    }

    // A start that gave up ("did not respond") must not have its command carried out later, when
    // the instance wakes up: the user may well have tried again by then.
    void commandOfAStartThatGaveUpIsDropped()
    {
        auto primary = startPrimary();
        QVERIFY(primary);
        QCOMPARE(::kill(pid_t(primary->pid()), SIGSTOP), 0);
        const test::ProgramResult result = run({ QStringLiteral("history") });
        ::kill(pid_t(primary->pid()), SIGCONT);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.standardError.endsWith(kNoResponse), result.standardError.constData());

        QVERIFY(waitForLog("Dropping a message whose sender stopped waiting for it"));
        QVERIFY(quit(*primary));
        QVERIFY(logContent().contains("Received from another start: {\"kind\":\"quit\"}"));
        QVERIFY(!logContent().contains("Received from another start: {\"kind\":\"history\"}"));
    }

    // Connections that never finish their line must not use up the instance's descriptors: the
    // framework's server then stops listening for good, and every later start "did not respond".
    void floodOfHalfSentConnectionsPasses()
    {
        auto primary = startPrimary(1024);
        QVERIFY(primary);
        rlimit limit {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        if (limit.rlim_max < 2048)
            QSKIP("this test needs to hold more than 1024 connections open");
        const rlimit original = limit;
        limit.rlim_cur = limit.rlim_max;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);

        const QByteArray path = QFile::encodeName(serverName());
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        QList<int> connections;
        for (int i = 0; i < 1200; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                break;
            if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
                ::close(fd);
                // A full queue: let the instance take some.
                QTest::qWait(5);
                continue;
            }
            (void)::write(fd, "{\"kind\":", 8);
            connections << fd;
        }
        QVERIFY(connections.size() > 1000);
        QTest::qWait(1500);
        for (const int fd : std::as_const(connections))
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &original);

        const test::ProgramResult result = run({ QStringLiteral("history") });
        QVERIFY2(result.exitCode == 0, result.standardError.constData());
        QVERIFY(waitForLog("Received from another start: {\"kind\":\"history\"}"));
        QVERIFY(quit(*primary));
    }

    void filesThatAreNotDocumentsAreRefused_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("reason");
        for (const QString &command : { QStringLiteral("edit"), QStringLiteral("import") }) {
            const QByteArray prefix = command.toUtf8() + ' ';
            QTest::newRow(QByteArray(prefix + "pipe").constData())
                << command << QStringLiteral("pipe") << QByteArray("it is a pipe, not a file");
            QTest::newRow(QByteArray(prefix + "folder").constData())
                << command << QStringLiteral("folder") << QByteArray("it is a folder, not a file");
            QTest::newRow(QByteArray(prefix + "device").constData())
                << command << QStringLiteral("device") << QByteArray("it is a device, not a file");
        }
    }

    // Opening a pipe would block the instance until someone writes to it, for every file a command
    // names: an image to edit, a setup file to import.
    void filesThatAreNotDocumentsAreRefused()
    {
        QFETCH(QString, command);
        QFETCH(QString, kind);
        QFETCH(QByteArray, reason);
        QString path = m_home->root()
            + (command == QLatin1String("edit") ? QStringLiteral("/picture.png") : QStringLiteral("/team.ivoreld"));
        if (kind == QLatin1String("pipe"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path));
        else
            path = QStringLiteral("/dev/zero");
        auto primary = startPrimary();
        QVERIFY(primary);
        QCOMPARE(run({ command, path }).exitCode, 0);
        if (command == QLatin1String("edit"))
            QVERIFY(waitForLog("Ivoreld could not open " + QFile::encodeName(path) + ": " + reason));
        else
            QVERIFY(waitForLog("Setup file refused: The file could not be opened: " + reason + '\n'));
        // The instance still answers.
        const test::ProgramResult next = run({ QStringLiteral("history") });
        QVERIFY2(next.exitCode == 0, next.standardError.constData());
        QVERIFY(quit(*primary));
    }

    // A connection whose message was taken stays until its sender hangs up, and while a dialog
    // (the review of a setup file) runs its own event loop, it is not deleted: it must not then
    // be reported as a connection that sent nothing. One that really sends nothing still is.
    void takenMessageIsNotCalledLate()
    {
        const QString setupFile = m_home->root() + QStringLiteral("/team.ivoreld");
        {
            QFile file(setupFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(
                R"({"type": "ivoreld.setup", "version": 1, "links": {"token": "t-1", "domain": "go.example.org"}})");
        }
        const QByteArray late = "Closing a connection that sent no message in time";
        auto primary = startPrimary();
        QVERIFY(primary);
        QCOMPARE(run({ QStringLiteral("import"), setupFile }).exitCode, 0);
        QVERIFY(waitForLog("Reading setup file"));
        QLocalSocket silent;
        silent.connectToServer(serverName());
        QVERIFY(silent.waitForConnected(3000));

        // The instance gives up on the silent connection after the one of the import, whose time
        // is up by then as well; only the silent one is late.
        QVERIFY(silent.waitForDisconnected(15000));
        QTRY_VERIFY(logContent().count(late) >= 1);
        QCOMPARE(logContent().count(late), 1);
        QCOMPARE(primary->process().state(), QProcess::Running);
        QVERIFY(quit(*primary));
        QCOMPARE(logContent().count(late), 1);
    }

    // File names are bytes; the framework takes them as UTF-8 text, and other bytes would turn
    // into a different name that is then "not found".
    void fileNameThatIsNotUtf8IsNamed()
    {
        const QByteArray name = QFile::encodeName(m_home->root()) + "/caf\xe9.png";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
        QProcess shell;
        shell.setProcessEnvironment(environment());
        shell.start(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("exec \"$0\" edit \"$(printf '%s/caf\\351.png' \"$1\")\""),
                test::programPath(), m_home->root() });
        if (!shell.waitForFinished(30000)) {
            shell.kill();
            shell.waitForFinished();
            QFAIL("the start did not end");
        }
        QCOMPARE(shell.exitCode(), 1);
        const QByteArray error = shell.readAllStandardError();
        QVERIFY2(error.contains("is not valid UTF-8"), error.constData());
        QVERIFY(!logContent().contains("Running as the resident instance"));
    }

    // Without a private runtime folder the socket lives in the shared temporary folder; another
    // user who creates it first must neither block us silently nor receive our commands.
    void squattedFallbackIsRefused()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to create a second user");
        const QString user = QStringLiteral("ivoreld-squat");
        QProcess::execute(QStringLiteral("useradd"), { QStringLiteral("-M"), user });
        if (QProcess::execute(QStringLiteral("id"), { user }) != 0)
            QSKIP("could not create a second user");

        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(m_home->home().toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
        const QString socketPath = QDir::tempPath() + QStringLiteral("/ivoreld-") + hash;
        QFile::remove(socketPath);
        QFile::remove(socketPath + QStringLiteral(".lock"));
        const QString received = m_home->root() + QStringLiteral("/squatter-received");
        QFile::remove(received);

        // The squatter listens and records whatever reaches it.
        const QString script = QStringLiteral(
            "import socket,sys,os\n"
            "s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); os.chmod(sys.argv[1],0o777); s.listen(4)\n"
            "print('ready',flush=True)\n"
            "s.settimeout(8)\n"
            "data=b''\n"
            "try:\n"
            "  while True:\n"
            "    c,_=s.accept(); c.settimeout(2)\n"
            "    try: data+=c.recv(65536)\n"
            "    except Exception: pass\n"
            "except Exception: pass\n"
            "sys.stdout.write('received:'+data.decode('utf-8','replace'))\n");
        QProcess squatter;
        squatter.start(QStringLiteral("runuser"),
            { QStringLiteral("-u"), user, QStringLiteral("--"), QStringLiteral("/usr/bin/python3"),
                QStringLiteral("-c"), script, socketPath });
        QVERIFY(squatter.waitForReadyRead(10000));
        QVERIFY(squatter.readLine().startsWith("ready"));

        QProcessEnvironment env = environment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("secret-token"));
        const test::ProgramResult result = run({ QStringLiteral("edit"), QStringLiteral("/home/me/private.png") }, env);
        QCOMPARE(result.exitCode, 1);
        // The start names what is in the way instead of blaming an instance that does not exist.
        const QByteArray named = "Ivoreld can't start: " + QFile::encodeName(socketPath)
            + " belongs to another user. Remove it, or start Ivoreld in a session that has its own runtime folder "
              "(XDG_RUNTIME_DIR).\n";
        QVERIFY2(result.standardError.endsWith(named), result.standardError.constData());

        QVERIFY(squatter.waitForFinished(20000));
        const QByteArray output = squatter.readAll().trimmed();
        QVERIFY2(output.endsWith("received:"), output.constData());
        QVERIFY(!output.contains("private.png") && !output.contains("secret-token"));
        QFile::remove(socketPath);
    }
};

QTEST_GUILESS_MAIN(tst_ProgramStart)
#include "tst_ProgramStart.moc"
