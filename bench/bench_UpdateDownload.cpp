// One update download as the program makes it: Updater::download of a release from an HTTPS
// server, its size and SHA-256 checked as the bytes arrive and go to disk. Prints the time from
// the request to the verified file in milliseconds and the process's peak resident memory in KiB,
// so that a script can set it beside another client fetching the same file.
// Usage: bench_UpdateDownload URL SHA256 SIZE FOLDER CA-CERTIFICATE
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <cstdio>

#include <sys/resource.h>

#include "update/Updater.h"

using namespace ivoreld;

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 6) {
        std::fprintf(stderr, "usage: bench_UpdateDownload URL SHA256 SIZE FOLDER CA-CERTIFICATE\n");
        return 2;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(arguments.at(5)));
    QSslConfiguration::setDefaultConfiguration(tls);

    UpdateInfo info;
    info.version = QStringLiteral("0.0.0");
    info.url = QUrl(arguments.at(1));
    info.sha256 = arguments.at(2).toLatin1();
    info.size = arguments.at(3).toLongLong();

    QNetworkAccessManager network;
    Updater updater(&network);
    QElapsedTimer clock;
    qint64 elapsedMs = -1;
    QObject::connect(&updater, &Updater::downloaded, &application, [&] {
        elapsedMs = clock.elapsed();
        QCoreApplication::exit(0);
    });
    QObject::connect(&updater, &Updater::failed, &application, [&](const QString &error) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(error));
        QCoreApplication::exit(1);
    });
    clock.start();
    updater.download(info, arguments.at(4));
    if (application.exec() != 0)
        return 1;
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%lld %ld\n", static_cast<long long>(elapsedMs), usage.ru_maxrss);
    return 0;
}
