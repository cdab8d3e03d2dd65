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

} // namespace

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
