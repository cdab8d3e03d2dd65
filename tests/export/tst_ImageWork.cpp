/*
 * Runs jobs through runImageWork and checks on which thread, in which order and whether at all
 * their results come back. A job runs on another thread, and its result reaches the callback only
 * once the calling thread processes events, so the tests wait with QTRY_ macros and qWait. The
 * cases around a destroyed owner use semaphores to fix the moment of destruction. The last test is
 * separate: it sets environment variables by hand and checks what takeLargePagesRestart leaves of
 * them.
 */
#include <QAtomicInt>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <memory>

#include "export/ImageWork.h"

using namespace ivoreld;

class tst_ImageWork : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resultComesBackOnceOnTheContextsThread()
    {
        QObject owner;
        QThread *workThread = nullptr;
        QList<int> results;
        QList<QThread *> doneThreads;
        runImageWork(
            &owner,
            [&workThread] {
                workThread = QThread::currentThread();
                return 42;
            },
            [&](int result) {
                results << result;
                doneThreads << QThread::currentThread();
            });
        QVERIFY(results.isEmpty()); // never within the call
        QTRY_COMPARE(results, QList<int>({ 42 }));
        // The job wrote workThread on its own thread. Reading it here is in order because its
        // result has already arrived.
        QVERIFY(workThread && workThread != QThread::currentThread());
        QCOMPARE(doneThreads, QList<QThread *>({ QThread::currentThread() }));
        // Events keep running for another 50 ms, so a second delivery of the same result would
        // show in the count.
        QTest::qWait(50);
        QCOMPARE(results.size(), 1);
    }

    void jobsRunInTheOrderGiven()
    {
        QObject owner;
        QList<int> ran;
        QList<int> delivered;
        for (int job = 0; job < 20; ++job) {
            runImageWork(
                &owner,
                [&ran, job] {
                    ran << job; // one thread: no two jobs at once
                    return job;
                },
                [&delivered](int job) { delivered << job; });
        }
        // The worker appends to ran without a lock. It is read only after all 20 results are in,
        // when no job can still be writing.
        QTRY_COMPARE(delivered.size(), 20);
        for (int job = 0; job < 20; ++job) {
            QCOMPARE(ran.at(job), job);
            QCOMPARE(delivered.at(job), job);
        }
    }

    void aDestroyedOwnerDropsTheResult_data()
    {
        QTest::addColumn<bool>("whileWorking");
        QTest::newRow("destroyed while the work runs") << true;
        QTest::newRow("destroyed with the result on its way") << false;
    }

    void aDestroyedOwnerDropsTheResult()
    {
        QFETCH(bool, whileWorking);
        auto owner = std::make_unique<QObject>();
        // The job holds these shared pointers by value, so the semaphores and the flag live on
        // even if a failed check ends the test before the job does.
        auto started = std::make_shared<QSemaphore>();
        auto release = std::make_shared<QSemaphore>();
        auto worked = std::make_shared<QAtomicInt>(0);
        int delivered = 0;
        runImageWork(
            owner.get(),
            [started, release, worked] {
                started->release();
                release->acquire();
                worked->storeRelease(1);
                return 1;
            },
            [&delivered](int) { ++delivered; });
        // The job must be inside its work before the owner goes, otherwise the first row would
        // test a job that had not begun.
        QVERIFY(started->tryAcquire(1, 10000));
        if (whileWorking) {
            owner.reset();
            release->release();
        } else {
            release->release();
            // Waiting without running events: the result is posted to this thread but not delivered.
            for (int waited = 0; worked->loadAcquire() != 1 && waited < 10000; ++waited)
                QThread::msleep(1);
            // The flag is set before the job returns, so a little more time is left for the result
            // to be posted.
            QThread::msleep(50);
            owner.reset();
        }
        // A marker job behind it shows the work has ended.
        QObject marker;
        bool markerDone = false;
        // This relies on jobs running in the order given: once the marker's result is here, the
        // job before it has returned.
        runImageWork(
            &marker, [] { return 0; }, [&markerDone](int) { markerDone = true; });
        QTRY_VERIFY(markerDone);
        QTest::qWait(50);
        // Destroying the owner does not cancel work that has begun; only its result is dropped.
        QCOMPARE(worked->loadAcquire(), 1);
        QCOMPARE(delivered, 0);
    }

    // A start restarted for large pages puts the environment back, so that the programs it starts
    // (a browser for a link, the updated version) run as they would have without it.
    void restartedStartRestoresTheEnvironment_data()
    {
        // The mark holds the setting from before the restart: "-" stands for a variable that was
        // not set, an empty mark for one that was set but empty.
        QTest::addColumn<QByteArray>("mark");
        QTest::addColumn<QByteArray>("tunablesAfterRestart");
        QTest::addColumn<bool>("restarted");
        QTest::addColumn<bool>("tunablesSet");
        QTest::addColumn<QByteArray>("tunables");
        QTest::newRow("no setting before")
            << QByteArray("-") << QByteArray("glibc.malloc.hugetlb=1") << true << false << QByteArray();
        QTest::newRow("the user's own setting") << QByteArray("glibc.malloc.tcache_count=7")
                                                << QByteArray("glibc.malloc.tcache_count=7:glibc.malloc.hugetlb=1")
                                                << true << true << QByteArray("glibc.malloc.tcache_count=7");
        QTest::newRow("an empty setting")
            << QByteArray("") << QByteArray("glibc.malloc.hugetlb=1") << true << true << QByteArray();
        QTest::newRow("not restarted") << QByteArray() << QByteArray("glibc.malloc.arena_max=2") << false << true
                                       << QByteArray("glibc.malloc.arena_max=2");
    }

    void restartedStartRestoresTheEnvironment()
    {
        QFETCH(QByteArray, mark);
        QFETCH(QByteArray, tunablesAfterRestart);
        QFETCH(bool, restarted);
        QFETCH(bool, tunablesSet);
        QFETCH(QByteArray, tunables);
        // The value alone cannot tell an unset variable from an empty one, so its presence is
        // saved too.
        const QByteArray savedTunables = qgetenv("GLIBC_TUNABLES");
        const bool hadTunables = qEnvironmentVariableIsSet("GLIBC_TUNABLES");
        if (restarted)
            qputenv("IVORELD_TUNABLES_BEFORE_RESTART", mark);
        else
            qunsetenv("IVORELD_TUNABLES_BEFORE_RESTART");
        qputenv("GLIBC_TUNABLES", tunablesAfterRestart);

        // The call consumes the mark, which is why the second call below returns false.
        QCOMPARE(takeLargePagesRestart(), restarted);
        QVERIFY(!qEnvironmentVariableIsSet("IVORELD_TUNABLES_BEFORE_RESTART"));
        QCOMPARE(qEnvironmentVariableIsSet("GLIBC_TUNABLES"), tunablesSet);
        QCOMPARE(qgetenv("GLIBC_TUNABLES"), tunables);
        // Only once.
        QVERIFY(!takeLargePagesRestart());

        if (hadTunables)
            qputenv("GLIBC_TUNABLES", savedTunables);
        else
            qunsetenv("GLIBC_TUNABLES");
    }
};

QTEST_MAIN(tst_ImageWork)
#include "tst_ImageWork.moc"
