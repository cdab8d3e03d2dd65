/*
 * Joins recognized words into the strings that detectors read, and leads a match in such a string
 * back to a box. lineTexts cuts long lines into pieces for lineText, which records each kept
 * word's start and box while joining. wordRange turns character positions into word indexes, which
 * box turns into one rectangle.
 */
#include "redact/LineText.h"

#include <algorithm>

#include "redact/ScanText.h"

namespace ivoreld
{

std::pair<int, int> LineText::wordRange(qsizetype start, qsizetype end) const
{
    if (wordStarts.isEmpty() || end <= start)
        return { -1, -1 };
    // The last word that starts at or before a character holds it (or the space after it).
    auto wordAt = [this](qsizetype offset) {
        // The search needs ascending starts, which lineText gives by appending. For "ab cd" they
        // are 0 and 3, so offset 2, the space, yields word 0.
        const auto after = std::upper_bound(wordStarts.cbegin(), wordStarts.cend(), offset);
        return int(std::max<qsizetype>(0, after - wordStarts.cbegin() - 1));
    };
    int first = wordAt(start);
    // A match that starts on the space after a word begins with the next word.
    const qsizetype firstEnd = first + 1 < wordCount() ? wordStarts.at(first + 1) - 1 : text.size();
    if (start >= firstEnd && first + 1 < wordCount())
        ++first;
    // For a range that covers only a space, wordAt gives the word before it; max keeps last from
    // falling behind first.
    const int last = std::max(first, wordAt(end - 1));
    return { first, last };
}

QRect LineText::box(int first, int last) const
{
    QRect united;
    // The {-1, -1} of wordRange runs no iteration and gives a null rectangle.
    for (int i = std::max(0, first); i <= last && i < wordCount(); ++i)
        united = united.united(wordBoxes.at(i));
    return united;
}

LineText lineText(const QList<TextWord> &words)
{
    LineText line;
    for (const TextWord &word : words) {
        const QString text = word.text.trimmed();
        if (text.isEmpty())
            continue;
        if (!line.text.isEmpty())
            line.text.append(QLatin1Char(' '));
        line.wordStarts.append(line.text.size());
        line.wordBoxes.append(word.box);
        line.text.append(text);
    }
    return line;
}

QList<LineText> lineTexts(const QList<TextParagraph> &paragraphs)
{
    QList<LineText> lines;
    for (const TextParagraph &paragraph : paragraphs) {
        for (const TextLine &line : paragraph.lines) {
            QList<TextWord> piece;
            qsizetype length = 0;
            for (const TextWord &word : line.words) {
                // The 1 is the joining space. Sizes are counted untrimmed, so the joined text is
                // never longer than length.
                if (!piece.isEmpty() && length + 1 + word.text.size() > scan::kMaxLineLength) {
                    lines.append(lineText(piece));
                    piece.clear();
                    length = 0;
                }
                length += (piece.isEmpty() ? 0 : 1) + word.text.size();
                piece.append(word);
            }
            const LineText text = lineText(piece);
            if (!text.text.isEmpty())
                lines.append(text);
        }
    }
    return lines;
}

} // namespace ivoreld
