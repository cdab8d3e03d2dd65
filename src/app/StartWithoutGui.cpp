#include "app/StartWithoutGui.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include "BuildConfig.h"
#include "app/Command.h"
#include "app/CommandLine.h"
#include "app/SingleInstance.h"
#include "app/Translations.h"
#include "base/Log.h"
#include "platform/Session.h"

namespace ivoreld
{
namespace
{

constexpr int kForwardTimeoutMs = 3000;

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

CommandLine parseRawArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return CommandLine::parse(arguments);
}

int forwardToRunning(SingleInstance &instance, Command command)
{
    if (const QString taken = instance.pathOfAnotherUser(); !taken.isEmpty()) {
        printLine(QCoreApplication::translate("main",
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
        printLine(QCoreApplication::translate(
                      "main", "The command is too long to pass to the running Ivoreld (%1 bytes; at most %2).")
                      .arg(message.size() + 1)
                      .arg(SingleInstance::kMaxMessageBytes),
            stderr);
        return 1;
    }
    if (command.kind == Command::Kind::Quit) {
        // The instance may first ask the user about unsaved images: whether it quit is known only
        // once they have answered.
        if (const std::optional<QByteArray> outcome = instance.askRunning(message, kForwardTimeoutMs)) {
            if (outcome->isEmpty())
                return 0;
            printLine(QCoreApplication::translate(
                          "main", "Ivoreld did not quit: quitting was cancelled to keep unsaved images open."),
                stderr);
            return 1;
        }
    } else if (instance.sendToRunning(message, kForwardTimeoutMs)) {
        return 0;
    }
    printLine(QCoreApplication::translate(
                  "main", "Ivoreld is already running but did not respond. If it is stuck, end it and try again."),
        stderr);
    return 1;
}

void nameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvona"));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(build::kMakerDomain));
    QCoreApplication::setApplicationName(QStringLiteral("Ivoreld"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(build::kVersion));
}

void printLine(const QString &text, FILE *stream)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    if (!text.endsWith(QLatin1Char('\n')))
        std::fputc('\n', stream);
    std::fflush(stream);
}

std::optional<int> printWithoutGui(const CommandLine &early)
{
    // Help, version and usage errors need no display: they are answered before the GUI starts, so
    // that they work over a plain terminal and return at once. Anything else is parsed again once
    // the framework has taken its own options off the argument list.
    const bool noDisplay
        = platform::session() == platform::Session::Unknown && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (early.outcome == CommandLine::Outcome::Print && (early.exitCode == 0 || noDisplay)) {
        printLine(early.text, early.exitCode != 0 ? stderr : stdout);
        return early.exitCode;
    }
    return std::nullopt;
}

std::optional<int> startWithoutGui(int argc, char *argv[], const CommandLine &early)
{
    if (const std::optional<int> exitCode = printWithoutGui(early))
        return exitCode;
    if (early.outcome != CommandLine::Outcome::Run)
        return std::nullopt;

    if (const QString name = argumentThatIsNotUtf8(argc, argv); !name.isEmpty()) {
        printLine(QCoreApplication::translate("main",
                      "The file name %1 is not valid UTF-8, so Ivoreld can't open it. Rename the file and try again.")
                      .arg(name),
            stderr);
        return 1;
    }

    // A start that only passes its command on (each hotkey press bound in a Wayland desktop is
    // one) needs no GUI: bringing it up and down would cost far more than the hand-over.
    SingleInstance probe(SingleInstance::defaultServerName());
    if (!probe.anotherInstanceHoldsTheLock())
        return std::nullopt;
    // A start that goes on to bring up the program leaves opening the log to it, so that the log
    // marks each start once.
    log::install();
    QCoreApplication core(argc, argv);
    installTranslations(core);
    return forwardToRunning(probe, early.command);
}

} // namespace ivoreld
