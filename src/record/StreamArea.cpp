#include "record/StreamArea.h"

namespace ivoreld::streamarea
{

QRect onScreen(const QRect &area, const QRect &screen)
{
    if (!screen.contains(area))
        return QRect();
    return area.translated(-screen.topLeft());
}

QRect inPicture(const QRect &area, const QSize &logicalSize, const QSize &pictureSize)
{
    const QRect picture(QPoint(0, 0), pictureSize);
    if (area.isEmpty())
        return picture;
    if (logicalSize.isEmpty() || logicalSize == pictureSize)
        return area & picture;
    const double sx = double(pictureSize.width()) / logicalSize.width();
    const double sy = double(pictureSize.height()) / logicalSize.height();
    const QRect scaled(QPoint(qRound(area.left() * sx), qRound(area.top() * sy)),
        QPoint(qRound((area.right() + 1) * sx) - 1, qRound((area.bottom() + 1) * sy) - 1));
    return scaled & picture;
}

} // namespace ivoreld::streamarea
