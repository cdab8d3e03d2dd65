/*
 * Has the openssl tool write a certificate and its key into a temporary folder and loads both
 * before the folder is removed. create() returns nothing as soon as one step fails. A server uses
 * serverConfiguration() of the result, while a TrustedCertificate lets clients in the same process
 * accept it by changing the default TLS configuration.
 */
#include "support/TestCertificate.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>

namespace ivoreld::test
{

std::optional<TestCertificate> TestCertificate::create(const QString &commonName, const QString &subjectAltName)
{
    if (!QSslSocket::supportsSsl())
        return std::nullopt;
    QTemporaryDir folder;
    if (!folder.isValid())
        return std::nullopt;
    QProcess openssl;
    openssl.setWorkingDirectory(folder.path());
    // -nodes leaves the key without a passphrase, so QSslKey can read it as it is. The two file
    // names are relative to the working directory set above.
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
            QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
            QStringLiteral("/CN=") + commonName, QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=") + subjectAltName, QStringLiteral("-keyout"), QStringLiteral("key.pem"),
            QStringLiteral("-out"), QStringLiteral("cert.pem") });
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return std::nullopt;

    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(folder.filePath(QStringLiteral("cert.pem")));
    QFile keyFile(folder.filePath(QStringLiteral("key.pem")));
    // fromPath() reports failure only through an empty list, hence the check for exactly one
    // certificate.
    if (certificates.size() != 1 || !keyFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    TestCertificate made { certificates.first(), QSslKey(&keyFile, QSsl::Rsa) };
    if (made.key.isNull())
        return std::nullopt;
    return made;
}

QSslConfiguration TestCertificate::serverConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

TrustedCertificate::TrustedCertificate(const QSslCertificate &certificate)
    : m_previous(QSslConfiguration::defaultConfiguration())
{
    // Works on a copy, so m_previous stays as it was for the destructor. Nested objects must end
    // in reverse order: one made second has the first one's certificate in its m_previous and
    // would bring it back if it ended last.
    QSslConfiguration trusting = m_previous;
    trusting.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
}

TrustedCertificate::~TrustedCertificate()
{
    QSslConfiguration::setDefaultConfiguration(m_previous);
}

} // namespace ivoreld::test
