// The program users start. Most starts only hand a command to the running instance (every
// capture from a hotkey or the command line is one), and a start linked to the GUI libraries
// spends most of its time having them loaded: this one links only the core and network
// libraries, and brings up the program itself, in place, when it has to run.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "app/CommandLine.h"
#include "app/StartWithoutGui.h"

using namespace ivoreld;

namespace
{

// Beside the launcher in a build; in ../libexec/ivoreld once installed (also in the AppImage).
QString programPath()
{
    const QString folder = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    for (const QString &candidate :
        { QString(folder + QStringLiteral("/ivoreld-app")),
            QString(folder + QStringLiteral("/../libexec/ivoreld/ivoreld-app")) }) {
        if (QFileInfo(candidate).isExecutable())
            return QFileInfo(candidate).canonicalFilePath();
    }
    return QString();
}

} // namespace

int main(int argc, char *argv[])
{
    nameApplication();
    const CommandLine early = parseRawArguments(argc, argv);
    if (const std::optional<int> exitCode = startWithoutGui(argc, argv, early))
        return *exitCode;

    // The same process goes on as the program, with the same arguments.
    const QString program = programPath();
    const char *reason = "not found";
    if (!program.isEmpty()) {
        execv(QFile::encodeName(program).constData(), argv);
        reason = std::strerror(errno);
    }
    printLine(QCoreApplication::translate("main", "Ivoreld can't start: its program %1 could not be run (%2).")
                  .arg(program.isEmpty() ? QStringLiteral("ivoreld-app") : program, QString::fromLocal8Bit(reason)),
        stderr);
    return 1;
}
