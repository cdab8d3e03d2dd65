/*
 * Asks once about unsaved editor images before a quit and reports to the waiting callers whether
 * the program may end. A request enters through confirm, which either finishes at once or goes
 * through ask, and the chosen answer saves, discards or refuses. Both kinds of save run through
 * saveAll, which gathers the editors' separate answers into one. Callers stay in m_waiting until
 * finish answers them together, so a filled list is also the sign that a question is open.
 */
#include "app/QuitConfirmation.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <memory>
#include <utility>

#include "base/Logging.h"
#include "editor/EditorWindow.h"

namespace ivoreld
{

QuitConfirmation::QuitConfirmation(Editors editors, QObject *parent)
    : QObject(parent)
    , m_editors(std::move(editors))
{
}

QList<QPointer<EditorWindow>> QuitConfirmation::unsavedEditors() const
{
    // QPointer, because the message box and the saves outlast this call: an editor deleted
    // meanwhile reads as null instead of dangling.
    QList<QPointer<EditorWindow>> unsaved;
    for (EditorWindow *editor : m_editors()) {
        if (editor && editor->isModified())
            unsaved.append(editor);
    }
    return unsaved;
}

bool QuitConfirmation::hasUnsavedWork() const
{
    return !unsavedEditors().isEmpty();
}

void QuitConfirmation::confirm(Decided decided)
{
    // Appended before the check, so a size above 1 means an earlier caller is still waiting. That
    // covers the time the saves take as well, since only finish empties the list.
    m_waiting.append(std::move(decided));
    if (m_waiting.size() > 1)
        return; // the question is open: its answer is this request's too
    const QList<QPointer<EditorWindow>> unsaved = unsavedEditors();
    if (unsaved.isEmpty()) {
        finish(true);
        return;
    }
    ask(unsaved);
}

void QuitConfirmation::ask(const QList<QPointer<EditorWindow>> &unsaved)
{
    QString title;
    QString text;
    QStringList names;
    for (const QPointer<EditorWindow> &editor : unsaved) {
        names << (editor->currentPath().isEmpty() ? tr("Screenshot (never saved)")
                                                  : QFileInfo(editor->currentPath()).fileName());
    }
    if (unsaved.size() == 1) {
        const QString path = unsaved.first()->currentPath();
        title = tr("Keep This Image?");
        text = path.isEmpty()
            ? tr("Ivoreld is quitting, and this screenshot has not been saved. Save it before quitting?")
            : tr("Ivoreld is quitting. Save your changes to %1 before quitting?").arg(QFileInfo(path).fileName());
    } else {
        title = tr("Keep These Images?");
        text = tr("Ivoreld is quitting, and %n open images have unsaved changes. Save them before quitting?", nullptr,
            int(unsaved.size()));
    }
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    if (unsaved.size() > 1)
        box.setInformativeText(names.join(QLatin1Char('\n')));
    box.setDefaultButton(QMessageBox::Save);
    box.setWindowModality(Qt::ApplicationModal);
    // With only the tray in sight the question has no window to come up over.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    // exec runs an event loop of its own: other quit requests can reach confirm here, and editors
    // can close, hence the null checks after it.
    const int answer = box.exec();
    qCInfo(lcApp).noquote() << "Quitting with" << unsaved.size() << "unsaved editor(s):"
                            << (answer == QMessageBox::Save             ? "save"
                                       : answer == QMessageBox::Discard ? "discard"
                                                                        : "stay");
    switch (answer) {
    case QMessageBox::Save:
        // A save that failed has told the user why in its editor; the program stays with it.
        saveAll(unsaved, true, [this](bool allSaved) { finish(allSaved); });
        return;
    case QMessageBox::Discard:
        for (const QPointer<EditorWindow> &editor : unsaved) {
            if (editor)
                editor->discardChanges();
        }
        finish(true);
        return;
    // Cancel, which is also what Escape or closing the box gives, keeps the program running.
    default:
        finish(false);
        return;
    }
}

void QuitConfirmation::saveWithoutAsking(std::function<void(bool allSaved)> saved)
{
    // Independent of m_waiting: this neither joins an open question nor answers its callers.
    const QList<QPointer<EditorWindow>> unsaved = unsavedEditors();
    if (unsaved.isEmpty()) {
        saved(true);
        return;
    }
    qCInfo(lcApp) << "Saving" << unsaved.size() << "unsaved editor image(s) without asking: nobody can answer now";
    saveAll(unsaved, false, std::move(saved));
}

void QuitConfirmation::saveAll(
    const QList<QPointer<EditorWindow>> &unsaved, bool mayAsk, std::function<void(bool allSaved)> done)
{
    struct State {
        int outstanding = 0;
        bool allSaved = true;
    };
    // Shared by the callbacks, which may run after this function has returned.
    const auto state = std::make_shared<State>();
    // The full count is set before the first save starts, so an editor that answers at once cannot
    // bring it to zero early. With three editors answering true, false, true it goes 3, 2, 1, 0,
    // and done(false) runs once. An empty list would never call done, so callers handle that case
    // first.
    state->outstanding = int(unsaved.size());
    const auto saved = [state, done = std::move(done)](bool ok) {
        state->allSaved = state->allSaved && ok;
        if (--state->outstanding == 0)
            done(state->allSaved);
    };
    for (const QPointer<EditorWindow> &editor : unsaved) {
        if (!editor) {
            saved(true);
            continue;
        }
        // An editor closed while its image is written takes its callback with it: its going counts
        // as its answer, so that the quit is not left waiting for ever.
        const auto reported = std::make_shared<bool>(false);
        // Only the first answer counts: an editor that reports its save and is destroyed later
        // would otherwise be subtracted twice.
        const auto report = [saved, reported](bool ok) {
            if (!std::exchange(*reported, true))
                saved(ok);
        };
        connect(editor, &QObject::destroyed, this, [report] { report(true); });
        if (mayAsk)
            editor->save([report](bool ok) { report(ok); });
        else
            editor->saveWithoutAsking([report](bool ok) { report(ok); });
    }
}

void QuitConfirmation::finish(bool mayQuit)
{
    // Callers may ask again from inside their callbacks: that is a new question.
    const QList<Decided> waiting = std::exchange(m_waiting, {});
    // Each waiting caller gets the same answer, in the order they asked; empty callbacks are
    // skipped.
    for (const Decided &decided : waiting) {
        if (decided)
            decided(mayQuit);
    }
}

} // namespace ivoreld
