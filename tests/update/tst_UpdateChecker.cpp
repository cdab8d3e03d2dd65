/*
 * Sets an update checker at version 0.1.7 against local servers with scripted answers and watches
 * which of its signals comes out: an update, no update or a failure. The certificate, the trust in
 * it and the network manager live as long as the test object and are shared by the tests. A
 * typical test prepares the server and its answer, gives the checker the address, attaches the
 * signal spies and only then calls check(), whose answer arrives through the event loop. The rule
 * about which addresses need https is tested on its own, without a network.
 */
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

#include "support/LocalHttpServer.h"
#include "support/TestCertificate.h"
#include "update/UpdateChecker.h"
#include "update/UpdateManifest.h"

using namespace ivoreld;
using namespace ivoreld::test;

namespace
{

// A SHA-256 sum has 64 hexadecimal digits, and "c" is one of them, so this has the right form. No
// file is ever compared with it here.
const QByteArray kSum = QByteArray(64, 'c');

// The default key is that of the platform the test runs on, so the single file entry applies
// wherever the test is run.
QByteArray manifest(const QByteArray &version, const QByteArray &downloadUrl = "https://127.0.0.1/Ivoreld.AppImage",
    const QByteArray &key = update::platformKey().toUtf8())
{
    return "{\"version\": \"" + version + "\", \"page\": \"https://tarvona.example/r\", \"files\": {\"" + key
        + "\": {\"url\": \"" + downloadUrl + "\", \"sha256\": \"" + kSum + "\", \"size\": 3}}}";
}

} // namespace

// The checker against a real HTTPS server on loopback whose certificate the test trusts.
class tst_UpdateChecker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void withoutAddress();
    void schedule();
    void outcome_data();
    void outcome();
    void requestHeaders();
    void oneCheckAtATime();
    void untrustedServer();
    void answerTooLarge();
    void plainHttpOnlyFromThisMachine();
    void requiresHttps_data();
    void requiresHttps();

private:
    std::optional<TestCertificate> m_certificate;
    // Members are destroyed in reverse order, so the trust ends before the certificate it was made
    // from.
    std::unique_ptr<TrustedCertificate> m_trust;
    QNetworkAccessManager m_network;
};

void tst_UpdateChecker::initTestCase()
{
    m_certificate = TestCertificate::create();
    // Skipping here skips the whole class, so the tests below use the certificate without checking
    // that it exists.
    if (!m_certificate)
        QSKIP("No TLS backend or no openssl");
    m_trust = std::make_unique<TrustedCertificate>(m_certificate->certificate);
}

void tst_UpdateChecker::withoutAddress()
{
    UpdateChecker checker(&m_network, QStringLiteral("0.1.7"));
    QSignalSpy failed(&checker, &UpdateChecker::checkFailed);
    checker.check(true);
    // No wait is needed: without an address the failure is signalled before check() returns.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(
        failed.at(0).at(0).toString(), QStringLiteral("This copy of Ivoreld was built without an update address."));
    // The flag given to check() comes back with the signal, so a listener can tell which kind of
    // check has ended.
    QCOMPARE(failed.at(0).at(1).toBool(), true);
    // Asking for automatic checks has no effect as long as there is no address to ask.
    checker.setAutomatic(true);
    QVERIFY(!checker.isAutomatic());
}

void tst_UpdateChecker::schedule()
{
    UpdateChecker checker(&m_network, QStringLiteral("0.1.7"));
    checker.setManifestUrl(QUrl(QStringLiteral("https://127.0.0.1:1/latest.json")));
    checker.setAutomatic(true);
    QVERIFY(checker.isAutomatic());
    checker.setAutomatic(false);
    QVERIFY(!checker.isAutomatic());
    // Automatic checks were switched off just before, so the last lines show that they cannot be
    // switched on again once the address has been taken away.
    checker.setManifestUrl(QUrl());
    checker.setAutomatic(true);
    QVERIFY(!checker.isAutomatic());
}

void tst_UpdateChecker::outcome_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected"); // "available", "current", or the failure text

    QTest::newRow("newer") << 200 << manifest("0.2.0") << "available";
    QTest::newRow("same version") << 200 << manifest("0.1.7") << "current";
    // Neither a leading "v" nor a trailing zero makes a version newer.
    QTest::newRow("same version with v and zero") << 200 << manifest("v0.1.7.0") << "current";
    QTest::newRow("older") << 200 << manifest("0.1.6") << "current";
    // A pre-release ranks below the release it leads to, so 0.1.7-rc1 is no update for 0.1.7.
    QTest::newRow("pre-release of this version") << 200 << manifest("0.1.7-rc1") << "current";
    // The body of an error answer is not parsed; the user is told the status instead.
    QTest::newRow("not found") << 404 << QByteArray("<html>gone</html>")
                               << "Could not check for updates: The update server answered HTTP 404.";
    QTest::newRow("server error") << 503 << QByteArray()
                                  << "Could not check for updates: The update server answered HTTP 503.";
    // The parser's own sentence, not wrapped.
    QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "The update information is not valid JSON.";
    // This is valid JSON, but "latest" is not a version number, so the parser gets one step
    // further than in the row above.
    QTest::newRow("no version") << 200 << QByteArray("{\"version\": \"latest\"}")
                                << "The update information has no valid version.";
}

