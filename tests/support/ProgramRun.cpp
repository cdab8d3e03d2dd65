#include "support/ProgramRun.h"

#include <QElapsedTimer>

namespace ivoreld::test
{

QString programPath()
{
    return qEnvironmentVariable("IVORELD_BINARY");
}

ProgramResult runProgram(const QStringList &arguments, const QProcessEnvironment &environment, int timeoutMs)
{
    ProgramResult result;
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    process.start(programPath(), arguments);
    result.finished = process.waitForFinished(timeoutMs);
    result.elapsedMs = timer.elapsed();
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

} // namespace ivoreld::test
