/*
 * Writes Qt's messages to a log file through a message handler, and passes warnings and worse on
 * to the handler that was there before. install() opens the file first and sets the handler only
 * if that worked, so a failed open leaves Qt's logging as it was. One shared state holds the open
 * file and the former handler; its mutex keeps a rotation from swapping the file while a line is
 * being written.
 */
#include "base/Log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

namespace ivoreld::log
{
namespace
{

struct State {
    QMutex mutex;
    // Null until install() opens it, and again if reopening after a rotation fails; messages then
    // skip the file.
    QFile *file = nullptr;
    QtMessageHandler previous = nullptr;
};

// Created once and never released: the handler may run until the very end of the process.
State &state()
{
    static State *s = new State;
    return *s;
}

QChar levelLetter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QLatin1Char('D');
    case QtWarningMsg:
        return QLatin1Char('W');
    case QtCriticalMsg:
        return QLatin1Char('E');
    case QtFatalMsg:
        return QLatin1Char('F');
    case QtInfoMsg:
        return QLatin1Char('I');
    }
    return QLatin1Char('?');
}

void writeBanner(QFile &file)
{
    const QString banner = QStringLiteral("--- Ivoreld %1 started (pid %2) ---\n")
                               .arg(QCoreApplication::applicationVersion())
                               .arg(QCoreApplication::applicationPid());
    file.write(banner.toUtf8());
    file.flush();
}

// Caller holds the mutex (or no handler is installed yet).
bool openFile(State &s)
{
    auto *file = new QFile(filePath());
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        delete file;
        return false;
    }
    writeBanner(*file);
    s.file = file;
    return true;
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    State &s = state();
    QtMessageHandler previous = nullptr;
    {
        // The lock ends with this block, before the previous handler runs, so slow terminal output
        // does not hold up other threads' logging.
        QMutexLocker lock(&s.mutex);
        if (s.file) {
            const QString category = context.category ? QString::fromUtf8(context.category) : QStringLiteral("default");
            // %3 and %4 are filled in one step so that percent signs in them stay as they are.
            const QString line
                = QStringLiteral("%1 %2 %3: %4\n")
                      .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")))
                      .arg(levelLetter(type))
                      .arg(category, message);
            s.file->write(line.toUtf8());
            // Flushed line by line, so that what was logged before a crash is in the file.
            s.file->flush();
        }
        previous = s.previous;
    }
    // The terminal is for the user: warnings and worse reach it, the chatter stays in the file.
    if (previous && type != QtDebugMsg && type != QtInfoMsg)
        previous(type, context, message);
}

} // namespace

QString directory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/logs");
}

QString filePath()
{
    return directory() + QStringLiteral("/ivoreld.log");
}

void install()
{
    State &s = state();
    {
        QMutexLocker lock(&s.mutex);
        if (s.file)
            return;
        // Opening a file does not create its directory.
        QDir().mkpath(directory());
        if (!openFile(s))
            return;
    }
    s.previous = qInstallMessageHandler(handleMessage);
}

void rotateIfNeeded()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    const QString path = filePath();
    // A missing file has size 0, so it is not rotated.
    if (QFileInfo(path).size() <= kRotateAboveBytes)
        return;
    const bool wasOpen = s.file != nullptr;
    if (wasOpen) {
        s.file->close();
        delete s.file;
        s.file = nullptr;
    }
    const QString older = path + QStringLiteral(".1");
    // QFile::rename() does not replace an existing file, so the earlier ".1" has to go first; one
    // older log is kept.
    QFile::remove(older);
    QFile::rename(path, older);
    // The fresh file starts with a banner of its own.
    if (wasOpen)
        openFile(s);
}

} // namespace ivoreld::log
