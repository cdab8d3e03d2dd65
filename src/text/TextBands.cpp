#include "text/TextBands.h"

#include <algorithm>
#include <vector>

namespace ivoreld
{

namespace
{

// A pixel darker than this is ink.
constexpr int kInk = 128;
// Gaps narrower than this (in engine pixels) may lie within a line: between a letter's dot and its
// stem, or under accents.
constexpr int kMinimumGap = 6;
// The engine reads a line alone worse than the same line among others (a "7" taken for a "/"), so
// a band holds about this many lines at least, and a short selection is read in one piece.
constexpr int kMinimumLinesPerBand = 3;

bool rowHasInk(const QImage &grey, int y)
{
    const uchar *line = grey.constScanLine(y);
    return std::any_of(line, line + grey.width(), [](uchar value) { return value < kInk; });
}

// The space between the lines of a paragraph: the median distance from one line's top to the next.
int lineSpacing(const TextParagraph &paragraph)
{
    std::vector<int> steps;
    for (qsizetype i = 1; i < paragraph.lines.size(); ++i)
        steps.push_back(paragraph.lines[i].box.top() - paragraph.lines[i - 1].box.top());
    if (steps.empty())
        return paragraph.lines.isEmpty() ? 0 : paragraph.lines.first().box.height() * 3 / 2;
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    return steps[steps.size() / 2];
}

bool continues(const TextParagraph &before, const TextParagraph &after)
{
    if (before.lines.isEmpty() || after.lines.isEmpty())
        return false;
    const QRect last = before.lines.last().box;
    const QRect first = after.lines.first().box;
    const bool overlapping = first.left() <= before.box.right() && first.right() >= before.box.left();
    // A little slack: the cut may fall where one line has a descender and the next none.
    const int spacing = lineSpacing(before);
    return overlapping && first.top() - last.top() <= spacing + spacing / 4;
}

} // namespace

QList<QRect> readingBands(const QImage &grey, int count)
{
    std::vector<bool> ink(std::size_t(std::max(grey.height(), 0)));
    int inkRows = 0;
    for (int y = 0; y < grey.height(); ++y) {
        ink[std::size_t(y)] = rowHasInk(grey, y);
        inkRows += ink[std::size_t(y)];
    }
    if (inkRows == 0)
        return {};
    int top = 0;
    while (!ink[std::size_t(top)])
        ++top;
    int bottom = grey.height() - 1;
    while (!ink[std::size_t(bottom)])
        --bottom;

    // Where a cut may go (the middle of each wide enough gap) and how much ink lies above it.
    struct Cut {
        int row;
        int inkAbove;
    };
    std::vector<Cut> cuts;
    int above = 0;
    for (int y = top; y <= bottom;) {
        if (ink[std::size_t(y)]) {
            ++above;
            ++y;
            continue;
        }
        const int start = y;
        while (!ink[std::size_t(y)])
            ++y;
        if (y - start >= kMinimumGap)
            cuts.push_back(Cut { (start + y) / 2, above });
    }

    // Every gap wide enough to cut in ends a line (or a block of lines that touch).
    count = std::min(count, std::max(1, int(cuts.size() + 1) / kMinimumLinesPerBand));
    QList<QRect> bands;
    // The engine reads a line best with some ground around it: the first and last band keep the
    // image's margins, and cuts lie in the middle of gaps.
    int bandTop = 0;
    std::size_t next = 0;
    for (int band = 1; band < count && next < cuts.size(); ++band) {
        const int wanted = inkRows * band / count;
        // The cut whose ink above comes closest to an even share; later cuts only.
        std::size_t best = next;
        for (std::size_t i = next; i < cuts.size(); ++i) {
            if (std::abs(cuts[i].inkAbove - wanted) < std::abs(cuts[best].inkAbove - wanted))
                best = i;
        }
        bands.append(QRect(0, bandTop, grey.width(), cuts[best].row - bandTop));
        bandTop = cuts[best].row;
        next = best + 1;
    }
    bands.append(QRect(0, bandTop, grey.width(), grey.height() - bandTop));
    return bands;
}

QList<TextParagraph> joinedBands(const QList<QList<TextParagraph>> &bands)
{
    QList<TextParagraph> joined;
    for (const QList<TextParagraph> &band : bands) {
        for (qsizetype i = 0; i < band.size(); ++i) {
            if (i == 0 && !joined.isEmpty() && continues(joined.last(), band.first())) {
                TextParagraph &paragraph = joined.last();
                paragraph.lines += band.first().lines;
                paragraph.box = paragraph.box.united(band.first().box);
                continue;
            }
            joined.append(band[i]);
        }
    }
    return joined;
}

} // namespace ivoreld
