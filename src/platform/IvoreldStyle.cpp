/*
 * Wraps Fusion in a proxy that answers a single style hint itself and leaves other hints and the
 * drawing to the base style.
 */
#include "platform/IvoreldStyle.h"

#include <QStyleFactory>

namespace ivoreld
{

IvoreldStyle::IvoreldStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

int IvoreldStyle::styleHint(
    StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *returnData) const
{
    if (hint == QStyle::SH_DialogButtonBox_ButtonsHaveIcons)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace ivoreld
