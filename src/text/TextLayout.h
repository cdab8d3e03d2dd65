#pragma once

#include <QList>
#include <QRect>
#include <QString>

// What a text engine read from an image, in the order a person reads it: the word boxes the rest
// of the program works with (copying, redacting), grouped into lines and paragraphs.
namespace ivoreld
{

struct TextWord {
    QString text;
    // In the pixels of the image that was given for recognition.
    QRect box;
    // 0 (a guess) to 100 (certain).
    float confidence = 0;
};

struct TextLine {
    QList<TextWord> words;
    QRect box;
};

struct TextParagraph {
    QList<TextLine> lines;
    QRect box;
};

// The text as a person would copy it: words joined by one space, lines by a line break, paragraphs
// by an empty line, no trailing spaces, and a word broken over two lines of a paragraph by a hyphen
// put together again.
QString plainText(const QList<TextParagraph> &paragraphs);

// Columns of prose side by side are read one after the other. The engine reads rows of text whose
// lines happen to line up across a wide gap as one line; where every part on each side of such a
// gap holds a few words, they are columns, and each becomes a paragraph of its own, left to right.
// Rows of short cells (a table, a form, a file list) stay rows.
QList<TextParagraph> columnsSeparated(const QList<TextParagraph> &paragraphs);

// Lines and paragraphs are left out when no word of theirs remains.
QList<TextParagraph> withoutWordsIn(const QList<TextParagraph> &paragraphs, const QList<QRect> &areas);

// The same layout with every box scaled by `factor` (from the engine's image back to the capture's).
QList<TextParagraph> scaledLayout(const QList<TextParagraph> &paragraphs, double factor);

} // namespace ivoreld
