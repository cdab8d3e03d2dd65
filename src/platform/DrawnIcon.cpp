/*
 * Wraps a paint callback in an icon engine that draws on demand. A request for a pixmap first
 * looks for a kept drawing of the same size and look, and otherwise runs the callback on a
 * transparent pixmap and keeps the result if it is small enough.
 */
#include "platform/DrawnIcon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <utility>

namespace ivoreld
{

namespace
{

constexpr int kLargestKept = 128;

class DrawnIconEngine : public QIconEngine
{
public:
    DrawnIconEngine(IconPainter draw, QList<QSize> sizes)
        : m_draw(std::move(draw))
        , m_sizes(std::move(sizes))
    {
    }

    // The copy takes the kept drawings along; QPixmap shares its pixels, so this is cheap.
    QIconEngine *clone() const override { return new DrawnIconEngine(*this); }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        // Keeps the callback's pen, brush and transform changes from reaching the caller's
        // painter.
        painter->save();
        m_draw(*painter, rect, mode);
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        const bool disabled = mode == QIcon::Disabled;
        for (const Drawn &drawn : std::as_const(m_drawn)) {
            if (drawn.disabled == disabled && drawn.pixmap.size() == size)
                return drawn.pixmap;
        }
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        // Active and Selected are drawn as Normal, so that one kept drawing serves the three.
        paint(&painter, QRect(QPoint(0, 0), size), disabled ? QIcon::Disabled : QIcon::Normal, state);
        // The painter must release the pixmap before it is copied into the list.
        painter.end();
        if (size.width() <= kLargestKept && size.height() <= kLargestKept)
            m_drawn.append({ disabled, pixmap });
        return pixmap;
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return m_sizes; }

private:
    struct Drawn {
        bool disabled;
        QPixmap pixmap;
    };

    IconPainter m_draw;
    QList<QSize> m_sizes;
    QList<Drawn> m_drawn;
};

} // namespace

QIcon drawnIcon(IconPainter draw, QList<QSize> sizes)
{
    // QIcon takes ownership of the engine.
    return QIcon(new DrawnIconEngine(std::move(draw), std::move(sizes)));
}

} // namespace ivoreld
