/*
 * Merges overlapping matches within a line, filters findings by confidence and words them for the
 * user. Merging and wording both lean on the declaration order of the enums: it settles which of
 * two overlapping matches gives its kind, and in what order kinds are named in the sentence.
 * Changing that order therefore changes results here.
 */
#include "redact/Finding.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <map>

namespace ivoreld
{

namespace
{

QString translated(const char *text)
{
    return QCoreApplication::translate("Redaction", text);
}

// One kind, counted: "an e-mail address", "2 e-mail addresses".
QString counted(SensitiveKind kind, int count)
{
    const bool one = count == 1;
    QString text;
    // Each kind needs its own case: one without would leave `text` empty and a gap in the
    // sentence.
    switch (kind) {
    case SensitiveKind::PrivateKey:
        text = one ? translated("a private key") : translated("%1 private keys");
        break;
    case SensitiveKind::AccessKey:
        text = one ? translated("an access key") : translated("%1 access keys");
        break;
    case SensitiveKind::Token:
        text = one ? translated("a token") : translated("%1 tokens");
        break;
    case SensitiveKind::UrlCredentials:
        text = one ? translated("a link with credentials") : translated("%1 links with credentials");
        break;
    case SensitiveKind::CardNumber:
        text = one ? translated("a payment card number") : translated("%1 payment card numbers");
        break;
    case SensitiveKind::Iban:
        text = one ? translated("a bank account number") : translated("%1 bank account numbers");
        break;
    case SensitiveKind::Password:
        text = one ? translated("a password") : translated("%1 passwords");
        break;
    case SensitiveKind::Secret:
        text = one ? translated("a secret") : translated("%1 secrets");
        break;
    case SensitiveKind::EmailAddress:
        text = one ? translated("an e-mail address") : translated("%1 e-mail addresses");
        break;
    case SensitiveKind::PhoneNumber:
        text = one ? translated("a phone number") : translated("%1 phone numbers");
        break;
    case SensitiveKind::IpAddress:
        text = one ? translated("an IP address") : translated("%1 IP addresses");
        break;
    case SensitiveKind::RandomString:
        text = one ? translated("a string that looks like a secret") : translated("%1 strings that look like secrets");
        break;
    }
    // The singular texts have no %1, and arg() would print a warning for them.
    return one ? text : text.arg(count);
}

} // namespace

// Confidence decides first, so a certain RandomString beats a likely PrivateKey. With equal
// confidence the kind declared earlier wins; two equal findings give false both ways.
bool isStronger(SensitiveKind kindA, Confidence a, SensitiveKind kindB, Confidence b)
{
    if (a != b)
        return a > b;
    return kindA < kindB;
}

QList<LineMatch> mergedMatches(QList<LineMatch> matches)
{
    // With matches sorted by start, each one need only be compared with the last merged range. At
    // the same start the longer comes first.
    std::sort(matches.begin(), matches.end(), [](const LineMatch &a, const LineMatch &b) {
        return a.start < b.start || (a.start == b.start && a.end > b.end);
    });
    QList<LineMatch> merged;
    for (const LineMatch &match : std::as_const(matches)) {
        if (match.end <= match.start)
            continue;
        // Ends are exclusive, so matches that merely touch, such as [0, 5) and [5, 9), stay
        // separate.
        if (merged.isEmpty() || match.start >= merged.last().end) {
            merged.append(match);
            continue;
        }
        LineMatch &last = merged.last();
        // A likely Password at [0, 10) and a certain Token at [4, 14) become a certain Token at
        // [0, 14). Kind and confidence change together, so the pair always comes from one match.
        last.end = std::max(last.end, match.end);
        if (isStronger(match.kind, match.confidence, last.kind, last.confidence)) {
            last.kind = match.kind;
            last.confidence = match.confidence;
        }
    }
    return merged;
}

QString describeFindings(const QList<Finding> &findings)
{
    // The map iterates by kind, so the most specific kinds are named first whatever order the
    // findings came in.
    std::map<SensitiveKind, int> counts;
    for (const Finding &finding : findings)
        ++counts[finding.kind];
    QStringList parts;
    for (const auto &[kind, count] : counts)
        parts.append(counted(kind, count));
    // value(0) gives an empty string when there are no findings, and the single part when there is
    // one kind.
    if (parts.size() <= 1)
        return parts.value(0);
    // The last part is taken off for the "and": three kinds read "a token, a password and 2 phone
    // numbers".
    const QString last = parts.takeLast();
    return translated("%1 and %2").arg(parts.join(QStringLiteral(", ")), last);
}

QList<Finding> findingsAtLeast(const QList<Finding> &findings, Confidence least)
{
    QList<Finding> kept;
    for (const Finding &finding : findings) {
        // Relies on Confidence being declared in rising order; the findings kept stay in their
        // original order.
        if (finding.confidence >= least)
            kept.append(finding);
    }
    return kept;
}

} // namespace ivoreld
