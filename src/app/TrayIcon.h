#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QKeySequence>
#include <QMap>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>

#include "app/Command.h"

class QAction;
class QMenu;

namespace ivoreld
{

// The icon in the desktop's system tray: its menu offers every capture mode and the main
// commands, a click starts a region capture and a double click opens the main window.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    explicit TrayIcon(QObject *parent = nullptr);
    ~TrayIcon() override;

    static bool isAvailable();

    void show();
    void showMessage(const QString &title, const QString &text);
    void hideMessage();
    // What is going on in the background, shown in the tool tip under the program's name.
    void setActivity(const QString &text);
    // While text is being read, the menu offers to stop it.
    void setTextReading(bool reading);
    // While there are pins, the menu offers to close them all.
    void setPinsOpen(bool open);
    // While recording, the menu shows how long it has run and offers Stop instead of starting one;
    // a negative time: not recording.
    void setRecording(qint64 elapsedMs);
    // The hotkeys that work, shown beside their captures; a mode left out shows none.
    void setHotkeys(const QMap<CaptureMode, QKeySequence> &working);

    static constexpr int kMessageDurationMs = 4000;

Q_SIGNALS:
    void messageClicked();
    void commandRequested(const ivoreld::Command &command);
    void cancelTextRequested();
    void closeAllPinsRequested();

private:
    void buildMenu();
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon *m_icon = nullptr;
    // A widget cannot be the child of a plain object, so the tray icon owns it this way.
    std::unique_ptr<QMenu> m_menu;
    QAction *m_cancelText = nullptr;
    QAction *m_closePins = nullptr;
    QAction *m_recordRegion = nullptr;
    QAction *m_recordScreen = nullptr;
    QAction *m_stopRecording = nullptr;
    QTimer m_pendingClick;
    QTimer m_messageTimeout;
    // When the latest message was clicked: the same click must not reach the icon too.
    QElapsedTimer m_messageClicked;
    QHash<CaptureMode, QAction *> m_captureActions;
    // The wait the tray's captures ask for, as chosen in its Delay menu.
    int m_delayMs = 0;
};

} // namespace ivoreld
