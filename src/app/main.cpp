#include <QApplication>
#include <QGuiApplication>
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
    command.activationToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (instance.sendToRunning(command.serialize(), kForwardTimeoutMs))
        return 0;
    print(QCoreApplication::translate(
              "main", "Ivoreld is already running but did not respond. If it is stuck, end it and try again."),
        stderr);
    return 1;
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

    // A start that only passes its command on (each hotkey press bound in a Wayland desktop
    // is one) needs no GUI: bringing it up and down would cost far more than the hand-over.
    if (early.outcome == CommandLine::Outcome::Run) {
        SingleInstance probe(SingleInstance::defaultServerName());
        if (probe.anotherInstanceHoldsTheLock()) {
            QCoreApplication core(argc, argv);
            installTranslations(core);
            return forwardToRunning(probe, early.command);
        }
    }

    appearance::prepare();
    QApplication application(argc, argv);
    installTranslations(application);
    appearance::apply(application);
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
