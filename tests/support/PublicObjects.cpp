/*
 * Downloads a URL and reads the text in an image for tests, with a network manager or text engine
 * that lives for one call.
 */
#include "support/PublicObjects.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <memory>

#include "text/TextEngine.h"
#include "text/TextRecognizer.h"

namespace ivoreld::test
{

std::pair<int, QByteArray> fetchPublic(const QString &url)
{
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
    // The wait runs the event loop, which the reply needs to advance. A failed connection finishes
    // too, without a status attribute, and so also yields 0.
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 15000))
        return { 0, {} };
    return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll() };
}

QString recognizedText(const QImage &image)
{
    const std::unique_ptr<TextEngine> engine = createTextEngine();
    return readTextAndCodes(engine.get(), image, 1.0, { QStringLiteral("eng") }, nullptr).text;
}

} // namespace ivoreld::test
