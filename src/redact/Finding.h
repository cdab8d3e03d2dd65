#pragma once

#include <QList>
#include <QRect>
#include <QString>

// What the sensitive-text detectors report: the kind of thing found, how sure they are, and where.
namespace ivoreld
{

// Ordered from the most to the least specific: when findings overlap, a tie in confidence goes to
// the more specific kind, whose name tells the user more.
enum class SensitiveKind {
    PrivateKey,
    AccessKey,
    Token,
    UrlCredentials,
    CardNumber,
    Iban,
    Password,
    Secret,
    EmailAddress,
    PhoneNumber,
    IpAddress,
    RandomString,
};

enum class Confidence {
    // Shaped like one, but as often harmless (a hash shown on purpose, a bare number).
    Possible,
    // Shaped like one, with nothing that says otherwise.
    Likely,
    // A shape or a checksum that ordinary text does not have.
    Certain,
};

// A finding within the text of one line: characters [start, end).
struct LineMatch {
    SensitiveKind kind;
    Confidence confidence;
    qsizetype start = 0;
    qsizetype end = 0;

    friend bool operator==(const LineMatch &, const LineMatch &) = default;
};

// A finding in an image: the boxes to cover, one per line it spans, in the image's pixels.
struct Finding {
    SensitiveKind kind;
    Confidence confidence;
    QList<QRect> boxes;
};

// True when `a` should stand for both of two overlapping findings.
bool isStronger(SensitiveKind kindA, Confidence a, SensitiveKind kindB, Confidence b);

// Overlapping matches become one that covers them all, with the kind and confidence of the
// strongest. The result is sorted by start.
QList<LineMatch> mergedMatches(QList<LineMatch> matches);

// "an access key and 2 e-mail addresses": what the findings are, for a sentence shown to the user.
QString describeFindings(const QList<Finding> &findings);

// The findings at `least` or above.
QList<Finding> findingsAtLeast(const QList<Finding> &findings, Confidence least);

} // namespace ivoreld
