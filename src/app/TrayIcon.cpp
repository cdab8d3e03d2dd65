#include "app/TrayIcon.h"

#include <QApplication>
#include <QMenu>

#include "platform/Appearance.h"
#include "platform/Platform.h"

namespace ivoreld
{
TrayIcon::TrayIcon(QObject *parent)
    : QObject(parent)
    , m_icon(new QSystemTrayIcon(this))
    , m_menu(std::make_unique<QMenu>())
{
    m_icon->setIcon(appearance::appIcon());
    m_icon->setToolTip(tr("Ivoreld"));
    buildMenu();
    m_icon->setContextMenu(m_menu.get());

    // An XEmbed tray reports a double click as a click followed by a double click. Acting on
    // the click at once would start a region capture and then open the main window, which the
    // capture could catch; a click therefore counts only once no second click has followed.
    m_pendingClick.setSingleShot(true);
    m_pendingClick.setInterval(QApplication::doubleClickInterval());
    connect(&m_pendingClick, &QTimer::timeout, this,
        [this] { Q_EMIT commandRequested(Command::capture(CaptureMode::Region)); });

    connect(m_icon, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
    connect(m_icon, &QSystemTrayIcon::messageClicked, this, &TrayIcon::messageClicked);
}

TrayIcon::~TrayIcon()
{
    // The icon goes before its menu, so that it never points at a deleted menu.
    delete m_icon;
}

bool TrayIcon::isAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::show()
{
    m_icon->show();
}

void TrayIcon::showMessage(const QString &title, const QString &text)
{
    m_icon->showMessage(title, text, QSystemTrayIcon::Information, kMessageDurationMs);
}

void TrayIcon::buildMenu()
{
    auto add = [this](const QString &label, const Command &command) {
        connect(
            m_menu->addAction(label), &QAction::triggered, this, [this, command] { Q_EMIT commandRequested(command); });
    };
    for (CaptureMode mode : { CaptureMode::Region, CaptureMode::Screen, CaptureMode::AllScreens, CaptureMode::Window,
             CaptureMode::LastRegion })
        add(captureModeLabel(mode), Command::capture(mode));
    m_menu->addSeparator();
    add(tr("Open Image in Editor…"), Command::ofKind(Command::Kind::Edit));
    add(tr("Upload History"), Command::ofKind(Command::Kind::History));
    m_menu->addSeparator();
    add(tr("Open Ivoreld"), Command::ofKind(Command::Kind::Show));
    add(tr("Settings…"), Command::ofKind(Command::Kind::Settings));
    // A Flatpak is updated by its own installation, never by the program.
    if (platform::packaging() != platform::Packaging::Flatpak)
        add(tr("Check for Updates…"), Command::ofKind(Command::Kind::CheckUpdates));
    m_menu->addSeparator();
    add(tr("Quit Ivoreld"), Command::ofKind(Command::Kind::Quit));
}

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        m_pendingClick.start();
        break;
    case QSystemTrayIcon::DoubleClick:
        m_pendingClick.stop();
        Q_EMIT commandRequested(Command::ofKind(Command::Kind::Show));
        break;
    default:
        break;
    }
}

} // namespace ivoreld
