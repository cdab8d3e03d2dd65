#pragma once

#include <QList>
#include <QStringView>

#include "redact/Finding.h"
#include "text/TextLayout.h"

namespace ivoreld
{

// Every detector over one line of text, overlapping matches merged.
QList<LineMatch> findInLine(QStringView line);

// Every detector over a reading, with the rules that look across lines (a key id's secret on a
// line nearby, the body of a private key under its header). Findings that cover the same words
// are one; each has one box per line it covers, the union of the boxes of the words it touches.
QList<Finding> findSensitive(const QList<TextParagraph> &paragraphs);

} // namespace ivoreld
