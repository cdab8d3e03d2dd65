#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <optional>

namespace ivoreld::test
{

// A throw-away self-signed certificate made with openssl, for HTTPS servers on loopback.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;

    // subjectAltName is in openssl's form, e.g. "IP:127.0.0.1" or "DNS:localhost".
    // Empty when there is no TLS backend or openssl fails.
    static std::optional<TestCertificate> create(const QString &commonName = QStringLiteral("127.0.0.1"),
        const QString &subjectAltName = QStringLiteral("IP:127.0.0.1"));

    // For a server: this certificate and key, without asking peers for one.
    QSslConfiguration serverConfiguration() const;
};

// Makes the process trust a certificate (through the default TLS configuration) while it exists.
class TrustedCertificate
{
public:
    explicit TrustedCertificate(const QSslCertificate &certificate);
    ~TrustedCertificate();
    TrustedCertificate(const TrustedCertificate &) = delete;
    TrustedCertificate &operator=(const TrustedCertificate &) = delete;

private:
    QSslConfiguration m_previous;
};

} // namespace ivoreld::test
