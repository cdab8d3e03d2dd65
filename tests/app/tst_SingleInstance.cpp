/*
 * Checks the lock and local socket by which one process per user becomes the primary and later
 * starts hand it their message. A case puts a primary under a fresh socket path, sends to it
 * through sendToRunning() or a plain socket, and reads what arrived from a spy on messageReceived.
 * The primary is served by the event loop of the test's own thread, so a wait for its answer has
 * to keep that loop turning. Environment variables and the descriptor limit belong to the whole
 * process, so a change to them must be undone for the cases that follow.
 */
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/SingleInstance.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

namespace
{

// A primary listening under a fresh name, with a record of what it received.
struct ListeningPrimary {
    // The spy is connected before the instance starts to listen, so no message can slip past it.
    // The result is kept in a field because a QVERIFY in a constructor could not end the calling
    // test; callers check it first.
    explicit ListeningPrimary(const QString &serverName)
        : name(serverName)
        , instance(serverName)
        , received(&instance, &SingleInstance::messageReceived)
    {
        listening = instance.tryBecomePrimary();
    }
    QString name;
    // Has to stay above the spy: members are built in this order, and the spy needs a finished
    // instance to connect to.
    SingleInstance instance;
    QSignalSpy received;
    bool listening = false;
};

} // namespace

class tst_SingleInstance : public QObject
{
    Q_OBJECT

private:
    test::TestEnvironment m_home;
    int m_counter = 0;

    // An absolute path, so the tests can look for the socket file under the very same name. The
    // counter keeps cases apart: the first call ends in instance-1, the next in instance-2, and no
    // lock or socket of an earlier case is met again.
    QString freshName() { return m_home.runtimeDir() + QStringLiteral("/instance-%1").arg(++m_counter); }

    // The sender blocks, so it runs on its own thread while this one serves the primary.
    static bool sendFromAnotherThread(const QString &name, const QByteArray &message, int timeoutMs)
    {
        std::atomic<bool> result = false;
        // The sender is created inside the thread because a QObject and its sockets belong to the
        // thread that made them. Capturing locals by reference works since this function does not
        // return before the thread has finished.
        std::unique_ptr<QThread> thread(QThread::create([&] {
            SingleInstance sender(name);
            result = sender.sendToRunning(message, timeoutMs);
        }));
        thread->start();
        // wait(10) returns true once the thread has ended. Between the waits the loop lets the
        // primary accept, read and close; one long wait() would block the primary, and the sender
        // would run into its timeout.
        while (!thread->wait(10))
            QCoreApplication::processEvents();
        return result;
    }

    // Goes round sendToRunning(), so that a test can send half a line, two lines or nothing at
    // all. The parent owns the socket even when the connection fails and null is returned.
    static QLocalSocket *connectRaw(const QString &name, QObject *parent)
    {
        auto *socket = new QLocalSocket(parent);
        socket->connectToServer(name);
        if (!socket->waitForConnected(2000))
            return nullptr;
        return socket;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        m_home.applyToThisProcess();
    }

    // The first two rows expect a path inside the runtime folder, the last two a bare name. /tmp
    // stands for a folder that exists but that other users can write to, so it has to be passed
    // over just like a missing one.
    void serverNameIsPrivateToTheUser_data()
    {
        QTest::addColumn<QString>("runtimeDir");
        QTest::addColumn<QString>("flatpakId");
        QTest::addColumn<QString>("expectedPrefix");

        QTest::newRow("runtime folder") << m_home.runtimeDir() << QString()
                                        << m_home.runtimeDir() + QStringLiteral("/ivoreld-");
        QTest::newRow("flatpak") << m_home.runtimeDir() << QStringLiteral("com.tarvona.Ivoreld")
                                 << m_home.runtimeDir() + QStringLiteral("/app/com.tarvona.Ivoreld/ivoreld");
        QTest::newRow("no runtime folder") << QString() << QString() << QStringLiteral("ivoreld-");
        QTest::newRow("runtime folder open to others")
            << QStringLiteral("/tmp") << QString() << QStringLiteral("ivoreld-");
    }

