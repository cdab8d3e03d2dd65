/*
 * Installs the real logger in this process, sends messages through Qt's logging macros and reads
 * the file back to check format, rotation and thread safety. The test functions share one log file
 * and run in the order of declaration. The banner check therefore comes before rotation replaces
 * the file, and the thread test appends to the file that rotation left.
 */
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <memory>
#include <vector>

#include "base/Log.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

// The QtDebugMsg threshold lets the debug rows through; a higher one would drop them before they
// reach the log.
Q_LOGGING_CATEGORY(lcTest, "ivoreld.test", QtDebugMsg)
Q_LOGGING_CATEGORY(lcPercent, "ivoreld.%1odd", QtDebugMsg)

class tst_Log : public QObject
{
    Q_OBJECT

private:
    test::TestEnvironment m_home;

    // Opens the file anew at each call, so it sees what is on disk at that moment. A file that
    // cannot be opened reads as empty.
    static QByteArray readLog(const QString &path = log::filePath())
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QList<QByteArray> lines(const QByteArray &content)
    {
        // "a\nb\n" splits into "a", "b" and an empty tail, which is dropped. Empty content also
        // yields one empty element, so it ends up as no lines.
        QList<QByteArray> result = content.split('\n');
        if (!result.isEmpty() && result.last().isEmpty())
            result.removeLast();
        return result;
    }

    // For an empty log the index is -1, which value() answers with an empty array.
    static QByteArray lastLine() { return lines(readLog()).value(lines(readLog()).size() - 1); }

    static const QRegularExpression &linePattern()
    {
        // Captures the level letter, the category and the text. A category holds no blank, so a
        // later ": " stays in the text.
        static const QRegularExpression pattern(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ([DIWEF]) ([^ ]+): (.*)$"));
        return pattern;
    }

    // Sets the log file to exactly `size` bytes while it stays open for appending.
    static void resizeLog(qint64 size)
    {
        QFile file(log::filePath());
        QVERIFY(file.resize(size));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The home and the identity are set before install(), because the expected log path is
        // built from both.
        QVERIFY(m_home.isValid());
        m_home.applyToThisProcess();
        test::TestEnvironment::setApplicationIdentity();
        // The framework's default handler would echo every line to the test output.
        qputenv("QT_MESSAGE_PATTERN", "");
        log::install();
        QVERIFY(QFile::exists(log::filePath()));
    }

    void placesTheLogInTheDataFolder()
    {
        QCOMPARE(log::directory(), m_home.dataHome() + QStringLiteral("/Tarvona/Ivoreld/logs"));
        QCOMPARE(log::filePath(), log::directory() + QStringLiteral("/ivoreld.log"));
    }

    void startsWithTheBanner()
    {
        const QList<QByteArray> all = lines(readLog());
        QVERIFY(!all.isEmpty());
        QCOMPARE(all.first(),
            QStringLiteral("--- Ivoreld 0.1.7 started (pid %1) ---").arg(QCoreApplication::applicationPid()).toUtf8());
    }

    void formatsLines_data()
    {
        // `kind` selects the logging call in the test's switch; `letter` and `category` are what
        // the written line must show.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("letter");
        QTest::addColumn<QString>("category");

        QTest::newRow("debug") << 0 << "plain debug"
                               << "D"
                               << "ivoreld.test";
        QTest::newRow("info") << 1 << "an info"
                              << "I"
                              << "ivoreld.test";
        QTest::newRow("warning") << 2 << "a warning"
                                 << "W"
                                 << "ivoreld.test";
        QTest::newRow("critical") << 3 << "a critical"
                                  << "E"
                                  << "ivoreld.test";
        QTest::newRow("no category") << 4 << "uncategorised"
                                     << "W"
                                     << "default";
        // Placeholders in the text must survive: a line built with chained arg() calls could fill
        // them by mistake.
        QTest::newRow("percent in text") << 5 << "keeps %1 and %2 and 100%"
                                         << "I"
                                         << "ivoreld.test";
        // Here the category holds a placeholder too, which could otherwise swallow the text that
        // is inserted after it.
        QTest::newRow("percent in category") << 6 << "odd %3 category"
                                             << "D"
                                             << "ivoreld.%1odd";
        QTest::newRow("unicode") << 1 << "Grüße ✓"
                                 << "I"
                                 << "ivoreld.test";
    }

    void formatsLines()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        switch (kind) {
        case 0:
            // Without noquote() the QString would be written in quotation marks and not equal the
            // expected text.
            qCDebug(lcTest).noquote() << text;
            break;
        case 1:
            qCInfo(lcTest).noquote() << text;
            break;
        case 2:
            qCWarning(lcTest).noquote() << text;
            break;
        case 3:
            qCCritical(lcTest).noquote() << text;
            break;
        case 4:
            qWarning().noquote() << text;
            break;
        case 5:
            // The text is an argument of "%s", not the format itself, so its own percent signs are
            // not read as directives.
            qCInfo(lcTest, "%s", qUtf8Printable(text));
            break;
        case 6:
            qCDebug(lcPercent).noquote() << text;
            break;
        }
        // Read without waiting: a message must be in the file by the time the logging call
        // returns.
        const QString line = QString::fromUtf8(lastLine());
        const QRegularExpressionMatch match = linePattern().match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        QTEST(match.captured(1), "letter");
        QTEST(match.captured(2), "category");
        QCOMPARE(match.captured(3), text);
    }

