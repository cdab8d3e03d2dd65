#include "redact/SensitiveText.h"

#include <algorithm>

#include "redact/Detectors.h"
#include "redact/LineText.h"

namespace ivoreld
{

namespace
{

// A key id's secret is shown beside it or a few lines away, as a console or a credentials file shows it.
constexpr int kSecretDistanceLines = 3;
// A private key's body is at most this many lines (a 4096-bit key in PEM is about 50).
constexpr int kMaxKeyBodyLines = 120;

void detectAll(QStringView line, QList<LineMatch> &found)
{
    findEmailAddresses(line, found);
    findPhoneNumbers(line, found);
    findIpAddresses(line, found);
    findUrlCredentials(line, found);
    findCardNumbers(line, found);
    findIbans(line, found);
    findKnownKeys(line, found);
    findLabelledValues(line, found);
    findRandomStrings(line, found);
}

struct WordMatch {
    SensitiveKind kind;
    Confidence confidence;
    int first;
    int last;
};

// Matches that touch the same words are one finding: covering the words is all that can be done.
QList<WordMatch> mergedByWords(const LineText &line, const QList<LineMatch> &matches)
{
    QList<WordMatch> words;
    for (const LineMatch &match : matches) {
        const auto [first, last] = line.wordRange(match.start, match.end);
        if (first >= 0)
            words.append({ match.kind, match.confidence, first, last });
    }
    std::sort(words.begin(), words.end(), [](const WordMatch &a, const WordMatch &b) { return a.first < b.first; });
    QList<WordMatch> merged;
    for (const WordMatch &match : std::as_const(words)) {
        if (merged.isEmpty() || match.first > merged.last().last) {
            merged.append(match);
            continue;
        }
        WordMatch &last = merged.last();
        last.last = std::max(last.last, match.last);
        if (isStronger(match.kind, match.confidence, last.kind, last.confidence)) {
            last.kind = match.kind;
            last.confidence = match.confidence;
        }
    }
    return merged;
}

// Base64 in one or two words (a recognizer may split a line), or the headers of an encrypted key.
bool isKeyBodyLine(const QString &text)
{
    if (text.startsWith(QLatin1String("Proc-Type:")) || text.startsWith(QLatin1String("DEK-Info:")))
        return true;
    if (text.count(QLatin1Char(' ')) > 1 || text.size() < 8)
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('/') || c == QLatin1Char('=')
            || c == QLatin1Char(' ');
    });
}

} // namespace

QList<LineMatch> findInLine(QStringView line)
{
    QList<LineMatch> found;
    detectAll(line, found);
    return mergedMatches(found);
}

QList<Finding> findSensitive(const QList<TextParagraph> &paragraphs)
{
    const QList<LineText> lines = lineTexts(paragraphs);
    QList<QList<LineMatch>> matches(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        detectAll(lines.at(i).text, matches[i]);

    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (findAccessKeyIds(lines.at(i).text).isEmpty())
            continue;
        const qsizetype from = std::max<qsizetype>(0, i - kSecretDistanceLines);
        const qsizetype to = std::min<qsizetype>(lines.size() - 1, i + kSecretDistanceLines);
        for (qsizetype j = from; j <= to; ++j)
            findAccessKeySecrets(lines.at(j).text, matches[j]);
    }

    QList<Finding> findings;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const LineText &line = lines.at(i);
        qsizetype header = -1;
        for (const WordMatch &match : mergedByWords(line, matches.at(i))) {
            // A private key is the strongest kind there is: no other finding takes its header's place.
            if (match.kind == SensitiveKind::PrivateKey)
                header = findings.size();
            findings.append({ match.kind, match.confidence, { line.box(match.first, match.last) } });
        }
        if (header < 0)
            continue;
        // The lines of the key's body up to its end line belong to the header's finding, whole.
        qsizetype j = i + 1;
        for (; j < lines.size() && j - i <= kMaxKeyBodyLines; ++j) {
            const LineText &body = lines.at(j);
            const bool end = endsPrivateKey(body.text);
            if (!end && !isKeyBodyLine(body.text))
                break;
            findings[header].boxes.append(body.box(0, body.wordCount() - 1));
            if (end) {
                ++j;
                break;
            }
        }
        i = j - 1;
    }
    return findings;
}

} // namespace ivoreld
