#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace ivoreld::test
{

// The path of the ivoreld executable under test (set by the test runner).
QString programPath();

struct ProgramResult {
    bool finished = false;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
    qint64 elapsedMs = 0;
};

// Runs ivoreld to completion with the given arguments and environment.
ProgramResult runProgram(const QStringList &arguments, const QProcessEnvironment &environment, int timeoutMs = 30000);

} // namespace ivoreld::test
