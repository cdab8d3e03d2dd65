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
        QVERIFY(workThread && workThread != QThread::currentThread());
        QCOMPARE(doneThreads, QList<QThread *>({ QThread::currentThread() }));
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
        QVERIFY(started->tryAcquire(1, 10000));
        if (whileWorking) {
            owner.reset();
            release->release();
        } else {
            release->release();
            // Waiting without running events: the result is posted to this thread but not delivered.
            for (int waited = 0; worked->loadAcquire() != 1 && waited < 10000; ++waited)
                QThread::msleep(1);
            QThread::msleep(50);
            owner.reset();
        }
        // A marker job behind it shows the work has ended.
        QObject marker;
        bool markerDone = false;
        runImageWork(
            &marker, [] { return 0; }, [&markerDone](int) { markerDone = true; });
        QTRY_VERIFY(markerDone);
        QTest::qWait(50);
        QCOMPARE(worked->loadAcquire(), 1);
        QCOMPARE(delivered, 0);
    }
};

QTEST_MAIN(tst_ImageWork)
#include "tst_ImageWork.moc"
