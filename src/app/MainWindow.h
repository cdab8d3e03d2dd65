#pragma once

#include <QWidget>

#include "app/Command.h"
#include "platform/Platform.h"

class QComboBox;
class QLabel;

namespace ivoreld
{

// The program's window: every capture mode and the main commands as buttons, and the latest
// status line. With a tray icon, closing it only hides it.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    explicit MainWindow(bool hasTray, QWidget *parent = nullptr);

    // The status line a window starts with: whether captures can be taken here, in plain words.
    static QString captureStatus(platform::Session session, const platform::PortalSupport &portal);

    void bringToFront();
    void showStatus(const QString &text);
    // Uploads under way, on a line of their own under the status; empty hides it.
    void showActivity(const QString &text);

    static constexpr int kMinimumWidth = 460;
    static constexpr int kButtonMinimumHeight = 40;
    static constexpr int kHeaderIconSize = 48;

Q_SIGNALS:
    void commandRequested(const ivoreld::Command &command);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showDiagnostics();
    void updateStatusColour();
    void fitContent();

    bool m_hasTray = false;
    QLabel *m_status = nullptr;
    QLabel *m_activity = nullptr;
    QComboBox *m_delay = nullptr;
};

} // namespace ivoreld
