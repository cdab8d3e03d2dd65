/*
 * Turns a drawing tool and a start point into a fresh annotation that has no extent yet, leaving
 * its shape to later dragging; the step number is used for numbered steps alone.
 */
#include "annotate/AnnotationFactory.h"

#include <cmath>

#include "annotate/BoxAnnotation.h"
#include "annotate/LineAnnotation.h"
#include "annotate/PathAnnotation.h"
#include "annotate/StepAnnotation.h"

namespace ivoreld::annotate
{

std::unique_ptr<Annotation> createAnnotation(Tool tool, const Style &style, const QPointF &point, int stepNumber)
{
    if (!std::isfinite(point.x()) || !std::isfinite(point.y()))
        return nullptr;
    using Kind = Annotation::Kind;
    // The size of -1 by -1 makes BoxAnnotation::isEmpty() true until setDrag() gives the box at
    // least 2 by 2, so a click without a drag still counts as empty.
    const auto box
        = [&](Kind kind) { return std::make_unique<BoxAnnotation>(kind, style, QRectF(point, QSizeF(-1, -1))); };
    switch (tool) {
    case Tool::Rectangle:
        return box(Kind::Rectangle);
    case Tool::Ellipse:
        return box(Kind::Ellipse);
    case Tool::Blur:
        return box(Kind::Blur);
    case Tool::Pixelate:
        return box(Kind::Pixelate);
    case Tool::Line:
        return std::make_unique<LineAnnotation>(Kind::Line, style, point, point);
    case Tool::Arrow:
        return std::make_unique<LineAnnotation>(Kind::Arrow, style, point, point);
    case Tool::Pen:
        return std::make_unique<PathAnnotation>(Kind::Pen, style, point);
    case Tool::Highlighter:
        return std::make_unique<PathAnnotation>(Kind::Highlighter, style, point);
    case Tool::NumberedStep:
        return std::make_unique<StepAnnotation>(style, point, stepNumber);
    // Named one by one instead of under a default, so a compiler that checks enum switches can
    // point here when Tool gains a value.
    case Tool::AdjustSelection:
    case Tool::Select:
    case Tool::Text:
    case Tool::Crop:
        break;
    }
    return nullptr;
}

} // namespace ivoreld::annotate
