#include <QApplication>
#include <QGuiApplication>
#include <QStringDecoder>
#include <cstdio>
#include <memory>

#include "BuildConfig.h"
#include "app/Application.h"
#include "app/Command.h"
#include "app/CommandLine.h"
#include "app/SingleInstance.h"
#include "app/Translations.h"
#include "base/Log.h"
#include "base/Logging.h"
#include "export/ImageWork.h"
#include "platform/AppImageIntegration.h"
#include "platform/Appearance.h"
#include "platform/DiagnosticsReport.h"
#include "platform/Platform.h"

using namespace ivoreld;

namespace
{

constexpr int kForwardTimeoutMs = 3000;

void print(const QString &text, FILE *stream)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    if (!text.endsWith(QLatin1Char('\n')))
        std::fputc('\n', stream);
    std::fflush(stream);
}

// Hands the command to the running instance; the exit code of this start.
int forwardToRunning(SingleInstance &instance, Command command)
{
    if (const QString taken = instance.pathOfAnotherUser(); !taken.isEmpty()) {
        print(QCoreApplication::translate("main",
                  "Ivoreld can't start: %1 belongs to another user. Remove it, or start Ivoreld in a session "
                  "that has its own runtime folder (XDG_RUNTIME_DIR).")
                  .arg(taken),
            stderr);
        return 1;
    }
    command.activationToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    const QByteArray message = command.serialize();
    // The running instance drops a longer message: refuse it here, where the user can be told.
    if (message.size() >= SingleInstance::kMaxMessageBytes) {
        print(QCoreApplication::translate(
                  "main", "The command is too long to pass to the running Ivoreld (%1 bytes; at most %2).")
                  .arg(message.size() + 1)
                  .arg(SingleInstance::kMaxMessageBytes),
            stderr);
        return 1;
    }
    if (instance.sendToRunning(message, kForwardTimeoutMs))
        return 0;
    print(QCoreApplication::translate(
              "main", "Ivoreld is already running but did not respond. If it is stuck, end it and try again."),
        stderr);
    return 1;
}

// The framework reads file names as UTF-8 text. A name with other bytes would turn into another
// name (and then be "not found"), so a start that is given one says so instead.
QString argumentThatIsNotUtf8(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(QByteArrayView(argv[i]));
        if (decoder.hasError())
            return text;
    }
    return QString();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvona"));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(build::kMakerDomain));
    QCoreApplication::setApplicationName(QStringLiteral("Ivoreld"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(build::kVersion));
    QGuiApplication::setDesktopFileName(platform::appId());
    log::install();
    // A restarted start has done all that comes before the restart once already.
    const bool restarted = takeLargePagesRestart();
    if (const QString problem = restarted ? QString() : appimage::integrate().problem; !problem.isEmpty()) {
        qCWarning(lcApp).noquote() << problem;
        print(problem, stderr);
    }

    // Help, version and usage errors need no display: answer them before the GUI starts, so
    // that they work over a plain terminal and return at once. Anything else is parsed again
    // below, once the framework has taken its own options off the argument list.
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine early = CommandLine::parse(rawArguments);
    const bool noDisplay
        = platform::session() == platform::Session::Unknown && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (early.outcome == CommandLine::Outcome::Print && (early.exitCode == 0 || noDisplay)) {
        print(early.text, early.exitCode != 0 ? stderr : stdout);
        return early.exitCode;
    }

    if (early.outcome == CommandLine::Outcome::Run) {
        if (const QString name = argumentThatIsNotUtf8(argc, argv); !name.isEmpty()) {
            print(QCoreApplication::translate("main",
                      "The file name %1 is not valid UTF-8, so Ivoreld can't open it. Rename the file and try again.")
                      .arg(name),
                stderr);
            return 1;
        }
    }

    // A start that only passes its command on (each hotkey press bound in a Wayland desktop
    // is one) needs no GUI: bringing it up and down would cost far more than the hand-over.
    if (early.outcome == CommandLine::Outcome::Run) {
        SingleInstance probe(SingleInstance::defaultServerName());
        if (probe.anotherInstanceHoldsTheLock()) {
            QCoreApplication core(argc, argv);
            installTranslations(core);
            return forwardToRunning(probe, early.command);
        }
        // This start is likely to keep running, and handle captures.
        if (!restarted)
            restartWithLargePages(argv);
    }

    appearance::prepare();
    QApplication application(argc, argv);
    installTranslations(application);
    appearance::apply(application);
    // Every window takes this one icon, so that one set of its drawings serves them all.
    QApplication::setWindowIcon(appearance::appIcon());
    const CommandLine commandLine = CommandLine::parse(QCoreApplication::arguments());

    switch (commandLine.outcome) {
    case CommandLine::Outcome::Diagnose:
        print(platform::diagnosticsReport(), stdout);
        return 0;
    case CommandLine::Outcome::Print:
        print(commandLine.text, commandLine.exitCode != 0 ? stderr : stdout);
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
        [&controller](const QByteArray &message) {
            const std::optional<Command> command = Command::deserialize(message);
            if (!command) {
                qCDebug(lcInstance) << "Ignoring a message that is not a command";
                return;
            }
            qCDebug(lcInstance).noquote() << "Received from another start:" << QString::fromUtf8(command->serialize());
            controller.handle(*command);
        },
        Qt::QueuedConnection);
    controller.handle(commandLine.command);
    return QCoreApplication::exec();
}
