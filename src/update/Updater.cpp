#include "update/Updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "base/Logging.h"
#include "base/Sentence.h"
#include "platform/RunningAppImage.h"
#include "update/UpdateManifest.h"

namespace ivoreld
{

namespace
{

// Pieces of the download are read, hashed and written this many bytes at a time, and the
// network layer holds at most a few of them: memory stays the same for any size of release.
constexpr qint64 kPieceBytes = 256 * 1024;
constexpr qint64 kReadBufferBytes = 4 * kPieceBytes;

bool equalDigests(const QByteArray &digest, const QByteArray &expectedHex)
{
    return digest.toHex() == expectedHex.trimmed().toLower();
}

// Copies a file into a new one that nothing else has opened (an existing name is refused rather
// than followed), and makes sure its bytes are on the disk before it is renamed into place.
bool copyToNewFile(const QString &from, const QString &to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const int target = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (target < 0)
        return false;
    QByteArray piece(kPieceBytes, Qt::Uninitialized);
    bool ok = true;
    while (ok) {
        const qint64 got = source.read(piece.data(), piece.size());
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (qint64 done = 0; ok && done < got;) {
            const ssize_t written = ::write(target, piece.constData() + done, size_t(got - done));
            ok = written > 0;
            done += written;
        }
    }
    ok = ::fsync(target) == 0 && ok;
    ok = ::close(target) == 0 && ok;
    return ok;
}

void syncFolder(const QString &folder)
{
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

} // namespace

Updater::Updater(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_network(network)
{
}

Updater::~Updater()
{
    cancel();
}

Updater::Method Updater::method()
{
    return target().isEmpty() ? Method::None : Method::AppImage;
}

QString Updater::target()
{
    // Only the AppImage this process runs from: a program that inherited APPIMAGE from one it was
    // started by would otherwise put our release in place of that other program.
    const std::optional<platform::AppImage> running = platform::runningAppImage();
    if (!running)
        return QString();
    const QFileInfo file(running->file);
    if (!file.isFile() || !QFileInfo(file.absolutePath()).isWritable())
        return QString();
    return running->file;
}

void Updater::download(const UpdateInfo &info, const QString &folder)
{
    cancel();
    m_info = info;
    m_downloadedPath.clear();
    m_hash.reset();
    m_written = 0;
    // Only a download of known size is started: the size is what stops a server that sends on and
    // on, before the checksum could tell anything.
    if (!info.url.isValid() || info.sha256.isEmpty() || info.size <= 0 || info.size > update::kMaxDownloadBytes) {
        fail(tr("There is no download of this version for your system."));
        return;
    }

    QDir().mkpath(folder);
    QString name = QFileInfo(info.url.path(QUrl::FullyDecoded)).fileName();
    // A name that points at the folder itself or its parent is no file name.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("update");
    auto file = std::make_unique<QFile>(QDir(folder).filePath(name));
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(tr("Could not write %1: %2").arg(QDir::toNativeSeparators(file->fileName()), file->errorString()));
        return;
    }
    m_file = std::move(file);

    QNetworkRequest request(info.url);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply *reply = m_network->get(request);
    reply->setReadBufferSize(kReadBufferBytes);
    m_reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply == m_reply)
            takeArrived();
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
        if (reply == m_reply)
            Q_EMIT progress(received, total < 1 ? m_info.size : total);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply == m_reply)
            onFinished();
    });
}

bool Updater::takeArrived()
{
    if (m_piece.isEmpty())
        m_piece.resize(kPieceBytes);
    char *piece = m_piece.data();
    while (m_reply && m_reply->bytesAvailable() > 0) {
        const qint64 got = m_reply->read(piece, m_piece.size());
        if (got <= 0)
            break;
        if (m_written + got > m_info.size) {
            fail(tr("The download is larger than expected."));
            return false;
        }
        m_hash.addData(piece, got);
        if (m_file->write(piece, got) != got) {
            fail(tr("Could not write the download: %1").arg(m_file->errorString()));
            return false;
        }
        m_written += got;
    }
    return true;
}

