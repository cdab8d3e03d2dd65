/*
 * Picks the hotkey backend that fits the running session and holds what the backends share:
 * storing problem texts, announcing them and describing the outcome. A backend fills m_bindings in
 * setBindings() and reports through setErrors(); describe() then joins the two maps by capture
 * mode. Where neither the portal nor X11 can be used, a fallback backend gives each bound mode a
 * text with the command to bind by hand.
 */
#include "hotkeys/HotkeyManager.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include "hotkeys/PortalHotkeyManager.h"
#include "hotkeys/X11HotkeyManager.h"
#include "platform/Platform.h"

namespace ivoreld
{
namespace
{

// For desktops where the program cannot make hotkeys global: every hotkey tells the user which
// command to bind in the desktop's own keyboard settings instead.
class NullHotkeyManager : public HotkeyManager
{
public:
    explicit NullHotkeyManager(QObject *parent)
        : HotkeyManager(parent)
    {
    }

    void setBindings(const Bindings &bindings) override
    {
        m_bindings = bindings;
        Problems problems;
        for (auto it = bindings.cbegin(); it != bindings.cend(); ++it) {
            if (it.value().isEmpty())
                continue;
            problems.insert(it.key(),
                QCoreApplication::translate("HotkeyManager",
                    "Global hotkeys are not available on this desktop. Bind \"%1 capture %2\" in your desktop's "
                    "keyboard settings.")
                    .arg(platform::launchCommand(), captureModeName(it.key())));
        }
        // Emits statusChanged() before setBindings() returns, since there is no desktop to wait
        // for.
        setErrors(problems);
    }

    bool available() const override { return false; }
    QString backendName() const override { return QStringLiteral("none"); }
};

} // namespace

HotkeyManager::HotkeyManager(QObject *parent)
    : QObject(parent)
{
}

HotkeyManager *HotkeyManager::create(QObject *parent)
{
    switch (platform::session()) {
    case platform::Session::Wayland:
        // Only the one interface is asked about: each question may block start-up for seconds.
        if (platform::portalInterfaceVersion(QStringLiteral("org.freedesktop.portal.GlobalShortcuts")) > 0)
            return createPortalHotkeyManager(parent);
        break;
    case platform::Session::X11:
        // An X11 session is not enough: Qt itself must run on its xcb platform, otherwise the
        // fallback is used.
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            return createX11HotkeyManager(parent);
        break;
    case platform::Session::Unknown:
        break;
    }
    return new NullHotkeyManager(parent);
}

void HotkeyManager::setErrors(const Problems &errors)
{
    // Stored before the signal goes out, so that a slot calling errors() or describe() sees the
    // new texts.
    m_errors = errors;
    Q_EMIT statusChanged();
}

QStringList HotkeyManager::describe() const
{
    QStringList lines;
    for (auto it = m_bindings.cbegin(); it != m_bindings.cend(); ++it) {
        if (it.value().isEmpty())
            continue;
        const QString key = it.value().toString(QKeySequence::PortableText);
        // A mode missing from m_errors yields an empty string here, which is what marks its hotkey
        // as working.
        const QString problem = m_errors.value(it.key());
        lines << (problem.isEmpty() ? QStringLiteral("%1: %2 works").arg(captureModeName(it.key()), key)
                                    : QStringLiteral("%1: %2: %3").arg(captureModeName(it.key()), key, problem));
    }
    return lines;
}

} // namespace ivoreld
