#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "update/UpdateInfo.h"
#include "upload/Sha256.h"

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

namespace ivoreld
{

// Downloads a release for this machine, checking its size and SHA-256 as the bytes arrive (they
// go straight to disk, so memory stays flat whatever the size), and installs it: the running
// AppImage is replaced in one atomic rename and started again once this process has ended.
class Updater : public QObject
{
    Q_OBJECT

public:
    enum class Method {
        AppImage, // the running program is an AppImage file that may be replaced
        None, // the program cannot update itself
    };

    explicit Updater(QNetworkAccessManager *network, QObject *parent = nullptr);
    ~Updater() override;

    static Method method();
    // The AppImage file an install replaces: the one this process runs from, when its folder may
    // be written; empty otherwise.
    static QString target();

    // Deletes whatever an earlier run left in the download folder. A download is installed as
    // soon as it is complete, so a file found there at start is one whose process ended first (a
    // kill, a crash, a power cut), partial or never to be used.
    static void removeLeftovers(const QString &folder);

    // Starts downloading the file of `info` into the folder; ends in `downloaded` or `failed`. A
    // download without a size, or above update::kMaxDownloadBytes, is refused: no more bytes than
    // the size are ever written.
    void download(const UpdateInfo &info, const QString &folder);
    // Stops a download in progress and deletes its partial file.
    void cancel();
    // Replaces the program with the downloaded file and starts the new one once this process
    // has ended: the caller must quit promptly after true.
    bool install(QString *error);

    static bool verify(const QString &path, const QByteArray &sha256, qint64 size, QString *error);

    QString downloadedPath() const { return m_downloadedPath; }

    static constexpr int kTransferTimeoutMs = 60'000;
    // What the new program is started with, after the old one has ended.
    static inline const QString kRestartScript
        = QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$2\" --background");

Q_SIGNALS:
    void progress(qint64 received, qint64 total);
    void downloaded(const QString &path);
    void failed(const QString &error);

private:
    void fail(const QString &message);
    // Hashes and writes what has arrived; false when the download has failed.
    bool takeArrived();
    void onFinished();
    // Writes the verified download next to the AppImage and renames it over it.
    bool replace(const QString &target, QString *error);

    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QFile> m_file;
    s3::Sha256Stream m_hash;
    qint64 m_written = 0;
    QByteArray m_piece; // what is read off the network before it is hashed and written
    UpdateInfo m_info;
    QString m_downloadedPath;
};

} // namespace ivoreld