void tst_UpdateChecker::outcome()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    LocalHttpServer server;
    server.setTlsConfiguration(m_certificate->serverConfiguration());
    QVERIFY(server.listen());
    server.setDefaultResponse(ScriptedResponse::answer(status, body, "application/json"));
    UpdateChecker checker(&m_network, QStringLiteral("0.1.7"));
    checker.setManifestUrl(server.url(QStringLiteral("/ivoreld-releases/ivoreld/latest.json")));
    QSignalSpy available(&checker, &UpdateChecker::updateAvailable);
    QSignalSpy current(&checker, &UpdateChecker::upToDate);
    QSignalSpy failed(&checker, &UpdateChecker::checkFailed);
    checker.check(true);
    // The three counts are added up, so the wait ends with whichever signal comes first. A wrong
    // one is then caught by the checks below rather than by a timeout.
    QTRY_COMPARE(available.size() + current.size() + failed.size(), 1);
    // A short extra wait lets a second signal show up; one check must end in exactly one of the
    // three.
    QTest::qWait(50);
    QCOMPARE(available.size() + current.size() + failed.size(), 1);
    QCOMPARE(server.lastRequest().target, QByteArray("/ivoreld-releases/ivoreld/latest.json"));
    if (expected == QLatin1String("available")) {
        QCOMPARE(available.size(), 1);
        const auto info = available.at(0).at(0).value<UpdateInfo>();
        QCOMPARE(info.version, QStringLiteral("0.2.0"));
        QCOMPARE(info.url, QUrl(QStringLiteral("https://127.0.0.1/Ivoreld.AppImage")));
        QCOMPARE(info.sha256, kSum);
        // The value is true because check(true) was called, not because an update was found.
        QCOMPARE(available.at(0).at(1).toBool(), true);
    } else if (expected == QLatin1String("current")) {
        QCOMPARE(current.size(), 1);
        QCOMPARE(current.at(0).at(0).toBool(), true);
    } else {
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), expected);
    }
}

void tst_UpdateChecker::requestHeaders()
{
    LocalHttpServer server;
    server.setTlsConfiguration(m_certificate->serverConfiguration());
    QVERIFY(server.listen());
    // The manifest names the checker's own version, so each check ends with upToDate.
    server.setDefaultResponse(ScriptedResponse::answer(200, manifest("0.1.7")));
    UpdateChecker checker(&m_network, QStringLiteral("0.1.7"));
    checker.setManifestUrl(server.url(QStringLiteral("/latest.json")));
    QSignalSpy current(&checker, &UpdateChecker::upToDate);
    checker.check(false);
    QTRY_COMPARE(current.size(), 1);
    // The counterpart to the other tests: check(false) must come back as false.
    QCOMPARE(current.at(0).at(0).toBool(), false);
    const RecordedRequest request = server.lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.header("User-Agent"), QByteArray("Ivoreld/0.1.7"));
    // A second check asks the server again rather than a cache.
    checker.check(false);
    QTRY_COMPARE(current.size(), 2);
    QCOMPARE(server.requestCount(), 2);
}

void tst_UpdateChecker::oneCheckAtATime()
{
    LocalHttpServer server;
    server.setTlsConfiguration(m_certificate->serverConfiguration());
    QVERIFY(server.listen());
    // The answer is sent slowly, so the first check is still running when the second is asked for.
    server.setDefaultResponse(ScriptedResponse::trickle(manifest("0.2.0"), 40, 20));
    UpdateChecker checker(&m_network, QStringLiteral("0.1.7"));
    checker.setManifestUrl(server.url(QStringLiteral("/latest.json")));
    QSignalSpy available(&checker, &UpdateChecker::updateAvailable);
    checker.check(false);
    // Only when the request has reached the server is the first check surely under way. Calling
    // again earlier would leave it open what is being tested.
    QTRY_COMPARE(server.requestCount(), 1);
    checker.check(true);
    QTRY_COMPARE(available.size(), 1);
    QTest::qWait(200);
    QCOMPARE(available.size(), 1);
    // The flag is still that of the first call. The second one neither changed it nor sent a
    // request of its own.
    QCOMPARE(available.at(0).at(1).toBool(), false);
    QCOMPARE(server.requestCount(), 1);
}