    void serverNameIsPrivateToTheUser()
    {
        QFETCH(QString, runtimeDir);
        QFETCH(QString, flatpakId);
        QFETCH(QString, expectedPrefix);
        qputenv("XDG_RUNTIME_DIR", runtimeDir.toUtf8());
        qputenv("FLATPAK_ID", flatpakId.toUtf8());
        // The name is taken while the row's environment is in force, and the environment is
        // restored before the first check: a failing check returns at once and would leave the
        // next cases with the wrong folder.
        const QString name = SingleInstance::defaultServerName();
        m_home.applyToThisProcess();
        qunsetenv("FLATPAK_ID");
        QVERIFY2(name.startsWith(expectedPrefix), qPrintable(name));
        // The Flatpak row is checked by its prefix alone. For a bare name the prefix "ivoreld-"
        // has 8 characters, so the whole name must have 24.
        if (flatpakId.isEmpty()) {
            // 16 hex digits of the home folder's hash: different users never share a name.
            QCOMPARE(name.size() - expectedPrefix.size(), 16);
        }
    }

    void differentHomesGetDifferentNames()
    {
        const QString first = SingleInstance::defaultServerName();
        // Only HOME changes and the runtime folder stays, so a difference between the names can
        // come from the home folder alone.
        qputenv("HOME", "/home/someone-else");
        const QString second = SingleInstance::defaultServerName();
        m_home.applyToThisProcess();
        QVERIFY(first != second);
    }

    void onlyOnePrimary()
    {
        const QString name = freshName();
        SingleInstance first(name);
        QVERIFY(first.tryBecomePrimary());
        // Asking again on the instance that is already primary succeeds; only another instance is
        // refused.
        QVERIFY(first.tryBecomePrimary());
        SingleInstance second(name);
        QVERIFY(!second.tryBecomePrimary());

        // The socket is open to this user only.
        struct stat info {
        };
        QCOMPARE(::stat(QFile::encodeName(name).constData(), &info), 0);
        // Keeps just the permission bits of group and others. Mode 0600 leaves 0, while 0755 would
        // leave 055 and fail.
        QCOMPARE(info.st_mode & (S_IRWXG | S_IRWXO), 0u);
    }

    void primaryIsFreedOnDestruction()
    {
        // The inner block ends the first instance while the process lives on, so the lock and the
        // socket have to go with the object and not with the process.
        const QString name = freshName();
        {
            SingleInstance first(name);
            QVERIFY(first.tryBecomePrimary());
        }
        SingleInstance second(name);
        QVERIFY(second.tryBecomePrimary());
    }

