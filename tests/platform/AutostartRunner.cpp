// Switches start at login in a process of its own, so that a test can run it where the desktop
// portal takes it for a Flatpak. Prints what the program would see, one "name: value" per line:
// the packaging, setEnabled's result and the remembered choice right away, then the desktop's
// answer as logged on "ivoreld.autostart" and the remembered choice after it.
// Usage: ivoreld_autostart_runner on|off
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "platform/Autostart.h"
#include "platform/Platform.h"

using namespace ivoreld;

namespace
{

QString g_answer;

void print(const char *name, const QString &value)
{
    std::printf("%s: %s\n", name, qPrintable(value));
    std::fflush(stdout);
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

void recordAnswer(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (qstrcmp(context.category, "ivoreld.autostart") != 0 || !g_answer.isEmpty())
        return;
    g_answer = message;
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvona"));
    QCoreApplication::setApplicationName(QStringLiteral("Ivoreld"));
    const bool wanted = application.arguments().value(1) == QLatin1String("on");
    qInstallMessageHandler(recordAnswer);

    print("packaging", platform::packagingName(platform::packaging()));
    print("supported", yesNo(autostart::isSupported()));
    QString error;
    print("result", yesNo(autostart::setEnabled(wanted, &error)));
    print("error", error);
    print("remembered at once", yesNo(autostart::isEnabled()));
    // The portal's own time-out is far longer; a test does not wait that long.
    QTimer::singleShot(60000, &application, [] {
        g_answer = QStringLiteral("(no answer)");
        QCoreApplication::quit();
    });
    application.exec();
    print("answer", g_answer);
    print("remembered", yesNo(autostart::isEnabled()));
    return 0;
}
