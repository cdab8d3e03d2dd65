/*
 * Installs a script in place of a program, launches desktop entries through a Python helper, and
 * reads back how the script was started. The record file is the only link between the two sides:
 * the script creates it, and nextStart() waits for it, reads it and deletes it.
 */
#include "support/DesktopLaunch.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace ivoreld::test
{

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    // Empty permissions mean "leave as created", so setPermissions is skipped and the write counts
    // as a success.
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

StartRecorder::StartRecorder(const QString &recordPath)
    : m_record(recordPath)
{
}

bool StartRecorder::install(const QString &programPath) const
{
    // Written aside and renamed, so that a half-written record is never read.
    const QByteArray record = QFile::encodeName(m_record);
    const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record + ".part' && mv '" + record
        + ".part' '" + record + "'\n";
    return writeFile(programPath, script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList StartRecorder::nextStart() const
{
    if (!QTest::qWaitFor([this] { return QFileInfo::exists(m_record); }, 10000))
        return {};
    QStringList words = QString::fromUtf8(readFile(m_record)).split(QLatin1Char('\n'));
    // Each word ends in a newline, so "app\nfile\n" splits into "app", "file" and an empty piece,
    // dropped here.
    words.removeLast();
    // Removed so that the next call waits for a new start instead of returning this one again.
    QFile::remove(m_record);
    return words;
}

bool launchDesktopEntry(const QString &entryPath, const QStringList &arguments)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
        QStringList { QStringLiteral(IVORELD_LAUNCH_DESKTOP_ENTRY), entryPath } + arguments);
    return python.waitForFinished(30000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

} // namespace ivoreld::test
