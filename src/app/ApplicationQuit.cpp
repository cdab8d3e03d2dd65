#include <QCoreApplication>
#include <QEventLoop>
#include <QSessionManager>
#include <optional>

#include "app/Application.h"
#include "app/QuitConfirmation.h"
#include "base/Logging.h"

namespace ivoreld
{

void Application::quit(std::function<void(bool quitting)> decided)
{
    // A recording is finished first: a file cut off where the program ended would not play.
    if (isRecording()) {
        qCInfo(lcApp) << "Finishing the recording before quitting";
        m_afterRecording.append([this, decided = std::move(decided)]() mutable { quit(std::move(decided)); });
        stopRecording();
        return;
    }
    m_quitConfirmation->confirm([this, decided = std::move(decided)](bool mayQuit) {
        if (mayQuit)
            exitProgram();
        else
            qCInfo(lcApp) << "Not quitting: the user kept the unsaved images open";
        if (decided)
            decided(mayQuit);
    });
}

void Application::exitProgram()
{
    QCoreApplication::exit(0);
}

void Application::onSessionEnding(QSessionManager &manager)
{
    if (!m_quitConfirmation->hasUnsavedWork())
        return;
    if (!manager.allowsInteraction()) {
        qCWarning(lcApp) << "The session ends with unsaved images, and the desktop does not let Ivoreld ask about them";
        return;
    }
    std::optional<bool> mayQuit;
    QEventLoop waiting;
    m_quitConfirmation->confirm([&mayQuit, &waiting](bool answer) {
        mayQuit = answer;
        waiting.quit();
    });
    // Another quit may already be asking: its answer is this one too.
    if (!mayQuit)
        waiting.exec();
    if (!*mayQuit) {
        qCInfo(lcApp) << "Asking the desktop not to end the session: the user kept the unsaved images open";
        // Before the release, which hands the answer to the desktop.
        manager.cancel();
    } else {
        qCInfo(lcApp) << "The session may end: the unsaved images were saved or given up";
    }
    manager.release();
}

} // namespace ivoreld
