#pragma once

#include <QWidget>

#include "app/Command.h"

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

    void bringToFront();
    void showStatus(const QString &text);

    static constexpr int kMinimumWidth = 460;
    static constexpr int kButtonMinimumHeight = 40;
    static constexpr int kHeaderIconSize = 48;

Q_SIGNALS:
    void commandRequested(const ivoreld::Command &command);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showDiagnostics();
    void updateStatusColour();

    bool m_hasTray = false;
    QLabel *m_status = nullptr;
};

} // namespace ivoreld
