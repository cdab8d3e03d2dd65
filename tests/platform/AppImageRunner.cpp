// Does what the program does at its start as an AppImage, in a process of its own, so that a test
// can run it from inside a mounted image's folder (only a program that runs from there is taken
// for the AppImage). Prints one "name: value" line per result.
// Usage: ivoreld_appimage_runner integrate|autostart-on
#include <QCoreApplication>
#include <cstdio>

#include "platform/AppImageIntegration.h"
#include "platform/Autostart.h"
#include "platform/Platform.h"

using namespace ivoreld;

namespace
{

void print(const char *name, const QString &value)
{
    std::printf("%s: %s\n", name, value.toUtf8().constData());
}

} // namespace

int main(int argc, char **argv)
{
    // As the program: no application object yet when it integrates.
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvona"));
    QCoreApplication::setApplicationName(QStringLiteral("Ivoreld"));
    const QByteArray what = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    print("packaging", platform::packagingName(platform::packaging()));
    if (what == "integrate") {
        const appimage::IntegrationResult result = appimage::integrate();
        print("refreshed", result.refreshed.join(QLatin1Char(',')));
        // A problem may span lines; the test reads it to the end.
        print("problem", result.problem);
        return 0;
    }
    if (what == "autostart-on") {
        QString error;
        print("enabled", autostart::setEnabled(true, &error) ? QStringLiteral("yes") : error);
        return 0;
    }
    return 2;
}