    void rotatesOnlyAboveOneMebibyte()
    {
        const QString older = log::filePath() + QStringLiteral(".1");
        // Clears any earlier generation, so that the check below tells only of this rotation.
        QFile::remove(older);

        // Exactly 1 MiB stays in place and is appended to.
        resizeLog(log::kRotateAboveBytes);
        log::rotateIfNeeded();
        QVERIFY(!QFile::exists(older));
        qCInfo(lcTest) << "after the limit";
        QVERIFY(QFileInfo(log::filePath()).size() > log::kRotateAboveBytes);

        // One byte more moves it aside, replacing an older generation.
        {
            // The inner scope closes the file, which flushes it before the rotation replaces it.
            QFile stale(older);
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("old generation");
        }
        // The odd size identifies the moved file: 1048577 bytes, against 14 for the stale text.
        resizeLog(log::kRotateAboveBytes + 1);
        log::rotateIfNeeded();
        QCOMPARE(QFileInfo(older).size(), log::kRotateAboveBytes + 1);

        // The running process goes on writing into the fresh file, not the moved one.
        qCInfo(lcTest) << "into the fresh file";
        const QList<QByteArray> fresh = lines(readLog());
        // The new banner and the one message.
        QCOMPARE(fresh.size(), 2);
        QVERIFY(fresh.first().startsWith("--- Ivoreld 0.1.7 started"));
        QVERIFY(fresh.last().endsWith("ivoreld.test: into the fresh file"));
        QVERIFY(!readLog(older).contains("into the fresh file"));
    }

    void linesNeverInterleave()
    {
        constexpr int kThreads = 6;
        constexpr int kMessages = 400;
        const QString filler(300, QLatin1Char('x'));
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            // `t` is copied because the loop goes on changing it; `filler` is shared and only
            // read.
            threads.emplace_back(QThread::create([t, &filler] {
                for (int i = 0; i < kMessages; ++i)
                    qCDebug(lcTest).noquote() << QStringLiteral("thread %1 message %2 %3").arg(t).arg(i).arg(filler);
            }));
            threads.back()->start();
        }
        for (auto &thread : threads)
            QVERIFY(thread->wait(60000));

        int counted = 0;
        // The banner and the rotation test's message are skipped. A cut line fails the pattern or
        // the filler check, and two merged lines lower the count.
        for (const QByteArray &raw : lines(readLog())) {
            const QString line = QString::fromUtf8(raw);
            if (!line.contains(QStringLiteral(" thread ")))
                continue;
            const QRegularExpressionMatch match = linePattern().match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line.left(120)));
            QVERIFY2(match.captured(3).endsWith(filler), qPrintable(line.left(120)));
            ++counted;
        }
        // 6 × 400 = 2400 lines of about 360 bytes, some 870 kB, which stays under the rotation
        // limit.
        QCOMPARE(counted, kThreads * kMessages);
    }
};

QTEST_GUILESS_MAIN(tst_Log)
#include "tst_Log.moc"