    void deliversAMessage()
    {
        ListeningPrimary primary(freshName());
        QVERIFY(primary.listening);
        const QString &name = primary.name;
        QSignalSpy &received = primary.received;
        // The sender's success and the arrival are checked apart: true tells what the sender saw,
        // the spy what the primary handed on.
        QVERIFY(sendFromAnotherThread(name, QByteArrayLiteral("{\"kind\":\"show\"}"), 3000));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toByteArray(), QByteArrayLiteral("{\"kind\":\"show\"}"));
    }

    void sendingWithNobodyListeningFails()
    {
        SingleInstance sender(freshName());
        QVERIFY(!sender.sendToRunning("x", 300));
    }

    void firstMessageOnlyAndLineFeedInALaterPacket()
    {
        ListeningPrimary primary(freshName());
        QVERIFY(primary.listening);
        const QString &name = primary.name;
        QSignalSpy &received = primary.received;

        QLocalSocket *socket = connectRaw(name, this);
        QVERIFY(socket);
        socket->write("first half");
        socket->flush();
        // Lets the primary read the first half by itself. Without the pause both writes could
        // arrive as one packet, and the joining of packets would go untested.
        QTest::qWait(100);
        QCOMPARE(received.size(), 0);
        socket->write(" and the rest\nsecond message\n");
        socket->flush();
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toByteArray(), QByteArrayLiteral("first half and the rest"));
        // The primary closes the connection after the first line. The short wait that follows
        // gives a wrongly delivered second message time to show up.
        QTRY_COMPARE(socket->state(), QLocalSocket::UnconnectedState);
        QTest::qWait(50);
        QCOMPARE(received.size(), 1);
        delete socket;
    }

    void silentClientIsClosedInTime()
    {
        ListeningPrimary primary(freshName());
        QVERIFY(primary.listening);
        const QString &name = primary.name;
        QSignalSpy &received = primary.received;
        QLocalSocket *silent = connectRaw(name, this);
        QVERIFY(silent);
        silent->write("{\"kind\":");
        silent->flush();
        // An unfinished line is given some time: after 200 ms the client must still be connected.
        // Its half message is never delivered, so the count stays at 1 to the end.
        QTest::qWait(200);
        QCOMPARE(silent->state(), QLocalSocket::ConnectedState);
        // Others still get through while it idles,
        QVERIFY(sendFromAnotherThread(name, "after", 3000));
        QTRY_COMPARE(received.size(), 1);
        // and it does not hold its descriptor for ever.
        QTRY_COMPARE_WITH_TIMEOUT(silent->state(), QLocalSocket::UnconnectedState, SingleInstance::kLineTimeoutMs * 3);
        QCOMPARE(received.size(), 1);
        delete silent;
    }

    void waitingConnectionsAreFew()
    {
        ListeningPrimary primary(freshName());
        QVERIFY(primary.listening);
        QList<QLocalSocket *> idle;
        // With a limit of N this opens 3N connections, so at least 2N of them have to be closed
        // before the count below fits.
        for (int i = 0; i < 3 * SingleInstance::kMaxWaitingConnections; ++i) {
            QLocalSocket *socket = connectRaw(primary.name, this);
            QVERIFY(socket);
            idle << socket;
        }
        // The oldest give way to the newest.
        QTRY_VERIFY(std::count_if(idle.cbegin(), idle.cend(), [](const QLocalSocket *socket) {
            return socket->state() == QLocalSocket::ConnectedState;
        }) <= SingleInstance::kMaxWaitingConnections);
        // The newest connection survives and a further sender still gets through, so idle clients
        // cannot keep a real start out.
        QCOMPARE(idle.last()->state(), QLocalSocket::ConnectedState);
        QVERIFY(sendFromAnotherThread(primary.name, "after", 3000));
        QTRY_COMPARE(primary.received.size(), 1);
        qDeleteAll(idle);
    }

    // The framework's server stops listening for good when it fails to accept a connection (as
    // when the process is out of descriptors); the instance notices and listens again.
    void listensAgainAfterTheServerStops()
    {
        ListeningPrimary primary(freshName());
        QVERIFY(primary.listening);
        const QByteArray path = QFile::encodeName(primary.name);
        // Filled in before the fork, so the child needs nothing but plain system calls. The
        // structure starts zeroed and at most size - 1 bytes are copied, which leaves the path
        // terminated.
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);

        // The client is another process, with descriptors of its own.
        int go[2];
        QCOMPARE(::pipe(go), 0);
        // The fork comes before the limit is lowered, for the child would inherit the low limit
        // and could not open its socket. It blocks on the pipe until the parent has the limit in
        // place, and leaves by _exit() so that none of the test's exit handlers run twice.
        const pid_t child = ::fork();
        if (child == 0) {
            char byte = 0;
            if (::read(go[0], &byte, 1) == 1) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
                ::sleep(1);
            }
            ::_exit(0);
        }
        ::close(go[0]);

        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^The instance socket stopped listening")));
        rlimit original {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &original), 0);
        // dup() returns the lowest free number, and the limit is one above the highest number
        // allowed. If 0 to 11 are in use it returns 12, and a limit of 12 then leaves no number
        // for a new descriptor, so accept() fails.
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit lowered = original;
        // Only the soft limit goes down. The hard limit stays, so the process may raise the soft
        // one again without privileges.
        lowered.rlim_cur = rlim_t(lowestFree);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        (void)::write(go[1], "x", 1);
        // Failing to accept, the server closes and removes its socket file.
        const bool stopped = QTest::qWaitFor([&] { return !QFile::exists(primary.name); }, 10000);
        ::setrlimit(RLIMIT_NOFILE, &original);
        ::close(go[1]);
        ::waitpid(child, nullptr, 0);
        // Checked only now, after the limit is back and the child has been waited for: a failure
        // any earlier would return and leave both behind for the next cases.
        QVERIFY(stopped);

        // The file comes back without another tryBecomePrimary(). Four check intervals leave the
        // instance's own timer room to notice.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(primary.name), SingleInstance::kListenCheckMs * 4);
        QVERIFY(sendFromAnotherThread(primary.name, "after", 3000));
        QTRY_COMPARE(primary.received.size(), 1);
    }

    // A start waits for the primary to close the connection; one that closed first has told its
    // user that the command was not taken.
    void messageOfASenderThatGaveUpIsDropped()
    {
        ListeningPrimary primary(freshName());
        QVERIFY(primary.listening);
        {
            QLocalSocket gone;
            gone.connectToServer(primary.name);
            QVERIFY(gone.waitForConnected(2000));
            // The event loop does not turn inside this block, so by the time the primary looks,
            // the complete line and the hang-up are both there.
            gone.write("{\"kind\":\"show\"}\n");
            QVERIFY(gone.waitForBytesWritten(2000));
            gone.abort();
        }
        // Early enough, since the primary first runs in the wait below. A warning announced this
        // way must also appear, or the test fails.
        QTest::ignoreMessage(QtWarningMsg, "Dropping a message whose sender stopped waiting for it");
        QTest::qWait(300);
        QCOMPARE(primary.received.size(), 0);
        QVERIFY(sendFromAnotherThread(primary.name, "{\"kind\":\"history\"}", 3000));
        QTRY_COMPARE(primary.received.size(), 1);
        QCOMPARE(primary.received.first().first().toByteArray(), QByteArrayLiteral("{\"kind\":\"history\"}"));
    }

    // A start that takes the lock at the moment the primary ends would otherwise listen anew, and
    // then lose its socket file to the closing server of the one before.
    void socketClosesBeforeTheLockIsReleased()
    {
        const QString name = freshName();
        auto first = std::make_unique<SingleInstance>(name);
        QVERIFY(first->tryBecomePrimary());
        auto *server = first->findChild<QLocalServer *>();
        QVERIFY(server);
        // Stays empty if the signal never comes, which the comparison below tells apart from a
        // lock that was already free.
        std::optional<bool> lockHeldWhenTheSocketClosed;
        // destroyed() comes after the server's own destructor has closed the socket. The slot runs
        // directly within first.reset(), and asks through a new instance whether the lock is still
        // held at that moment.
        connect(server, &QObject::destroyed, this,
            [&] { lockHeldWhenTheSocketClosed = SingleInstance(name).anotherInstanceHoldsTheLock(); });
        first.reset();
        QCOMPARE(lockHeldWhenTheSocketClosed, std::optional<bool>(true));
        SingleInstance second(name);
        QVERIFY(second.tryBecomePrimary());
        QVERIFY(QFile::exists(name));
    }

    void oversizedMessageIsDropped()
    {
        ListeningPrimary primary(freshName());
        QVERIFY(primary.listening);
        const QString &name = primary.name;
        QSignalSpy &received = primary.received;
        QLocalSocket *socket = connectRaw(name, this);
        QVERIFY(socket);
        QTest::ignoreMessage(QtWarningMsg, "Dropping an oversized message");
        // Without a line feed, so the primary has to give up on the size alone. 70000 must stay
        // above kMaxMessageBytes for this to hold.
        socket->write(QByteArray(70000, 'a'));
        socket->flush();
        QTRY_COMPARE(socket->state(), QLocalSocket::UnconnectedState);
        QCOMPARE(received.size(), 0);
        delete socket;

        // A message of exactly the limit is still taken.
        QVERIFY(sendFromAnotherThread(name, QByteArray(SingleInstance::kMaxMessageBytes - 1, 'b'), 3000));
        QTRY_COMPARE(received.size(), 1);
        // The line feed counts towards the limit: with a limit of N, a message of N - 1 bytes and
        // its line feed fill it exactly.
        QCOMPARE(received.first().first().toByteArray().size(), SingleInstance::kMaxMessageBytes - 1);

        // One byte more is not even sent.
        SingleInstance sender(name);
        QTest::ignoreMessage(QtWarningMsg, "Not sending a message the running instance would not take");
        QVERIFY(!sender.sendToRunning(QByteArray(SingleInstance::kMaxMessageBytes, 'c'), 3000));
    }

    void staleSocketIsReplaced()
    {
        const QString name = freshName();
        // What a killed primary leaves behind: a bound socket file nobody listens on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, QFile::encodeName(name).constData(), sizeof address.sun_path - 1);
        // bind() creates the file and close() does not remove it. Nobody holds the lock, so the
        // new primary may take the place of the leftover, on which a plain bind would fail because
        // the address is in use.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
        QVERIFY(QFile::exists(name));

        SingleInstance primary(name);
        QVERIFY(primary.tryBecomePrimary());
        QSignalSpy received(&primary, &SingleInstance::messageReceived);
        QVERIFY(sendFromAnotherThread(name, "hello", 3000));
        QTRY_COMPARE(received.size(), 1);
    }

    void flatpakUsesAnExclusiveFileLock()
    {
        // Set before the first instance is made, so that all three run under the Flatpak rules.
        qputenv("FLATPAK_ID", "com.tarvona.Ivoreld");
        const QString name = freshName();
        {
            SingleInstance first(name);
            QVERIFY(first.tryBecomePrimary());
            SingleInstance second(name);
            // Both instances live in one process, so the lock must also conflict within a process,
            // which traditional POSIX record locks do not.
            QVERIFY(!second.tryBecomePrimary());
        }
        SingleInstance third(name);
        QVERIFY(third.tryBecomePrimary());
        qunsetenv("FLATPAK_ID");
    }
};

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_SingleInstance.moc"
