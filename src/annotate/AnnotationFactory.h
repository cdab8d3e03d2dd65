#pragma once

#include <memory>

#include "annotate/Annotation.h"
#include "annotate/Tool.h"

namespace ivoreld::annotate
{

// A new item for a drawing tool, started at the point; none for the other tools (text items come from a
// finished text box) and for a point that is not finite.
std::unique_ptr<Annotation> createAnnotation(Tool tool, const Style &style, const QPointF &point, int stepNumber);

} // namespace ivoreld::annotate
