#pragma once

#include <QDialog>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "settings/SetupFile.h"

namespace ivoreld
{

struct AppSettings;

// Where a setup file meets the user: the reason it can't be used, or a review of exactly what it
// would change, with a warning when keys or screenshots would go to a host that is not the
// maker's. It never changes settings itself: the caller applies the file it hands back.
class SetupImportDialog : public QDialog
{
    Q_OBJECT

public:
    static QString chooseFile(QWidget *parent);
    // The file, when it is valid and the user pressed the apply button.
    // `storedSecrets` names the keys the keychain holds now.
    static std::optional<setup::File> review(const QString &path, const AppSettings &settings, QWidget *parent,
        const std::function<void()> &checkForUpdates, const QSet<QString> &storedSecrets = {});
    // The file still holds the keys: ask whether to delete it.
    static void offerToDelete(const QString &path, QWidget *parent);

    SetupImportDialog(const QString &path, const setup::File &file, const AppSettings &settings, QWidget *parent,
        const QSet<QString> &storedSecrets = {});

private:
    void addHeading(const QString &path, const setup::File &file);
    void addWarnings(const setup::File &file);
    void addTable(const setup::File &file, const AppSettings &settings, const QSet<QString> &storedSecrets);
};

} // namespace ivoreld
