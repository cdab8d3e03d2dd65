// The end of the program, however it comes: the user's quit, the desktop's logout, or a
// termination signal. Each goes the same way: the recording's file is finished (cut off it would
// not play, or not exist at all for a GIF), the editors' unsaved images are kept, and only then
// does the program end.
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSessionManager>
#include <QTimer>
#include <optional>

#include "app/Application.h"
#include "app/QuitConfirmation.h"
#include "app/RecordingController.h"
#include "base/Logging.h"
#include "upload/UploadManager.h"

namespace ivoreld
{

namespace
{

// A desktop that ends the program follows up with SIGKILL 10 to 90 s later: what can be finished
// is finished well before the shortest of those. MP4 and WebM files take milliseconds; a GIF's
// second pass takes about 0.8 s per recorded second.
constexpr int kUnattendedEndMs = 8000;

} // namespace

void Application::quit(std::function<void(bool quitting)> decided)
{
    prepareToEnd(Ending::ByUser, [this, decided = std::move(decided)](const EndOutcome &outcome) {
        if (outcome.mayEnd)
            exitProgram();
        else
            qCInfo(lcApp) << "Not quitting: the user kept the unsaved images open";
        if (decided)
            decided(outcome.mayEnd);
    });
}

void Application::endUnattended(std::function<void()> cutShort)
{
    prepareToEnd(Ending::Unattended, [this, cutShort = std::move(cutShort)](const EndOutcome &outcome) {
        if (outcome.recordingFinished)
            exitProgram();
        else
            cutShort();
    });
}

void Application::prepareToEnd(Ending ending, std::function<void(EndOutcome)> done)
{
    // What one end has still to do; `done` runs once, from the last step or from the deadline.
    struct Run {
        std::function<void(EndOutcome)> done;
        QPointer<QTimer> deadline;
        void finish(const EndOutcome &outcome)
        {
            if (!done)
                return;
            // Not deleted at once: this may run inside the timer's own signal.
            if (deadline) {
                deadline->stop();
                deadline->deleteLater();
            }
            std::exchange(done, nullptr)(outcome);
        }
    };
    const auto run = std::make_shared<Run>();
    run->done = std::move(done);
    if (ending != Ending::ByUser) {
        run->deadline = new QTimer(this);
        run->deadline->setSingleShot(true);
        connect(run->deadline, &QTimer::timeout, this, [this, run] {
            if (!run->done)
                return;
            const bool recordingFinished = !isRecording();
            if (!recordingFinished)
                qCWarning(lcApp).noquote() << "Ending before the recording's file was finished:" << m_recording->path()
                                           << "is cut off where it was";
            if (m_quitConfirmation->hasUnsavedWork())
                qCWarning(lcApp) << "Ending before the unsaved images were saved";
            if (const int uploading = m_uploads->activity().uploading; uploading > 0)
                qCWarning(lcApp) << "Ending with" << uploading
                                 << "upload(s) under way: they are taken up again at the next start";
            run->finish({ true, recordingFinished });
        });
        run->deadline->start(kUnattendedEndMs);
    }

    // Last, when the desktop ends the program its network goes soon after: uploads under way are
    // given what is left of the time, and those that do not finish are resumed at the next start.
    const auto afterImages = [this, run, ending](bool mayEnd) {
        if (!mayEnd || ending == Ending::ByUser || m_uploads->activity().uploading == 0 || !run->deadline) {
            run->finish({ mayEnd, true });
            return;
        }
        qCInfo(lcApp) << "Waiting for" << m_uploads->activity().uploading << "upload(s) before ending";
        connect(m_uploads, &UploadManager::activityChanged, run->deadline, [this, run] {
            if (m_uploads->activity().uploading == 0)
                run->finish({});
        });
    };
    const auto afterRecording = [this, run, ending, afterImages] {
        if (!run->done)
            return;
        if (ending == Ending::Unattended) {
            m_quitConfirmation->saveWithoutAsking([afterImages](bool allSaved) {
                if (!allSaved)
                    qCWarning(lcApp) << "Some unsaved images could not be saved";
                afterImages(true);
            });
            return;
        }
        // The question waits for the user, not for the clock.
        const int left = run->deadline ? run->deadline->remainingTime() : -1;
        if (run->deadline)
            run->deadline->stop();
        m_quitConfirmation->confirm([run, left, afterImages](bool mayEnd) {
            if (!run->done)
                return;
            if (run->deadline)
                run->deadline->start(std::max(left, 0));
            afterImages(mayEnd);
        });
    };
    if (isRecording())
        qCInfo(lcApp) << "Finishing the recording before ending";
    m_recording->finishThen(afterRecording);
}

void Application::exitProgram()
{
    QCoreApplication::exit(0);
}

void Application::onSessionEnding(QSessionManager &manager)
{
    const bool unsaved = m_quitConfirmation->hasUnsavedWork();
    if (!unsaved && !isRecording() && m_uploads->activity().uploading == 0)
        return;
    // Asking for interaction is what tells whether the desktop grants it: only done when there is
    // something to ask about.
    const bool asking = unsaved && manager.allowsInteraction();
    if (unsaved && !asking)
        qCWarning(lcApp) << "The session ends with unsaved images, and the desktop does not let Ivoreld ask about "
                            "them: they are saved without asking";
    std::optional<EndOutcome> outcome;
    QEventLoop waiting;
    prepareToEnd(asking ? Ending::BySessionAsking : Ending::Unattended, [&outcome, &waiting](const EndOutcome &end) {
        outcome = end;
        waiting.quit();
    });
    // The desktop waits for the answer: it is given once the file and the images are written.
    if (!outcome)
        waiting.exec();
    if (!outcome->mayEnd) {
        qCInfo(lcApp) << "Asking the desktop not to end the session: the user kept the unsaved images open";
        // Before the release, which hands the answer to the desktop.
        manager.cancel();
    } else {
        qCInfo(lcApp) << "The session may end: the recording and the unsaved images are taken care of";
    }
    manager.release();
}

} // namespace ivoreld
