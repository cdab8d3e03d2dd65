#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringView>

// Signature Version 4 for S3-style requests, in its header form: the values of "Authorization",
// "x-amz-date" and "x-amz-content-sha256". Pure functions without I/O or state, so they may run
// on any thread.
//
// Narrower than the general scheme on purpose: header names are taken as given (lower case,
// trimmed by the caller), only a full-payload SHA-256 is signed (no unsigned or chunked payloads,
// no presigned URLs), and the path is encoded once and never normalised, as S3 expects.
namespace ivoreld::s3
{

// One HTTP request to be signed.
struct Request {
    QByteArray method; // exactly as sent, upper case ("PUT", "DELETE")
    QString path; // decoded (no percent escapes); may be empty
    QList<QPair<QString, QString>> query; // decoded names and values, any order
    QMap<QByteArray, QByteArray> headers; // signed headers; names lower case, sorted byte-wise
    QByteArray payloadHash; // lower-case hex SHA-256 of the body
};

struct Credentials {
    QString accessKeyId;
    QString secretAccessKey;
    QString region = QStringLiteral("us-east-1");
    QString service = QStringLiteral("s3");
};

// Lower-case hexadecimal SHA-256.
QByteArray sha256Hex(const QByteArray &data);

// Percent-encodes everything but A-Z a-z 0-9 - . _ ~ (and "/" unless encodeSlash), byte by byte
// of the UTF-8 form, with upper-case hex digits. "+" is a plus sign, never a space.
QString uriEncode(QStringView text, bool encodeSlash);

// The time in UTC as yyyyMMddTHHmmssZ, whatever zone the date-time carries.
QByteArray amzDate(const QDateTime &time);

// Sets "x-amz-date" and "x-amz-content-sha256" (from payloadHash) in the signed headers.
void addAmzHeaders(Request &request, const QDateTime &time);

QByteArray canonicalRequest(const Request &request);
QByteArray stringToSign(const Request &request, const QDateTime &time, const Credentials &credentials);
// 64 lower-case hex digits.
QByteArray signature(const Request &request, const QDateTime &time, const Credentials &credentials);
// The complete "Authorization" header value. Pass the same time as to addAmzHeaders.
QByteArray authorization(const Request &request, const QDateTime &time, const Credentials &credentials);

} // namespace ivoreld::s3
