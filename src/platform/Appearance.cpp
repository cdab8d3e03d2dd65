#include "platform/Appearance.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleHints>
#include <QSvgRenderer>
#include <QWidget>
#include <memory>

#include "platform/DesktopColorScheme.h"
#include "platform/DrawnIcon.h"
#include "platform/IvoreldStyle.h"
#include "platform/Palettes.h"
#include "platform/Platform.h"

namespace ivoreld::appearance
{
namespace
{

// The largest size, in device pixels, drawn from the simplified small image.
constexpr int kLargestSmallIcon = 32;

enum class Scheme { Unknown, Light, Dark };

struct State {
    QColor desktopAccent;
    bool styleInstalled = false;
    // The desktop's window colour as the platform gave it, before our own palette hid it:
    // the last resort for telling a dark desktop from a light one.
    QColor platformWindow;
    QPointer<DesktopColorScheme> desktopScheme;
    bool following = false;
};

State &state()
{
    static State instance;
    return instance;
}

QColor accentOf(const QPalette &palette)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    return palette.color(QPalette::Active, QPalette::Accent);
#else
    return palette.color(QPalette::Active, QPalette::Highlight);
#endif
}

Scheme currentScheme()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Dark:
        return Scheme::Dark;
    case Qt::ColorScheme::Light:
        return Scheme::Light;
    default:
        return Scheme::Unknown;
    }
#else
    if (!state().desktopScheme)
        return Scheme::Unknown;
    switch (state().desktopScheme->scheme()) {
    case DesktopColorScheme::Scheme::Dark:
        return Scheme::Dark;
    case DesktopColorScheme::Scheme::Light:
        return Scheme::Light;
    case DesktopColorScheme::Scheme::Unknown:
        break;
    }
    return Scheme::Unknown;
#endif
}

// Someone may have set another style since; the palette then is theirs to choose.
bool ownStyleInUse()
{
    return state().styleInstalled && qobject_cast<IvoreldStyle *>(QApplication::style());
}

void applyPalette()
{
    const Scheme scheme = currentScheme();
    const bool dark = scheme == Scheme::Dark || (scheme == Scheme::Unknown && state().platformWindow.lightness() < 128);
    QApplication::setPalette(dark ? darkPalette(state().desktopAccent) : lightPalette(state().desktopAccent));
}

// Re-applies the palette whenever the desktop switches between light and dark.
void followColorScheme(QApplication &application)
{
    State &s = state();
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (!s.following)
        QObject::connect(
            QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, &application, [](Qt::ColorScheme) {
                if (ownStyleInUse())
                    applyPalette();
            });
#else
    if (!s.desktopScheme) {
        s.desktopScheme = new DesktopColorScheme(&application);
        QObject::connect(s.desktopScheme, &DesktopColorScheme::changed, &application, [] {
            if (ownStyleInUse())
                applyPalette();
        });
    }
#endif
    s.following = true;
}

} // namespace

void prepare()
{
    // An AppImage cannot bring the desktop's own platform theme plugin; the portal theme is
    // the one that still reaches the desktop's file dialogs and settings.
    if (platform::packaging() == platform::Packaging::AppImage && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORMTHEME"))
        qputenv("QT_QPA_PLATFORMTHEME", "xdgdesktopportal");
}

void apply(QApplication &application)
{
    // Listened to whatever the style: the diagnostics report names the scheme in any case.
    followColorScheme(application);
    const QStyle *current = QApplication::style();
    if (!current || current->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0)
        return;

    State &s = state();
    const std::unique_ptr<QStyle> plainFusion(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette desktop = QApplication::palette();
    const QColor accent = accentOf(desktop);
    s.desktopAccent = accent.isValid() && accent != accentOf(plainFusion->standardPalette()) ? accent : QColor();
    s.platformWindow = desktop.color(QPalette::Active, QPalette::Window);

    QApplication::setStyle(new IvoreldStyle);
    s.styleInstalled = true;
    applyPalette();
}

QIcon appIcon()
{
    // Drawn from the vector images when a size is shown: rendered up front, the whole set would sit
    // in a resident program's memory (about 1.5 MB, mostly the 256 and 512 pixel sizes) for good.
    const auto draw = [](QPainter &painter, const QRect &rect, QIcon::Mode) {
        // The small image is simplified for sizes up to 32 device pixels.
        const qreal pixels = rect.width() * painter.deviceTransform().m11();
        QSvgRenderer renderer(pixels <= kLargestSmallIcon + 0.5 ? QStringLiteral(":/icons/ivoreld-small.svg")
                                                                  : QStringLiteral(":/icons/ivoreld.svg"));
        renderer.render(&painter, rect);
    };
    QList<QSize> sizes;
    for (int size : { 16, 20, 22, 24, 32, 40, 48, 64, 96, 128, 256, 512 })
        sizes.append(QSize(size, size));
    return drawnIcon(draw, sizes);
}

QColor color(Tone tone)
{
    const bool light = QGuiApplication::palette().color(QPalette::Active, QPalette::Window).lightness() >= 128;
    switch (tone) {
    case Tone::Good:
        return light ? QColor(0x15803d) : QColor(0x57e389);
    case Tone::Warning:
        return light ? QColor(0xb45309) : QColor(0xf8c35c);
    case Tone::Bad:
        return light ? QColor(0xb91c1c) : QColor(0xff7b7b);
    }
    return QColor();
}

void setTone(QWidget *widget, Tone tone)
{
    const QColor colour = color(tone);
    widget->setStyleSheet(colour.isValid() ? QStringLiteral("color: %1;").arg(colour.name()) : QString());
}

void clearTone(QWidget *widget)
{
    widget->setStyleSheet(QString());
}

QString describe()
{
    QString style;
    if (ownStyleInUse())
        style = QStringLiteral("Fusion with Ivoreld's palette");
    else if (const QStyle *current = QApplication::style())
        style = current->name();
    else
        style = QStringLiteral("none");

    const QString theme = qEnvironmentVariableIsSet("QT_QPA_PLATFORMTHEME")
        ? qEnvironmentVariable("QT_QPA_PLATFORMTHEME")
        : QStringLiteral("automatic");

#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    if (state().desktopScheme)
        state().desktopScheme->waitForFirstAnswer();
#endif
    QString scheme;
    switch (currentScheme()) {
    case Scheme::Light:
        scheme = QStringLiteral("light");
        break;
    case Scheme::Dark:
        scheme = QStringLiteral("dark");
        break;
    case Scheme::Unknown:
        scheme = QStringLiteral("unknown");
        break;
    }
    return QStringLiteral("style %1, platform theme %2, colour scheme %3").arg(style, theme, scheme);
}

} // namespace ivoreld::appearance
