/*
 * Builds the light and dark palettes from two fixed colour tables and one accent. Each public
 * palette function picks its table and a valid accent, then build() assigns the roles through
 * setAll(), which covers the active, inactive and disabled groups together.
 */
#include "platform/Palettes.h"

namespace ivoreld::appearance
{
namespace
{

// The tables below fill this by position. Fourteen fields share one type, so the compiler does not
// notice a swap: a change of order here has to be made in both tables as well.
struct Colours {
    QColor window, text, disabledText, base, alternateBase, button, placeholder, light, midlight, mid, dark, shadow,
        toolTipBase, toolTipText;
    int visitedDarkerFactor;
};

void setAll(QPalette &palette, QPalette::ColorRole role, const QColor &colour)
{
    // Inactive gets the active colour, so a window looks the same when it loses focus.
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
    palette.setColor(QPalette::Disabled, role, colour);
}

void setAll(QPalette &palette, QPalette::ColorRole role, const QColor &colour, const QColor &disabled)
{
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
    palette.setColor(QPalette::Disabled, role, disabled);
}

QPalette build(const Colours &c, const QColor &accent)
{
    QPalette palette;
    setAll(palette, QPalette::Window, c.window);
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        setAll(palette, role, c.text, c.disabledText);
    // Disabled input fields take the window's colour and blend into the background.
    setAll(palette, QPalette::Base, c.base, c.window);
    setAll(palette, QPalette::AlternateBase, c.alternateBase);
    setAll(palette, QPalette::Button, c.button);
    setAll(palette, QPalette::PlaceholderText, c.placeholder, c.disabledText);
    setAll(palette, QPalette::BrightText, Qt::white);
    setAll(palette, QPalette::Light, c.light);
    setAll(palette, QPalette::Midlight, c.midlight);
    setAll(palette, QPalette::Mid, c.mid);
    setAll(palette, QPalette::Dark, c.dark);
    setAll(palette, QPalette::Shadow, c.shadow);
    setAll(palette, QPalette::ToolTipBase, c.toolTipBase);
    setAll(palette, QPalette::ToolTipText, c.toolTipText);

    // A disabled selection turns grey instead of keeping the accent.
    setAll(palette, QPalette::Highlight, accent, c.mid);
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    // The Accent role exists from Qt 6.6 on.
    setAll(palette, QPalette::Accent, accent, c.mid);
#endif
    // Light accents (yellow, light green) need dark text to stay readable when selected.
    const QColor highlightedText = accent.lightnessF() > 0.6 ? QColor(0x1f1f23) : QColor(Qt::white);
    // Lightness is the mean of the largest and smallest channel. The default dark-mode accent
    // 0x78aeed has (237 + 120) / 2 / 255 = 0.70 and gets dark text; the light-mode 0x1c71d8 has
    // 0.48 and gets white.
    setAll(palette, QPalette::HighlightedText, highlightedText, c.disabledText);
    setAll(palette, QPalette::Link, accent);
    // The factor is a percentage that divides the colour's HSV value: at 120, a value of 216
    // becomes 180.
    setAll(palette, QPalette::LinkVisited, accent.darker(c.visitedDarkerFactor));
    return palette;
}

} // namespace

QColor defaultAccent(bool dark)
{
    // The lighter blue is for dark ground, the deeper one for light ground.
    return dark ? QColor(0x78aeed) : QColor(0x1c71d8);
}

QPalette lightPalette(const QColor &accent)
{
    static const Colours colours { QColor(0xf6f6f7), QColor(0x1f1f23), QColor(0xa2a2a8), QColor(0xffffff),
        QColor(0xf1f1f3), QColor(0xfdfdfd), QColor(0x77777e), QColor(0xffffff), QColor(0xeeeef0), QColor(0xc4c4c9),
        QColor(0x9a9aa0), QColor(0x6a6a70), QColor(0x2b2b30), QColor(0xf6f6f7), 120 };
    // A default-constructed QColor is invalid, so passing one selects the built-in accent.
    return build(colours, accent.isValid() ? accent : defaultAccent(false));
}

QPalette darkPalette(const QColor &accent)
{
    // A darker() factor below 100 lightens: visited links are a little brighter on dark ground.
    static const Colours colours { QColor(0x242428), QColor(0xf2f2f4), QColor(0x6e6e75), QColor(0x1d1d20),
        QColor(0x2a2a2e), QColor(0x333338), QColor(0x8e8e95), QColor(0x48484e), QColor(0x3a3a3f), QColor(0x2c2c30),
        QColor(0x161618), QColor(0x0c0c0d), QColor(0x3a3a3f), QColor(0xf2f2f4), 90 };
    return build(colours, accent.isValid() ? accent : defaultAccent(true));
}

} // namespace ivoreld::appearance
