// Recording on headless sway with the desktop's own screen sharing, the wlroots portal backend:
// on a compositor without a GPU it cannot share (it needs DMA-BUF), and the program has to say
// so, leave no file behind and go on working.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "settings/AppSettings.h"
#include "support/ProgramRun.h"
#include "support/TestEnvironment.h"
#include "support/WaylandDesktop.h"

using namespace ivoreld;

namespace
{

QString g_skipReason;

} // namespace

class tst_RecordingWaylandWlroots : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
    }

    void refusedSharingIsReportedAndNothingIsKept()
    {
        QTemporaryDir output;
        test::TestEnvironment home;
        QVERIFY(home.isValid());
        AppSettings settings = test::TestEnvironment::savingOnlySettings(output.path());
        settings.captureKeyHintSeen = true;
        settings.showNotifications = true;
        home.writeSettings(settings);
        test::ResidentProgram program(home);
        program.setPlatform(QStringLiteral("wayland"));
        QVERIFY(program.start(program.environment(), "Keychain read"));

        QVERIFY(program.send(
            { QStringLiteral("record"), QStringLiteral("screen"), QStringLiteral("--duration"), QStringLiteral("2") }));
        // The portal's answer to Start is a refusal without a reason: the message names the step.
        QVERIFY(program.waitForLog("The desktop could not start sharing the screen.", 20000));
        QTest::qWait(500);
        QVERIFY(QDir(output.path()).entryList(QDir::Files).isEmpty());

        // Still answering: a screenshot goes through the same portal as before.
        QVERIFY(program.send({ QStringLiteral("capture"), QStringLiteral("screen"), QStringLiteral("--action"),
            QStringLiteral("save") }));
        QTRY_COMPARE_WITH_TIMEOUT(QDir(output.path()).entryList(QDir::Files).size(), 1, 30000);
    }
};

int main(int argc, char *argv[])
{
    test::WaylandDesktop desktop;
    return test::runOnWaylandDesktop<tst_RecordingWaylandWlroots>(argc, argv, desktop, &g_skipReason);
}

#include "tst_RecordingWaylandWlroots.moc"
