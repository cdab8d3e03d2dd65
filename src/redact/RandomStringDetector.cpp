// Strings that look generated rather than written: long, varied, and not made of words. A hex
// digest is often shown on purpose (a checksum, a commit), so it is only a possible secret.
#include <QList>
#include <cmath>
#include <utility>

#include "redact/Detectors.h"
#include "redact/ScanText.h"

namespace ivoreld
{

using namespace scan;

namespace
{

constexpr qsizetype kMinLength = 20;

bool isTokenChar(QChar c)
{
    return isAlnum(c) || c == QLatin1Char('+') || c == QLatin1Char('/') || c == QLatin1Char('_')
        || c == QLatin1Char('-');
}

bool isVowel(QChar c)
{
    switch (lowerAscii(c)) {
    case 'a':
    case 'e':
    case 'i':
    case 'o':
    case 'u':
    case 'y':
        return true;
    default:
        return false;
    }
}

// Pronounceable: a vowel in every few letters, as words have and random letters mostly lack.
bool isWordlike(QStringView piece)
{
    if (piece.size() < 4)
        return false;
    int vowels = 0;
    int consonantRun = 0;
    for (const QChar c : piece) {
        if (isVowel(c)) {
            ++vowels;
            consonantRun = 0;
        } else if (++consonantRun >= 4) {
            return false;
        }
    }
    return vowels * 4 >= piece.size();
}

// How many of the token's characters belong to pieces that read as words: letters split where a
// lower-case letter meets a capital ("parseHttpHeader" → parse, Http, Header).
qsizetype wordlikeCharacters(QStringView token)
{
    qsizetype total = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= token.size(); ++i) {
        const bool letter = i < token.size() && isLetter(token.at(i));
        const bool camel = letter && i > start && isUpper(token.at(i)) && isLower(token.at(i - 1));
        if (letter && !camel)
            continue;
        if (isWordlike(token.mid(start, i - start)))
            total += i - start;
        start = letter ? i : i + 1;
    }
    return total;
}

// Judges one string: appends a match for [start, end) (and its padding up to `padded`) when it looks generated.
void judge(QStringView line, qsizetype start, qsizetype end, qsizetype padded, QList<LineMatch> &found)
{
    const QStringView token = line.mid(start, end - start);
    if (token.size() < kMinLength)
        return;
    qsizetype lower = 0, upper = 0, digits = 0, symbols = 0, hex = 0;
    for (const QChar c : token) {
        lower += isLower(c);
        upper += isUpper(c);
        digits += isDigit(c);
        symbols += !isAlnum(c);
        hex += isHex(c) || c == QLatin1Char('-');
    }
    if (digits == 0 || lower + upper == 0)
        return;
    const qsizetype length = token.size();
    const double bits = entropyBits(token);
    // A digest or an id in hex, with dashes as a UUID has them: nearly all sixteen digits in use.
    if (hex == length && !(lower > 0 && upper > 0)) {
        if (bits >= 3.0)
            found.append({ SensitiveKind::RandomString, Confidence::Possible, start, end });
        return;
    }
    const double enough = 0.75 * std::log2(double(std::min<qsizetype>(length, 64)));
    const qsizetype words = wordlikeCharacters(token);
    if (bits < enough)
        return;
    // Several capitals among small letters, few separators: a capitalised name with a date or a
    // counter joined to it is not generated.
    if (lower > 1 && upper > 1 && words * 100 < length * 35 && symbols * 100 <= length * 15) {
        const bool longEnough = length >= 24;
        found.append(
            { SensitiveKind::RandomString, longEnough ? Confidence::Likely : Confidence::Possible, start, padded });
        return;
    }
    // One case and digits: generated ids and keys, but also names built of words and version
    // numbers, which have separators and words.
    if (length >= 24 && words * 100 < length * 25 && symbols * 10 <= length && digits * 5 >= length)
        found.append({ SensitiveKind::RandomString, Confidence::Possible, start, padded });
}

// Alphanumeric ends of [start, end): separators around a string are not part of it.
std::pair<qsizetype, qsizetype> trimmed(QStringView line, qsizetype start, qsizetype end)
{
    while (start < end && !isAlnum(line.at(start)))
        ++start;
    while (end > start && !isAlnum(line.at(end - 1)))
        --end;
    return { start, end };
}

} // namespace

void findRandomStrings(QStringView line, QList<LineMatch> &found)
{
    line = capped(line);
    qsizetype pos = 0;
    while (pos < line.size()) {
        if (!isTokenChar(line.at(pos))) {
            ++pos;
            continue;
        }
        const qsizetype runStop = runEnd(line, pos, isTokenChar);
        const qsizetype runStart = pos;
        pos = runStop;
        if (!startsToken(line, runStart) || !endsToken(line, runStop))
            continue;
        // An absolute path is judged a folder at a time: its slashes are separators, not base64.
        if (line.at(runStart) == QLatin1Char('/') || line.at(runStart) == QLatin1Char('~')) {
            qsizetype segment = runStart;
            for (qsizetype i = runStart; i <= runStop; ++i) {
                if (i < runStop && line.at(i) != QLatin1Char('/'))
                    continue;
                const auto [start, end] = trimmed(line, segment, i);
                judge(line, start, end, end, found);
                segment = i + 1;
            }
            continue;
        }
        const auto [start, end] = trimmed(line, runStart, runStop);
        // Base64 padding belongs to the string.
        const qsizetype padded = runEnd(
            line, end, [](QChar c) { return c == QLatin1Char('='); }, 2);
        if (padded == runStop || endsToken(line, padded))
            judge(line, start, end, padded, found);
    }
}

} // namespace ivoreld
