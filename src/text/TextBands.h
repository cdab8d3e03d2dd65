#pragma once

#include <QImage>
#include <QList>
#include <QRect>

#include "text/TextLayout.h"

// A large image is read faster in horizontal bands side by side on several cores. Bands are cut
// only where a row holds no ink, so no line of text is split, and a paragraph that a cut parts is
// put together again afterwards.
namespace ivoreld
{

// Up to `count` full-width bands of a prepared image (dark text on a light ground) with about the
// same amount of ink each, cut in the middle of blank gaps, with about three lines or more each; the
// whole image as one band when it has too few lines or `count` is 1; none when it has no ink at all.
QList<QRect> readingBands(const QImage &grey, int count);

// The readings of consecutive bands as one: a band's first paragraph continues the one before the
// cut when its first line follows that paragraph's last line at the paragraph's own line spacing.
QList<TextParagraph> joinedBands(const QList<QList<TextParagraph>> &bands);

} // namespace ivoreld
