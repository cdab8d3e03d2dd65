#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <utility>

#include "text/TextLayout.h"

namespace ivoreld
{

// One recognized line as the detectors read it: its words joined by single spaces, with the way
// back from a character to the word, and so to the box, it came from.
struct LineText {
    QString text;
    // Where each word starts in `text`, and its box.
    QList<qsizetype> wordStarts;
    QList<QRect> wordBoxes;

    // The words that characters [start, end) touch, first and last; {-1, -1} when none.
    std::pair<int, int> wordRange(qsizetype start, qsizetype end) const;
    // The union of the boxes of words first to last.
    QRect box(int first, int last) const;
    int wordCount() const { return int(wordStarts.size()); }
};

// The lines of a reading in reading order. A line longer than the detectors read is split between
// words, so that nothing in it goes unread.
QList<LineText> lineTexts(const QList<TextParagraph> &paragraphs);

// A line made of words, as lineTexts makes it.
LineText lineText(const QList<TextWord> &words);

} // namespace ivoreld
