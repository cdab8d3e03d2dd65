// Access keys and tokens by the shapes their services give them: a fixed prefix and a body of a
// known alphabet and length. A shape this specific is rare in ordinary text, so a match is sure.
#include <QList>

#include "redact/Detectors.h"
#include "redact/ScanText.h"

namespace ivoreld
{

using namespace scan;

namespace
{

enum class Alphabet {
    Alnum,
    // Letters, digits and _.
    Word,
    // Letters, digits, _ and -.
    Url,
    // Letters, digits, _, - and . (keys made of dotted parts).
    Dotted,
    Hex,
};

bool inAlphabet(QChar c, Alphabet alphabet)
{
    switch (alphabet) {
    case Alphabet::Alnum:
        return isAlnum(c);
    case Alphabet::Word:
        return isAlnum(c) || c == QLatin1Char('_');
    case Alphabet::Url:
        return isAlnum(c) || c == QLatin1Char('_') || c == QLatin1Char('-');
    case Alphabet::Dotted:
        return isAlnum(c) || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.');
    case Alphabet::Hex:
        return isHex(c);
    }
    return false;
}

struct KeyShape {
    const char *prefix;
    Alphabet body;
    int minLength;
    int maxLength;
    SensitiveKind kind;
    Confidence confidence;
};

constexpr KeyShape kShapes[] = {
    // Source-hosting personal, OAuth, user, server and refresh tokens.
    { "ghp_", Alphabet::Alnum, 36, 40, SensitiveKind::Token, Confidence::Certain },
    { "gho_", Alphabet::Alnum, 36, 40, SensitiveKind::Token, Confidence::Certain },
    { "ghu_", Alphabet::Alnum, 36, 40, SensitiveKind::Token, Confidence::Certain },
    { "ghs_", Alphabet::Alnum, 36, 40, SensitiveKind::Token, Confidence::Certain },
    { "ghr_", Alphabet::Alnum, 36, 40, SensitiveKind::Token, Confidence::Certain },
    { "github_pat_", Alphabet::Word, 50, 100, SensitiveKind::Token, Confidence::Certain },
    { "glpat-", Alphabet::Url, 20, 64, SensitiveKind::Token, Confidence::Certain },
    // Chat-service bot, user, app and refresh tokens.
    { "xoxb-", Alphabet::Url, 10, 250, SensitiveKind::Token, Confidence::Certain },
    { "xoxp-", Alphabet::Url, 10, 250, SensitiveKind::Token, Confidence::Certain },
    { "xoxa-", Alphabet::Url, 10, 250, SensitiveKind::Token, Confidence::Certain },
    { "xoxr-", Alphabet::Url, 10, 250, SensitiveKind::Token, Confidence::Certain },
    { "xoxs-", Alphabet::Url, 10, 250, SensitiveKind::Token, Confidence::Certain },
    { "xoxe-", Alphabet::Url, 10, 250, SensitiveKind::Token, Confidence::Certain },
    { "xapp-", Alphabet::Url, 10, 250, SensitiveKind::Token, Confidence::Certain },
    // Payment-service secret and restricted keys; test keys are secrets too, but cost nobody money.
    { "sk_live_", Alphabet::Alnum, 16, 128, SensitiveKind::AccessKey, Confidence::Certain },
    { "rk_live_", Alphabet::Alnum, 16, 128, SensitiveKind::AccessKey, Confidence::Certain },
    { "sk_test_", Alphabet::Alnum, 16, 128, SensitiveKind::AccessKey, Confidence::Likely },
    { "rk_test_", Alphabet::Alnum, 16, 128, SensitiveKind::AccessKey, Confidence::Likely },
    { "whsec_", Alphabet::Alnum, 24, 64, SensitiveKind::AccessKey, Confidence::Certain },
    // API keys with well-known prefixes.
    { "AIza", Alphabet::Url, 35, 35, SensitiveKind::AccessKey, Confidence::Certain },
    { "sk-ant-", Alphabet::Url, 20, 200, SensitiveKind::AccessKey, Confidence::Certain },
    { "sk-proj-", Alphabet::Url, 20, 200, SensitiveKind::AccessKey, Confidence::Certain },
    { "sk-", Alphabet::Url, 32, 200, SensitiveKind::AccessKey, Confidence::Likely },
    { "SG.", Alphabet::Dotted, 60, 80, SensitiveKind::AccessKey, Confidence::Certain },
    { "key-", Alphabet::Hex, 32, 32, SensitiveKind::AccessKey, Confidence::Likely },
    { "npm_", Alphabet::Alnum, 36, 36, SensitiveKind::Token, Confidence::Certain },
    { "pypi-", Alphabet::Url, 50, 300, SensitiveKind::Token, Confidence::Certain },
    { "hf_", Alphabet::Alnum, 30, 40, SensitiveKind::Token, Confidence::Likely },
    { "dop_v1_", Alphabet::Hex, 64, 64, SensitiveKind::Token, Confidence::Certain },
    { "shpat_", Alphabet::Hex, 32, 32, SensitiveKind::Token, Confidence::Certain },
    { "shpss_", Alphabet::Hex, 32, 32, SensitiveKind::Token, Confidence::Certain },
    { "ya29.", Alphabet::Url, 30, 300, SensitiveKind::Token, Confidence::Likely },
};

// A recognizer often reads the underscore or dash that ends a prefix as a space ("ghp B0Sx…"). Only
// long, sure prefixes are read so: a short one and a space are too common in ordinary text.
bool readsSpaced(QStringView line, qsizetype pos, const KeyShape &shape)
{
    const QLatin1String prefix(shape.prefix);
    const char last = prefix.back().toLatin1();
    if (shape.confidence != Confidence::Certain || prefix.size() < 4 || (last != '_' && last != '-'))
        return false;
    const qsizetype space = pos + prefix.size() - 1;
    return hasAt(line, pos, prefix.chopped(1)) && space < line.size() && line.at(space) == QLatin1Char(' ');
}

// The prefixes of cloud access key ids; 16 capitals and digits follow.
const char *const kAccessKeyIdPrefixes[]
    = { "AKIA", "ASIA", "ABIA", "ACCA", "AGPA", "AIDA", "AIPA", "ANPA", "ANVA", "AROA", "APKA", "ASCA" };

// How a recognizer may read the capitals of a key id: an I as l, 1 or |, an O as 0 or o.
bool readsAs(QChar read, char expected, bool *misread)
{
    if (read == QLatin1Char(expected))
        return true;
    bool close = false;
    if (expected == 'I')
        close = read == QLatin1Char('l') || read == QLatin1Char('1') || read == QLatin1Char('|');
    else if (expected == 'O')
        close = read == QLatin1Char('0') || read == QLatin1Char('o');
    *misread = *misread || close;
    return close;
}

// The end of a key id at `pos`, or -1; `misread` tells whether a character had to be read tolerantly.
qsizetype readAccessKeyId(QStringView line, qsizetype pos, bool *misread)
{
    if (pos + 20 > line.size() || !startsToken(line, pos))
        return -1;
    for (const char *prefix : kAccessKeyIdPrefixes) {
        bool tolerated = false;
        bool matches = true;
        for (int i = 0; i < 4 && matches; ++i)
            matches = readsAs(line.at(pos + i), prefix[i], &tolerated);
        if (!matches)
            continue;
        for (qsizetype i = pos + 4; i < pos + 20 && matches; ++i) {
            const QChar c = line.at(i);
            matches = isUpper(c) || isDigit(c) || readsAs(c, 'I', &tolerated) || readsAs(c, 'O', &tolerated);
        }
        if (matches && endsToken(line, pos + 20)
            && (pos + 20 >= line.size() || line.at(pos + 20) != QLatin1Char('_'))) {
            *misread = tolerated;
            return pos + 20;
        }
    }
    return -1;
}

bool isJwtChar(QChar c)
{
    return inAlphabet(c, Alphabet::Url);
}

// header.payload.signature, each part base64url; header and payload are JSON, so they start "eyJ".
void findJsonWebToken(QStringView line, qsizetype pos, QList<LineMatch> &found, qsizetype *next)
{
    const qsizetype headerEnd = runEnd(line, pos, isJwtChar);
    *next = headerEnd;
    if (headerEnd - pos < 10 || headerEnd >= line.size() || line.at(headerEnd) != QLatin1Char('.')
        || !hasAt(line, headerEnd + 1, QLatin1String("eyJ")))
        return;
    const qsizetype payloadEnd = runEnd(line, headerEnd + 1, isJwtChar);
    *next = payloadEnd;
    if (payloadEnd - headerEnd - 1 < 10)
        return;
    if (payloadEnd < line.size() && line.at(payloadEnd) == QLatin1Char('.')) {
        const qsizetype end = runEnd(line, payloadEnd + 1, isJwtChar);
        *next = end;
        found.append({ SensitiveKind::Token, Confidence::Certain, pos, end });
        return;
    }
    // Cut off at the edge of what was captured: still a token, less surely.
    found.append({ SensitiveKind::Token, Confidence::Likely, pos, payloadEnd });
}

bool isDash(QChar c)
{
    return c == QLatin1Char('-') || c == QChar(0x2013) || c == QChar(0x2014) || c == QChar(0x2212);
}

// "-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN OPENSSH PRIVATE KEY-----", "… PGP PRIVATE KEY BLOCK-----".
void findPrivateKeyHeader(QStringView line, QList<LineMatch> &found)
{
    const qsizetype begin = line.indexOf(QLatin1String("BEGIN"));
    if (begin < 0)
        return;
    const qsizetype key = line.indexOf(QLatin1String("PRIVATE KEY"), begin);
    if (key < 0 || key - begin > 40)
        return;
    qsizetype start = begin;
    while (start > 0 && begin - start < 12 && (isDash(line.at(start - 1)) || line.at(start - 1) == QLatin1Char(' ')))
        --start;
    qsizetype end = key + 11;
    if (hasAt(line, end, QLatin1String(" BLOCK")))
        end += 6;
    end = runEnd(line, end, isDash, 12);
    found.append({ SensitiveKind::PrivateKey, Confidence::Certain, start, end });
}

// A bot token: the bot's number, a colon, 35 characters.
void findBotToken(QStringView line, qsizetype pos, QList<LineMatch> &found, qsizetype *next)
{
    const qsizetype digitsEnd = runEnd(line, pos, isDigit, 11);
    *next = digitsEnd;
    if (digitsEnd - pos < 8 || digitsEnd - pos > 10 || digitsEnd >= line.size()
        || line.at(digitsEnd) != QLatin1Char(':'))
        return;
    const qsizetype end = runEnd(line, digitsEnd + 1, isJwtChar, 36);
    if (end - digitsEnd - 1 == 35 && endsToken(line, end)) {
        found.append({ SensitiveKind::Token, Confidence::Certain, pos, end });
        *next = end;
    }
}

} // namespace

QList<LineMatch> findAccessKeyIds(QStringView line)
{
    line = capped(line);
    QList<LineMatch> found;
    for (qsizetype pos = 0; pos < line.size(); ++pos) {
        if (line.at(pos) != QLatin1Char('A'))
            continue;
        bool misread = false;
        const qsizetype end = readAccessKeyId(line, pos, &misread);
        if (end < 0)
            continue;
        found.append({ SensitiveKind::AccessKey, misread ? Confidence::Likely : Confidence::Certain, pos, end });
        pos = end - 1;
    }
    return found;
}

void findAccessKeySecrets(QStringView line, QList<LineMatch> &found)
{
    line = capped(line);
    auto isSecretChar = [](QChar c) { return isAlnum(c) || c == QLatin1Char('/') || c == QLatin1Char('+'); };
    qsizetype pos = 0;
    while (pos < line.size()) {
        if (!isSecretChar(line.at(pos))) {
            ++pos;
            continue;
        }
        const qsizetype end = runEnd(line, pos, isSecretChar);
        if (end - pos == 40 && startsToken(line, pos) && endsToken(line, end)) {
            bool lower = false, upper = false, digit = false;
            for (qsizetype i = pos; i < end; ++i) {
                lower = lower || isLower(line.at(i));
                upper = upper || isUpper(line.at(i));
                digit = digit || isDigit(line.at(i)) || !isAlnum(line.at(i));
            }
            if (lower && upper && digit)
                found.append({ SensitiveKind::AccessKey, Confidence::Certain, pos, end });
        }
        pos = end;
    }
}

bool endsPrivateKey(QStringView line)
{
    const qsizetype end = line.indexOf(QLatin1String("END"));
    return end >= 0 && line.indexOf(QLatin1String("PRIVATE KEY"), end) > end;
}

void findKnownKeys(QStringView line, QList<LineMatch> &found)
{
    line = capped(line);
    found.append(findAccessKeyIds(line));
    findPrivateKeyHeader(line, found);
    qsizetype pos = 0;
    while (pos < line.size()) {
        // A key starts a token: what a letter or digit comes before is part of another word.
        if (!isAlnum(line.at(pos)) || !startsToken(line, pos) || (pos > 0 && line.at(pos - 1) == QLatin1Char('_'))) {
            ++pos;
            continue;
        }
        qsizetype next = pos + 1;
        if (hasAt(line, pos, QLatin1String("eyJ"))) {
            findJsonWebToken(line, pos, found, &next);
        } else if (isDigit(line.at(pos))) {
            findBotToken(line, pos, found, &next);
        } else {
            for (const KeyShape &shape : kShapes) {
                const QLatin1String prefix(shape.prefix);
                const bool spaced = !hasAt(line, pos, prefix) && readsSpaced(line, pos, shape);
                if (!spaced && !hasAt(line, pos, prefix))
                    continue;
                const qsizetype bodyStart = pos + prefix.size();
                const qsizetype end = runEnd(
                    line, bodyStart, [&](QChar c) { return inAlphabet(c, shape.body); }, shape.maxLength + 1);
                const qsizetype length = end - bodyStart;
                // The body must end the token: a longer run is some other string that starts alike.
                const bool ends = end >= line.size() || !inAlphabet(line.at(end), Alphabet::Url);
                if (length >= shape.minLength && length <= shape.maxLength && ends) {
                    found.append({ shape.kind, spaced ? Confidence::Likely : shape.confidence, pos, end });
                    next = end;
                    break;
                }
            }
        }
        pos = std::max(next, pos + 1);
    }
}

} // namespace ivoreld
