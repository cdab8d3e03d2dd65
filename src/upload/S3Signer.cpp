/*
 * Computes the signing headers in a chain: canonicalRequest() writes the request in a fixed form,
 * stringToSign() joins its hash with the time and scope, signature() signs that with a derived
 * key, and authorization() assembles the header. The caller sets the payload hash and other
 * headers first, then calls addAmzHeaders(), then authorization(), because the headers present at
 * that moment are the ones signed.
 */
#include "upload/S3Signer.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <algorithm>

#include "upload/Sha256.h"

namespace ivoreld::s3
{

namespace
{

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kAlgorithm[] = "AWS4-HMAC-SHA256";

QByteArray hmac(const QByteArray &key, const QByteArray &message)
{
    // The framework takes the message first and the key second.
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

// Taken in UTC like amzDate(); near midnight a local day could differ from it and the signature
// would not match.
QByteArray dateStamp(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyyMMdd")).toLatin1();
}

QByteArray scope(const QDateTime &time, const Credentials &credentials)
{
    return dateStamp(time) + '/' + credentials.region.toUtf8() + '/' + credentials.service.toUtf8() + "/aws4_request";
}

// The map iterates in key order, so these names line up with the header lines in
// canonicalRequest(), for example "host;x-amz-content-sha256;x-amz-date".
QByteArray signedHeaders(const Request &request)
{
    return request.headers.keys().join(';');
}

} // namespace

QByteArray sha256Hex(const QByteArray &data)
{
    return sha256(data).toHex();
}

QString uriEncode(QStringView text, bool encodeSlash)
{
    const QByteArray utf8 = text.toUtf8();
    QString encoded;
    encoded.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
            || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved || (byte == '/' && !encodeSlash)) {
            encoded += QLatin1Char(c);
        } else {
            encoded += QLatin1Char('%');
            // The high half of the byte comes first: "é" is C3 A9 in UTF-8 and becomes "%C3%A9".
            encoded += QLatin1Char(kHexDigits[byte >> 4]);
            encoded += QLatin1Char(kHexDigits[byte & 0x0F]);
        }
    }
    return encoded;
}

QByteArray amzDate(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
}

void addAmzHeaders(Request &request, const QDateTime &time)
{
    // insert() replaces an earlier value, so a request can be stamped again with a new time.
    request.headers.insert(QByteArrayLiteral("x-amz-date"), amzDate(time));
    request.headers.insert(QByteArrayLiteral("x-amz-content-sha256"), request.payloadHash);
}

QByteArray canonicalRequest(const Request &request)
{
    QByteArray canonical = request.method + '\n';

    canonical += request.path.isEmpty() ? QByteArrayLiteral("/") : uriEncode(request.path, false).toLatin1();
    canonical += '\n';

    QList<QPair<QByteArray, QByteArray>> pairs;
    pairs.reserve(request.query.size());
    for (const auto &[name, value] : request.query)
        pairs.append({ uriEncode(name, true).toLatin1(), uriEncode(value, true).toLatin1() });
    // Sorted after encoding, because the scheme orders the encoded bytes: a raw "é" sorts after
    // "z", but "%C3%A9" sorts before "a". Equal names are ordered by value.
    std::sort(pairs.begin(), pairs.end());
    QByteArrayList query;
    query.reserve(pairs.size());
    for (const auto &[name, value] : pairs)
        query.append(name + '=' + value);
    canonical += query.join('&') + '\n';

    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
        canonical += it.key() + ':' + it.value().simplified() + '\n';
    // The format needs this empty line between the header lines and the list of their names.
    canonical += '\n';

    canonical += signedHeaders(request) + '\n';
    canonical += request.payloadHash;
    return canonical;
}

QByteArray stringToSign(const Request &request, const QDateTime &time, const Credentials &credentials)
{
    return QByteArray(kAlgorithm) + '\n' + amzDate(time) + '\n' + scope(time, credentials) + '\n'
        + sha256Hex(canonicalRequest(request));
}

QByteArray signature(const Request &request, const QDateTime &time, const Credentials &credentials)
{
    // Each HMAC result is the raw 32-byte key of the next step, which ties the signing key to one
    // day, region and service. These must be the values scope() writes, and only the final
    // signature is turned into hex.
    const QByteArray dateKey = hmac("AWS4" + credentials.secretAccessKey.toUtf8(), dateStamp(time));
    const QByteArray regionKey = hmac(dateKey, credentials.region.toUtf8());
    const QByteArray serviceKey = hmac(regionKey, credentials.service.toUtf8());
    const QByteArray signingKey = hmac(serviceKey, QByteArrayLiteral("aws4_request"));
    return hmac(signingKey, stringToSign(request, time, credentials)).toHex();
}

QByteArray authorization(const Request &request, const QDateTime &time, const Credentials &credentials)
{
    return QByteArray(kAlgorithm) + " Credential=" + credentials.accessKeyId.toUtf8() + '/' + scope(time, credentials)
        + ",SignedHeaders=" + signedHeaders(request) + ",Signature=" + signature(request, time, credentials);
}

} // namespace ivoreld::s3
