#pragma once

#include <QProxyStyle>

namespace ivoreld
{

// Fusion with the program's own touches: no icons on dialog buttons, which Fusion would
// otherwise take from the icon theme and which look out of place next to plain text buttons.
class IvoreldStyle : public QProxyStyle
{
    Q_OBJECT

public:
    IvoreldStyle();

    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
        QStyleHintReturn *returnData = nullptr) const override;
};

} // namespace ivoreld
