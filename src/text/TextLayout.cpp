#include "text/TextLayout.h"

#include <QStringList>
#include <QtMath>
#include <algorithm>

namespace ivoreld
{

namespace
{

QString lineText(const TextLine &line)
{
    QStringList words;
    for (const TextWord &word : line.words) {
        const QString text = word.text.trimmed();
        if (!text.isEmpty())
            words.append(text);
    }
    return words.join(QLatin1Char(' '));
}

// "exam-" at the end of a line and "ple" at the start of the next are one word. A dash after a
// space, a double dash or a capital after the break is meant as written.
bool breaksWord(const QString &line, const QString &next)
{
    if (line.size() < 2 || next.isEmpty() || !line.endsWith(QLatin1Char('-')))
        return false;
    return line.at(line.size() - 2).isLetter() && next.at(0).isLower();
}

QRect scaled(const QRect &box, double factor)
{
    const int left = qFloor(box.left() * factor);
    const int top = qFloor(box.top() * factor);
    const int right = qCeil((box.right() + 1) * factor);
    const int bottom = qCeil((box.bottom() + 1) * factor);
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// A gap between two words this many times the line's height parts columns; words and cells of a
// row sit much closer.
constexpr int kColumnGapInLineHeights = 3;
// Prose has several words between gaps; a table's cells have one or two.
constexpr double kWordsPerColumnLine = 3.0;

QRect wordsBox(const QList<TextWord> &words)
{
    QRect box;
    for (const TextWord &word : words)
        box = box.united(word.box);
    return box;
}

// The parts of a line between gaps as wide as columns keep apart.
QList<TextLine> lineParts(const TextLine &line)
{
    QList<TextLine> parts;
    const int height = std::max(1, line.box.isValid() ? line.box.height() : wordsBox(line.words).height());
    for (const TextWord &word : line.words) {
        if (parts.isEmpty()
            || word.box.left() - parts.last().words.last().box.right() > kColumnGapInLineHeights * height)
            parts.append(TextLine {});
        parts.last().words.append(word);
    }
    for (TextLine &part : parts)
        part.box = wordsBox(part.words);
    return parts;
}

struct Column {
    int left = 0;
    int right = 0;
    QList<TextLine> lines;
    int words = 0;
};

// The paragraph's lines cut at column gaps and gathered by the horizontal span they share; empty
// when the paragraph is not laid out in columns.
QList<Column> columnsOf(const TextParagraph &paragraph)
{
    QList<Column> columns;
    int splitLines = 0;
    for (const TextLine &line : paragraph.lines) {
        const QList<TextLine> parts = lineParts(line);
        splitLines += parts.size() > 1;
        for (const TextLine &part : parts) {
            auto column = std::find_if(columns.begin(), columns.end(), [&](const Column &candidate) {
                return part.box.left() <= candidate.right && part.box.right() >= candidate.left;
            });
            if (column == columns.end()) {
                columns.append(Column { part.box.left(), part.box.right(), {}, 0 });
                column = columns.end() - 1;
            }
            column->left = std::min(column->left, part.box.left());
            column->right = std::max(column->right, part.box.right());
            column->lines.append(part);
            column->words += int(part.words.size());
        }
    }
    // A part that joined a column late can make two columns overlap; then there are no clean columns.
    std::sort(columns.begin(), columns.end(), [](const Column &a, const Column &b) { return a.left < b.left; });
    for (qsizetype i = 1; i < columns.size(); ++i) {
        if (columns[i].left <= columns[i - 1].right)
            return {};
    }
    if (splitLines < 2 || columns.size() < 2)
        return {};
    const bool prose = std::all_of(columns.begin(), columns.end(),
        [](const Column &column) { return column.words >= kWordsPerColumnLine * double(column.lines.size()); });
    return prose ? columns : QList<Column> {};
}

} // namespace

QList<TextParagraph> columnsSeparated(const QList<TextParagraph> &paragraphs)
{
    QList<TextParagraph> result;
    for (const TextParagraph &paragraph : paragraphs) {
        const QList<Column> columns = columnsOf(paragraph);
        if (columns.isEmpty()) {
            result.append(paragraph);
            continue;
        }
        for (const Column &column : columns) {
            TextParagraph part;
            part.lines = column.lines;
            for (const TextLine &line : column.lines)
                part.box = part.box.united(line.box);
            result.append(part);
        }
    }
    return result;
}

QString plainText(const QList<TextParagraph> &paragraphs)
{
    QStringList blocks;
    for (const TextParagraph &paragraph : paragraphs) {
        QStringList lines;
        for (const TextLine &line : paragraph.lines) {
            const QString text = lineText(line);
            if (text.isEmpty())
                continue;
            if (!lines.isEmpty() && breaksWord(lines.last(), text)) {
                QString &last = lines.last();
                last.chop(1);
                // The rest of the broken word joins the line; the words after it keep their line.
                const qsizetype space = text.indexOf(QLatin1Char(' '));
                last += text.left(space);
                if (space >= 0)
                    lines.append(text.mid(space + 1));
                continue;
            }
            lines.append(text);
        }
        if (!lines.isEmpty())
            blocks.append(lines.join(QLatin1Char('\n')));
    }
    return blocks.join(QStringLiteral("\n\n"));
}

QList<TextParagraph> withoutWordsIn(const QList<TextParagraph> &paragraphs, const QList<QRect> &areas)
{
    QList<TextParagraph> kept;
    for (const TextParagraph &paragraph : paragraphs) {
        TextParagraph keptParagraph { {}, paragraph.box };
        for (const TextLine &line : paragraph.lines) {
            TextLine keptLine { {}, line.box };
            for (const TextWord &word : line.words) {
                const QPoint centre = word.box.center();
                const bool inside
                    = std::any_of(areas.begin(), areas.end(), [&](const QRect &area) { return area.contains(centre); });
                if (!inside)
                    keptLine.words.append(word);
            }
            if (!keptLine.words.isEmpty())
                keptParagraph.lines.append(keptLine);
        }
        if (!keptParagraph.lines.isEmpty())
            kept.append(keptParagraph);
    }
    return kept;
}

QList<TextParagraph> scaledLayout(const QList<TextParagraph> &paragraphs, double factor)
{
    QList<TextParagraph> result = paragraphs;
    for (TextParagraph &paragraph : result) {
        paragraph.box = scaled(paragraph.box, factor);
        for (TextLine &line : paragraph.lines) {
            line.box = scaled(line.box, factor);
            for (TextWord &word : line.words)
                word.box = scaled(word.box, factor);
        }
    }
    return result;
}

} // namespace ivoreld
