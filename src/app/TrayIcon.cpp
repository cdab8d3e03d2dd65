#include "app/TrayIcon.h"

#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QWidget>

#include "app/CaptureDelays.h"
#include "platform/Appearance.h"
#include "platform/Platform.h"
#include "record/Recorder.h"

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
        [this] { Q_EMIT commandRequested(Command::capture(CaptureMode::Region, OutputAction::Default, m_delayMs)); });

    // The host's message stays for as long as the pointer rests on it, covering the icon: it
    // goes after its time whatever the pointer does.
    m_messageTimeout.setSingleShot(true);
    m_messageTimeout.setInterval(kMessageDurationMs);
    connect(&m_messageTimeout, &QTimer::timeout, this, &TrayIcon::hideMessage);

    connect(m_icon, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
    connect(m_icon, &QSystemTrayIcon::messageClicked, this, [this] {
        m_pendingClick.stop();
        m_messageTimeout.stop();
        m_messageClicked.start();
        Q_EMIT messageClicked();
    });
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
    m_messageTimeout.start();
}

void TrayIcon::hideMessage()
{
    m_messageTimeout.stop();
    // A tray without a notification area of its own gets the message as a window of ours, next
    // to the icon; closed, it is gone (a message through the desktop's notification service
    // times out there).
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window->isVisible() && window->inherits("QBalloonTip"))
            window->close();
    }
}

void TrayIcon::setActivity(const QString &text)
{
    m_icon->setToolTip(text.isEmpty() ? tr("Ivoreld") : tr("Ivoreld") + QLatin1Char('\n') + text);
}

void TrayIcon::setTextReading(bool reading)
{
    m_cancelText->setVisible(reading);
}

void TrayIcon::setPinsOpen(bool open)
{
    m_closePins->setVisible(open);
}

void TrayIcon::setRecording(qint64 elapsedMs)
{
    const bool recording = elapsedMs >= 0;
    m_recordRegion->setVisible(!recording);
    m_recordScreen->setVisible(!recording);
    m_stopRecording->setVisible(recording);
    if (recording)
        m_stopRecording->setText(tr("Stop Recording (%1)").arg(Recorder::clockText(elapsedMs)));
}

void TrayIcon::setHotkeys(const QMap<CaptureMode, QKeySequence> &working)
{
    // Shown where menus show shortcuts, after a tab; the menu does not bind them, the hotkeys do.
    for (auto it = m_captureActions.cbegin(); it != m_captureActions.cend(); ++it) {
        const QKeySequence key = working.value(it.key());
        it.value()->setText(key.isEmpty()
                ? captureModeLabel(it.key())
                : captureModeLabel(it.key()) + QLatin1Char('\t') + key.toString(QKeySequence::NativeText));
    }
}

void TrayIcon::buildMenu()
{
    auto add = [this](const QString &label, const Command &command) {
        connect(
            m_menu->addAction(label), &QAction::triggered, this, [this, command] { Q_EMIT commandRequested(command); });
    };
    for (CaptureMode mode : { CaptureMode::Region, CaptureMode::Screen, CaptureMode::AllScreens, CaptureMode::Window,
             CaptureMode::LastRegion }) {
        QAction *capture = m_menu->addAction(captureModeLabel(mode));
        connect(capture, &QAction::triggered, this,
            [this, mode] { Q_EMIT commandRequested(Command::capture(mode, OutputAction::Default, m_delayMs)); });
        m_captureActions.insert(mode, capture);
    }
    // The wait before the captures above; it stays chosen until changed.
    QMenu *delay = m_menu->addMenu(tr("Delay"));
    auto *delays = new QActionGroup(delay);
    for (const int seconds : captureDelayChoices()) {
        QAction *choice = delay->addAction(captureDelayLabel(seconds));
        choice->setCheckable(true);
        choice->setChecked(seconds * 1000 == m_delayMs);
        delays->addAction(choice);
        connect(choice, &QAction::triggered, this, [this, seconds] { m_delayMs = seconds * 1000; });
    }
    add(tr("Capture Text"), Command::capture(CaptureMode::Region, OutputAction::Text));
    m_recordRegion = m_menu->addAction(tr("Record Region…"));
    connect(m_recordRegion, &QAction::triggered, this,
        [this] { Q_EMIT commandRequested(Command::record(CaptureMode::Region)); });
    m_recordScreen = m_menu->addAction(tr("Record Screen"));
    connect(m_recordScreen, &QAction::triggered, this,
        [this] { Q_EMIT commandRequested(Command::record(CaptureMode::Screen)); });
    m_stopRecording = m_menu->addAction(tr("Stop Recording"));
    m_stopRecording->setVisible(false);
    connect(m_stopRecording, &QAction::triggered, this,
        [this] { Q_EMIT commandRequested(Command::ofKind(Command::Kind::StopRecording)); });
    m_cancelText = m_menu->addAction(tr("Stop Reading Text"));
    m_cancelText->setVisible(false);
    connect(m_cancelText, &QAction::triggered, this, &TrayIcon::cancelTextRequested);
    m_closePins = m_menu->addAction(tr("Close All Pins"));
    m_closePins->setVisible(false);
    connect(m_closePins, &QAction::triggered, this, &TrayIcon::closeAllPinsRequested);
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
        if (m_messageClicked.isValid() && !m_messageClicked.hasExpired(QApplication::doubleClickInterval()))
            break;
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
