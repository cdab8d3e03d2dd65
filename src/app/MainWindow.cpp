#include "app/MainWindow.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "app/DiagnosticsDialog.h"
#include "platform/Appearance.h"
#include "platform/Platform.h"

namespace ivoreld
{
MainWindow::MainWindow(bool hasTray, QWidget *parent)
    : QWidget(parent)
    , m_hasTray(hasTray)
{
    setWindowTitle(tr("Ivoreld"));
    // The window shows the application's icon: one set of drawings serves every window.
    auto *iconLabel = new QLabel;
    iconLabel->setPixmap(appearance::appIcon().pixmap(kHeaderIconSize, kHeaderIconSize));
    auto *title = new QLabel(QStringLiteral("<b style='font-size:16pt'>Ivoreld</b>"));
    title->setTextFormat(Qt::RichText);
    auto *titleColumn = new QVBoxLayout;
    titleColumn->addWidget(title);
    titleColumn->addWidget(new QLabel(tr("Capture, annotate and share through Tarvona.")));
    auto *header = new QHBoxLayout;
    header->addWidget(iconLabel);
    header->addLayout(titleColumn, 1);

    auto *grid = new QGridLayout;
    auto addButton = [this](const QString &label, const Command &command) {
        auto *button = new QPushButton(label);
        button->setMinimumHeight(kButtonMinimumHeight);
        connect(button, &QPushButton::clicked, this, [this, command] { Q_EMIT commandRequested(command); });
        return button;
    };
    const CaptureMode modes[] = { CaptureMode::Region, CaptureMode::Screen, CaptureMode::AllScreens,
        CaptureMode::Window, CaptureMode::LastRegion };
    int index = 0;
    for (CaptureMode mode : modes) {
        grid->addWidget(addButton(captureModeLabel(mode), Command::capture(mode)), index / 3, index % 3);
        ++index;
    }
    QPushButton *openImage = addButton(tr("Open Image…"), Command::ofKind(Command::Kind::Edit));
    openImage->setToolTip(tr("Annotate an image file in the editor"));
    grid->addWidget(openImage, 1, 2);

    m_status = new QLabel(tr("%1 session · capture via %2")
                              .arg(platform::sessionName(platform::session()), platform::captureBackendDescription()));
    m_status->setWordWrap(true);
    m_activity = new QLabel;
    m_activity->setWordWrap(true);
    m_activity->hide();
    updateStatusColour();

    auto *history = new QPushButton(tr("History…"));
    history->setToolTip(tr("Your uploads and their links"));
    connect(history, &QPushButton::clicked, this,
        [this] { Q_EMIT commandRequested(Command::ofKind(Command::Kind::History)); });
    auto *settings = new QPushButton(tr("Settings…"));
    connect(settings, &QPushButton::clicked, this,
        [this] { Q_EMIT commandRequested(Command::ofKind(Command::Kind::Settings)); });
    auto *diagnostics = new QPushButton(tr("Diagnostics…"));
    connect(diagnostics, &QPushButton::clicked, this, &MainWindow::showDiagnostics);
    auto *quit = new QPushButton(tr("Quit"));
    connect(
        quit, &QPushButton::clicked, this, [this] { Q_EMIT commandRequested(Command::ofKind(Command::Kind::Quit)); });
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(history);
    bottom->addWidget(settings);
    bottom->addWidget(diagnostics);
    bottom->addStretch(1);
    bottom->addWidget(quit);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addSpacing(8);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addWidget(m_status);
    layout->addWidget(m_activity);
    layout->addLayout(bottom);
    setMinimumWidth(kMinimumWidth);
}

void MainWindow::bringToFront()
{
    show();
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

void MainWindow::showStatus(const QString &text)
{
    m_status->setText(text);
    fitContent();
}

void MainWindow::showActivity(const QString &text)
{
    m_activity->setText(text);
    m_activity->setVisible(!text.isEmpty());
    fitContent();
}

// A status that wraps to more lines needs more height at the same width: the window grows, so
// that the buttons keep their height instead of being squeezed. A window's minimum size leaves
// wrapped text out, so it is worked out here for the present width.
void MainWindow::fitContent()
{
    QLayout *content = layout();
    content->activate();
    const int needed
        = content->hasHeightForWidth() ? content->totalHeightForWidth(width()) : content->totalMinimumSize().height();
    setMinimumHeight(std::max(needed, content->totalMinimumSize().height()));
    if (height() < minimumHeight())
        resize(width(), minimumHeight());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_hasTray) {
        // The program lives on in the tray; the window comes back from there.
        hide();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        updateStatusColour();
    QWidget::changeEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Narrower, the status may wrap to one more line.
    if (event->size().width() != event->oldSize().width())
        fitContent();
}

void MainWindow::showDiagnostics()
{
    DiagnosticsDialog dialog(this);
    dialog.exec();
}

// The status line is secondary text; it follows the palette when the desktop turns dark or light.
void MainWindow::updateStatusColour()
{
    if (!m_status)
        return;
    QPalette statusPalette = m_status->palette();
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        statusPalette.setColor(group, QPalette::WindowText, palette().color(group, QPalette::PlaceholderText));
    m_status->setPalette(statusPalette);
    if (m_activity)
        m_activity->setPalette(statusPalette);
}

} // namespace ivoreld