void tst_UpdateChecker::untrustedServer()
{
    // A certificate nobody vouches for.
    const std::optional<TestCertificate> stranger = TestCertificate::create();
    // This certificate is never handed to a TrustedCertificate, unlike the one from initTestCase,
    // so the checker has no reason to accept it.
    QVERIFY(stranger);
    LocalHttpServer server;
    server.setTlsConfiguration(stranger->serverConfiguration());
    QVERIFY(server.listen());
    server.setDefaultResponse(ScriptedResponse::answer(200, manifest("0.2.0")));
    UpdateChecker checker(&m_network, QStringLiteral("0.1.7"));
    checker.setManifestUrl(server.url(QStringLiteral("/latest.json")));
    QSignalSpy available(&checker, &UpdateChecker::updateAvailable);
    QSignalSpy failed(&checker, &UpdateChecker::checkFailed);
    checker.check(true);
    QTRY_COMPARE(failed.size(), 1);
    // Only the beginning is compared, as the rest is the wording of the network and TLS libraries.
    QVERIFY(failed.at(0).at(0).toString().startsWith(QLatin1String("Could not check for updates: ")));
    QCOMPARE(available.size(), 0);
    // The connection ends during the TLS handshake, before any HTTP request is sent.
    QCOMPARE(server.requestCount(), 0);
}

void tst_UpdateChecker::answerTooLarge()
{
    LocalHttpServer server;
    server.setTlsConfiguration(m_certificate->serverConfiguration());
    QVERIFY(server.listen());
    QByteArray huge = manifest("0.2.0");
    // The padding goes in right after the opening brace, so the manifest stays valid JSON. Alone
    // it is as long as the limit, and the rest takes the answer over it, so the failure can only
    // come from the size.
    huge.insert(1, "\"padding\": \"" + QByteArray(UpdateChecker::kMaxManifestBytes, 'x') + "\", ");
    server.setDefaultResponse(ScriptedResponse::answer(200, huge));
    UpdateChecker checker(&m_network, QStringLiteral("0.1.7"));
    checker.setManifestUrl(server.url(QStringLiteral("/latest.json")));
    QSignalSpy available(&checker, &UpdateChecker::updateAvailable);
    QSignalSpy failed(&checker, &UpdateChecker::checkFailed);
    checker.check(true);
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(),
        QStringLiteral("Could not check for updates: The server's answer is too large."));
    QCOMPARE(available.size(), 0);
}

void tst_UpdateChecker::plainHttpOnlyFromThisMachine()
{
    // This server is given no TLS configuration, so it answers over plain HTTP.
    LocalHttpServer plain;
    QVERIFY(plain.listen());
    plain.setDefaultResponse(ScriptedResponse::answer(200, manifest("0.2.0", "http://127.0.0.1:9/Ivoreld.AppImage")));
    LocalHttpServer secure;
    secure.setTlsConfiguration(m_certificate->serverConfiguration());
    QVERIFY(secure.listen());
    secure.setDefaultResponse(ScriptedResponse::answer(200, manifest("0.2.0", "http://127.0.0.1:9/Ivoreld.AppImage")));

    // Both servers send the same manifest with a plain http download address. Only the way the
    // manifest was fetched differs.
    for (const QUrl &url : { plain.url(QStringLiteral("/latest.json")), secure.url(QStringLiteral("/latest.json")) }) {
        UpdateChecker checker(&m_network, QStringLiteral("0.1.7"));
        checker.setManifestUrl(url);
        QSignalSpy available(&checker, &UpdateChecker::updateAvailable);
        checker.check(true);
        QTRY_COMPARE(available.size(), 1);
        const auto info = available.at(0).at(0).value<UpdateInfo>();
        // A developer's plain test server on this machine may name a plain download; an https
        // manifest may not lead to one.
        QCOMPARE(info.url.isEmpty(), url.scheme() == QLatin1String("https"));
    }
}

void tst_UpdateChecker::requiresHttps_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("required");
    QTest::newRow("https anywhere") << "https://us-east-1.cellarium.tarvona.example/latest.json" << true;
    // An address that is already https is never exempted. The exception takes both plain http and
    // a host on this machine.
    QTest::newRow("https on loopback") << "https://127.0.0.1:8443/latest.json" << true;
    QTest::newRow("http localhost") << "http://localhost:8080/latest.json" << false;
    // Host names do not depend on upper or lower case.
    QTest::newRow("http LOCALHOST") << "http://LOCALHOST/latest.json" << false;
    QTest::newRow("http 127.0.0.1") << "http://127.0.0.1/latest.json" << false;
    QTest::newRow("http 127.1.2.3") << "http://127.1.2.3/latest.json" << false;
    QTest::newRow("http ::1") << "http://[::1]:8080/latest.json" << false;
    QTest::newRow("http other host") << "http://releases.tarvona.example/latest.json" << true;
    // Here "localhost" is only one part of a longer name, so the host has to be compared as a
    // whole.
    QTest::newRow("http name ending in localhost") << "http://evil.localhost.example/latest.json" << true;
    // A private address is still another machine, and the way there crosses a network.
    QTest::newRow("http private address") << "http://10.0.0.1/latest.json" << true;
    QTest::newRow("http any address") << "http://0.0.0.0/latest.json" << true;
}

void tst_UpdateChecker::requiresHttps()
{
    QFETCH(QString, url);
    QFETCH(bool, required);
    QCOMPARE(UpdateChecker::requiresHttps(QUrl(url)), required);
}

// No window or font is used, so a core application object with its event loop is enough.
QTEST_GUILESS_MAIN(tst_UpdateChecker)
#include "tst_UpdateChecker.moc"