void Updater::onFinished()
{
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.toInt();
    // A redirect that arrives here was refused (it led from https to http): the network layer
    // says so better than its status would.
    if (status.isValid() && (code < 200 || code > 399)) {
        fail(tr("The download failed: %1").arg(tr("HTTP %1").arg(code)));
        return;
    }
    if (reply->error() != QNetworkReply::NoError || !status.isValid() || code > 299) {
        fail(tr("The download failed: %1").arg(endSentence(reply->errorString())));
        return;
    }
    // What arrived with the end of the answer is still in the reply.
    m_reply = reply;
    const bool taken = takeArrived();
    m_reply = nullptr;
    if (!taken)
        return;
    if (!m_file->flush()) {
        fail(tr("Could not write the download: %1").arg(m_file->errorString()));
        return;
    }
    m_file->close();
    if (!equalDigests(m_hash.result(), m_info.sha256) || m_written != m_info.size) {
        fail(tr("The download is damaged (its checksum does not match). Try again later."));
        return;
    }
    m_downloadedPath = m_file->fileName();
    m_file.reset(); // the verified file stays on disk
    qCInfo(lcUpdate).noquote() << "Downloaded" << m_downloadedPath;
    Q_EMIT downloaded(m_downloadedPath);
}

void Updater::fail(const QString &message)
{
    cancel();
    qCWarning(lcUpdate).noquote() << message;
    Q_EMIT failed(message);
}

void Updater::cancel()
{
    if (QNetworkReply *reply = m_reply) {
        m_reply = nullptr;
        reply->abort();
        reply->deleteLater();
    }
    if (m_file) {
        m_file->close();
        m_file->remove();
        m_file.reset();
    }
}

void Updater::removeLeftovers(const QString &folder)
{
    // Files only, and links as links: nothing outside the folder is followed.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (QFile::remove(entry.filePath()))
            qCInfo(lcUpdate).noquote() << "Removed the earlier download" << entry.filePath();
        else
            qCWarning(lcUpdate).noquote() << "Could not remove the earlier download" << entry.filePath();
    }
}

bool Updater::verify(const QString &path, const QByteArray &sha256, qint64 size, QString *error)
{
    const auto refuse = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(file.errorString());
    if (size > 0 && file.size() != size)
        return refuse(tr("The file has the wrong size."));
    s3::Sha256Stream hash;
    QByteArray piece(kPieceBytes, Qt::Uninitialized);
    qint64 got = 0;
    while ((got = file.read(piece.data(), piece.size())) > 0)
        hash.addData(piece.constData(), got);
    if (got < 0)
        return refuse(file.errorString());
    if (!equalDigests(hash.result(), sha256))
        return refuse(tr("The file's checksum does not match."));
    return true;
}

bool Updater::install(QString *error)
{
    const auto refuse = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (m_downloadedPath.isEmpty()) {
        if (error && error->isEmpty())
            *error = tr("Nothing has been downloaded.");
        return false;
    }
    if (!verify(m_downloadedPath, m_info.sha256, m_info.size, error))
        return false;
    const QString processId = QString::number(QCoreApplication::applicationPid());
    const QString target = Updater::target();
    if (target.isEmpty())
        return refuse(tr("This copy of Ivoreld cannot update itself. Download the new version from the release page."));

    if (!replace(target, error))
        return false;
    QFile::remove(m_downloadedPath);
    m_downloadedPath.clear();
    qCInfo(lcUpdate).noquote() << "Replaced" << target;
    if (!QProcess::startDetached(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), kRestartScript, QStringLiteral("sh"), processId, target }))
        return refuse(tr("Ivoreld was updated, but could not be started again. Start it yourself."));
    return true;
}

bool Updater::replace(const QString &target, QString *error)
{
    const QString staging = target + QLatin1String(".new");
    const auto refuse = [error, &staging](const QString &text) {
        QFile::remove(staging);
        if (error)
            *error = text;
        return false;
    };
    QFile::remove(staging);
    if (!copyToNewFile(m_downloadedPath, staging))
        return refuse(tr("Could not write next to %1.").arg(QDir::toNativeSeparators(target)));
    if (!QFile::setPermissions(staging, QFile::permissions(target) | QFileDevice::ReadOwner | QFileDevice::ExeOwner))
        return refuse(tr("Could not write next to %1.").arg(QDir::toNativeSeparators(target)));
    // The copy is what goes into place, so the copy is what must match.
    QString problem;
    if (!verify(staging, m_info.sha256, m_info.size, &problem))
        return refuse(problem);
    // One rename: the old program or the new one is there at every moment, never a part of
    // either. (The framework's rename refuses to replace an existing file.)
    if (std::rename(QFile::encodeName(staging).constData(), QFile::encodeName(target).constData()) != 0)
        return refuse(tr("Could not replace %1.").arg(QDir::toNativeSeparators(target)));
    syncFolder(QFileInfo(target).absolutePath());
    return true;
}

} // namespace ivoreld
