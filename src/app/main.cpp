#include <QApplication>
#include <QGuiApplication>
#include <csignal>
#include <memory>
#include <utility>

#include "BuildConfig.h"
#include "app/Application.h"
#include "app/Command.h"
#include "app/CommandLine.h"
#include "app/DiagnosticsReport.h"
#include "app/SingleInstance.h"
#include "app/StartWithoutGui.h"
#include "app/TerminationSignals.h"
#include "app/Translations.h"
#include "base/Log.h"
#include "base/Logging.h"
#include "export/ImageWork.h"
#include "platform/AppImageIntegration.h"
#include "platform/Appearance.h"
#include "platform/Platform.h"
#include "text/TextEngine.h"

using namespace ivoreld;

int main(int argc, char *argv[])
{
    // Under a file-size limit (ulimit -f) a write past it would end the program on the spot; with
    // the signal ignored the write fails with EFBIG and is reported as any other failed write.
    std::signal(SIGXFSZ, SIG_IGN);
    nameApplication();
    const CommandLine early = parseRawArguments(argc, argv);
    // Help and version only print: no log, no desktop integration.
    if (const std::optional<int> exitCode = printWithoutGui(early))
        return *exitCode;

    QGuiApplication::setDesktopFileName(platform::appId());
    log::install();
    // A restarted start has done all that comes before the restart once already.
    const bool restarted = takeLargePagesRestart();
    if (const QString problem = restarted ? QString() : appimage::integrate().problem; !problem.isEmpty()) {
        qCWarning(lcApp).noquote() << problem;
        printLine(problem, stderr);
    }

    if (const std::optional<int> exitCode = startWithoutGui(argc, argv, early))
        return *exitCode;
    // This start is likely to keep running, and handle captures.
    if (early.outcome == CommandLine::Outcome::Run && !restarted)
        restartWithLargePages(argv);

    appearance::prepare();
    QApplication application(argc, argv);
    installTranslations(application);
    appearance::apply(application);
    // Every window takes this one icon, so that one set of its drawings serves them all.
    QApplication::setWindowIcon(appearance::appIcon());
    const CommandLine commandLine = CommandLine::parse(QCoreApplication::arguments());

    switch (commandLine.outcome) {
    case CommandLine::Outcome::Diagnose:
        printLine(platform::diagnosticsReport() + textRecognitionReport(), stdout);
        return 0;
    case CommandLine::Outcome::Print:
        printLine(commandLine.text, commandLine.exitCode != 0 ? stderr : stdout);
        return commandLine.exitCode;
    case CommandLine::Outcome::Run:
        break;
    }

    SingleInstance instance(SingleInstance::defaultServerName());
    if (!instance.tryBecomePrimary())
        return forwardToRunning(instance, commandLine.command);
    if (commandLine.command.kind == Command::Kind::Quit)
        return 0;

    log::rotateIfNeeded();
    qCInfo(lcApp) << "Running as the resident instance";
    returnLargeBlocksWhenFreed();

    // Declared after the single-instance guard, so that it is torn down before it.
    Application controller;
    QObject::connect(
        &instance, &SingleInstance::messageReceived, &controller,
        [&controller](const QByteArray &message, const SingleInstance::Reply &reply) {
            const std::optional<Command> command = Command::deserialize(message);
            if (!command) {
                qCDebug(lcInstance) << "Ignoring a message that is not a command";
                return;
            }
            qCDebug(lcInstance).noquote() << "Received from another start:" << QString::fromUtf8(command->serialize());
            if (command->kind == Command::Kind::Quit && reply.isWanted()) {
                // The start that sent it waits: it hears when the user chose to stay, and
                // otherwise sees the connection close as this process ends.
                qCInfo(lcApp) << "Quitting on request";
                controller.quit([reply](bool quitting) {
                    if (!quitting)
                        reply.send("cancelled");
                });
                return;
            }
            controller.handle(*command);
        },
        Qt::QueuedConnection);
    // The desktop ends the program with a signal: the recording's file is finished and unsaved
    // images are saved first, asking nothing; a second signal while that goes on ends it at once.
    TerminationSignals termination;
    bool ending = false;
    QObject::connect(&termination, &TerminationSignals::received, &controller, [&controller, &ending](int signal) {
        if (std::exchange(ending, true)) {
            qCWarning(lcApp) << "Ending at once on a second" << TerminationSignals::name(signal);
            TerminationSignals::endBy(signal);
        }
        qCInfo(lcApp) << "Ending on" << TerminationSignals::name(signal);
        controller.endUnattended([signal] { TerminationSignals::endBy(signal); });
    });
    controller.handle(commandLine.command);
    return QCoreApplication::exec();
}
