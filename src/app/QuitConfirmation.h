#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

namespace ivoreld
{

class EditorWindow;

// Before the program ends, however that was asked for (the tray, the main window, a second start,
// an update, the desktop's logout): one question about every editor that holds unsaved work, whose
// answer saves it, gives it up, or keeps the program running.
class QuitConfirmation : public QObject
{
    Q_OBJECT

public:
    using Editors = std::function<QList<EditorWindow *>()>;
    using Decided = std::function<void(bool mayQuit)>;

    // `editors` lists the open editor windows whenever a quit is asked for.
    explicit QuitConfirmation(Editors editors, QObject *parent = nullptr);

    bool hasUnsavedWork() const;
    // Tells `decided` whether the program may end now: at once when nothing is unsaved, otherwise
    // once the user has answered (and the saves they asked for are written). Requests that arrive
    // while the question is open share its answer, so the user is asked once.
    void confirm(Decided decided);
    // When nobody can answer (the desktop ends the program): every unsaved image is saved as the
    // question's default answer saves it, without asking anything on the way; `saved` learns
    // whether all were written.
    void saveWithoutAsking(std::function<void(bool allSaved)> saved);

private:
    QList<QPointer<EditorWindow>> unsavedEditors() const;
    void ask(const QList<QPointer<EditorWindow>> &unsaved);
    void saveAll(const QList<QPointer<EditorWindow>> &unsaved, bool mayAsk, std::function<void(bool allSaved)> saved);
    void finish(bool mayQuit);

    Editors m_editors;
    // Everyone waiting for the answer to the open question; empty while nothing is asked.
    QList<Decided> m_waiting;
};

} // namespace ivoreld
