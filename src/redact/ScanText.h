#pragma once

#include <QString>
#include <QStringView>
#include <span>

#include <QLatin1String>

// Small pieces the detectors share. Every detector is a hand-written scanner that reads a line
// once, looking at most a bounded distance around each position, so that no text, however
// unlucky, makes detection slow.
namespace ivoreld::scan
{

// Detectors read at most this much of a line. Lines on a screen are a few hundred characters;
// what the recognizer makes of a picture can be a run of thousands.
constexpr qsizetype kMaxLineLength = 4096;

inline QStringView capped(QStringView line)
{
    return line.left(kMaxLineLength);
}

inline bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}
inline bool isUpper(QChar c)
{
    return c >= QLatin1Char('A') && c <= QLatin1Char('Z');
}
inline bool isLower(QChar c)
{
    return c >= QLatin1Char('a') && c <= QLatin1Char('z');
}
inline bool isLetter(QChar c)
{
    return isUpper(c) || isLower(c);
}
inline bool isAlnum(QChar c)
{
    return isLetter(c) || isDigit(c);
}
inline bool isHex(QChar c)
{
    return isDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}
inline char lowerAscii(QChar c)
{
    return isUpper(c) ? char(c.unicode() - 'A' + 'a') : char(c.unicode() < 128 ? c.unicode() : 0);
}

// No letter or digit (of any script) touches the text from the left of `pos`, or from the right of `end`.
inline bool startsToken(QStringView text, qsizetype pos)
{
    return pos <= 0 || !text.at(pos - 1).isLetterOrNumber();
}
inline bool endsToken(QStringView text, qsizetype end)
{
    return end >= text.size() || !text.at(end).isLetterOrNumber();
}

// Where the run of characters for which `inRun` holds, starting at `from`, ends; it stops after `limit` characters.
template <typename Predicate>
qsizetype runEnd(QStringView text, qsizetype from, Predicate inRun, qsizetype limit = kMaxLineLength)
{
    qsizetype end = from;
    while (end < text.size() && end - from < limit && inRun(text.at(end)))
        ++end;
    return end;
}

// How a recognizer misreads digits as letters: O for 0, l, I or | for 1. Anything else is returned as is.
QChar readAsDigit(QChar c);

// True when `text` has `prefix` at `pos`, ASCII case ignored when asked.
bool hasAt(QStringView text, qsizetype pos, QLatin1String prefix, Qt::CaseSensitivity cs = Qt::CaseSensitive);

// A label as it is compared: ASCII letters lowered, misread digits taken as the letters they stand
// for ("PASSW0RD" → "password"), everything else left out ("client_secret" → "clientsecret").
QString labelKey(QStringView text);

// The last word before `pos`, skipping spaces and punctuation, lowered: the label in front of a value.
QString wordBefore(QStringView text, qsizetype pos);

// True when wordBefore(text, pos) is one of `words` (lower-case).
bool followsOneOf(QStringView text, qsizetype pos, std::span<const char *const> words);

// Shannon entropy of the characters, in bits per character.
double entropyBits(QStringView text);

} // namespace ivoreld::scan
