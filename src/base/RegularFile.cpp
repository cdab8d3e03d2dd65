/*
 * Gets from a path to an open QFile through a raw POSIX descriptor: stat on the name, open, fstat
 * on the descriptor, then the handover to the QFile. kindRefusal() serves both checks, its text
 * being verdict and message at once. A failing step writes through error without testing it for
 * null, so callers must pass a real string.
 */
#include "base/RegularFile.h"

#include <QCoreApplication>
#include <QFile>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ivoreld
{

namespace
{

// Why a file of this kind is not opened; empty for a regular file.
QString kindRefusal(mode_t mode)
{
    if (S_ISREG(mode))
        return QString();
    if (S_ISDIR(mode))
        return QCoreApplication::translate("RegularFile", "it is a folder, not a file");
    if (S_ISFIFO(mode))
        return QCoreApplication::translate("RegularFile", "it is a pipe, not a file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QCoreApplication::translate("RegularFile", "it is a device, not a file");
    return QCoreApplication::translate("RegularFile", "it is not a regular file");
}

} // namespace

bool openRegularFile(QFile &file, const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {
    };
    // stat follows symbolic links, so a link is judged by its target: one that leads to a regular
    // file passes.
    if (::stat(name.constData(), &info) != 0) {
        *error = qt_error_string(errno);
        return false;
    }
    if (const QString refusal = kindRefusal(info.st_mode); !refusal.isEmpty()) {
        *error = refusal;
        return false;
    }
    // Non-blocking, in case the name was swapped for a pipe since the check.
    const int descriptor = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        *error = qt_error_string(errno);
        return false;
    }
    if (::fstat(descriptor, &info) != 0 || !kindRefusal(info.st_mode).isEmpty()) {
        *error = kindRefusal(info.st_mode);
        ::close(descriptor);
        return false;
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    // From here the QFile owns the descriptor and closes it with itself; the caller has nothing
    // else to release.
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *error = file.errorString();
        ::close(descriptor);
        return false;
    }
    return true;
}

} // namespace ivoreld
