// The updater alone in a process, as the resident program would run it: downloads the release
// the arguments name, installs it over $APPIMAGE and reports on stdout. It then waits for a line
// on stdin before it ends, so that a test can see that the new program starts only afterwards.
// Arguments: url sha256 size folder ca-certificate-file
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTextStream>
#include <cstdio>

#include "update/Updater.h"

using namespace ivoreld;

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 6)
        return 2;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(arguments.at(5)));
    QSslConfiguration::setDefaultConfiguration(tls);

    UpdateInfo info;
    info.version = QStringLiteral("0.2.0");
    info.url = QUrl(arguments.at(1));
    info.sha256 = arguments.at(2).toLatin1();
    info.size = arguments.at(3).toLongLong();

    QNetworkAccessManager network;
    Updater updater(&network);
    QTextStream out(stdout);
    QObject::connect(&updater, &Updater::failed, &application, [&](const QString &error) {
        out << "failed: " << error << Qt::endl;
        QCoreApplication::exit(1);
    });
    QObject::connect(&updater, &Updater::downloaded, &application, [&] {
        QString error;
        if (!updater.install(&error)) {
            out << "failed: " << error << Qt::endl;
            QCoreApplication::exit(1);
            return;
        }
        out << "installed" << Qt::endl;
        QCoreApplication::exit(0);
    });
    updater.download(info, arguments.at(4));
    const int code = application.exec();
    if (code == 0) {
        char line[16];
        (void)std::fgets(line, sizeof line, stdin);
    }
    return code;
}
