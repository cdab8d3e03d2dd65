/*
 * Text helpers that cope with a recognizer confusing digits and letters. The label check runs as a
 * chain: followsOneOf compares the word that wordBefore finds to the left of a value, and
 * wordBefore passes that word through labelKey to normalise it. The functions keep no state
 * between calls and work only on the text and position they are given.
 */
#include "redact/ScanText.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ivoreld::scan
{

QChar readAsDigit(QChar c)
{
    switch (c.unicode()) {
    case 'O':
    case 'o':
        return QLatin1Char('0');
    case 'l':
    case 'I':
    case '|':
        return QLatin1Char('1');
    default:
        return c;
    }
}

bool hasAt(QStringView text, qsizetype pos, QLatin1String prefix, Qt::CaseSensitivity cs)
{
    if (pos < 0 || pos + prefix.size() > text.size())
        return false;
    return text.mid(pos, prefix.size()).compare(prefix, cs) == 0;
}

QString labelKey(QStringView text)
{
    QString key;
    key.reserve(text.size());
    for (const QChar c : text) {
        if (isLetter(c))
            key.append(QLatin1Char(lowerAscii(c)));
        else if (c == QLatin1Char('0'))
            key.append(QLatin1Char('o'));
        else if (c == QLatin1Char('1') || c == QLatin1Char('|'))
            key.append(QLatin1Char('l'));
    }
    return key;
}

QString wordBefore(QStringView text, qsizetype pos)
{
    qsizetype end = std::min(pos, text.size());
    // A label is close to its value: at most a few separators between them.
    const qsizetype stop = std::max<qsizetype>(0, end - 8);
    while (end > stop && !isLetter(text.at(end - 1)))
        --end;
    // At most 32 letters are taken. In `client_secret: x`, with `pos` at the x, the colon and
    // space are skipped and the walk stops at the underscore, giving `secret`.
    qsizetype start = end;
    while (start > 0 && end - start < 32 && isLetter(text.at(start - 1)))
        --start;
    return labelKey(text.mid(start, end - start));
}

bool followsOneOf(QStringView text, qsizetype pos, std::span<const char *const> words)
{
    const QString word = wordBefore(text, pos);
    return std::any_of(words.begin(), words.end(), [&](const char *one) { return word == QLatin1String(one); });
}

double entropyBits(QStringView text)
{
    // Characters outside ASCII share one counter, so a text made only of them scores 0. `aabb` has
    // two symbols at p = 0.5, each adding 0.5, which makes 1 bit.
    std::array<int, 128> counts {};
    int other = 0;
    for (const QChar c : text) {
        if (c.unicode() < 128)
            ++counts[c.unicode()];
        else
            ++other;
    }
    const double total = double(text.size());
    if (total == 0)
        return 0;
    double bits = 0;
    auto add = [&](int count) {
        if (count > 0) {
            const double p = count / total;
            bits -= p * std::log2(p);
        }
    };
    for (const int count : counts)
        add(count);
    add(other);
    return bits;
}

} // namespace ivoreld::scan
