#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace ivoreld
{
struct AppSettings;
}

namespace ivoreld::test
{

// A private home for one test: XDG folders inside a temporary directory, and the
// application identity set as the program sets it, so that files land where they would.
class TestEnvironment
{
public:
    // Whether the settings file of the private home says that the first-run wizard was seen. A
    // program started on a fresh home would otherwise open it and wait for the user.
    enum class Onboarding { Done, Pending };

    explicit TestEnvironment(Onboarding onboarding = Onboarding::Done);

    bool isValid() const { return m_root.isValid(); }
    QString root() const { return m_root.path(); }
    QString dataHome() const { return root() + QStringLiteral("/data"); }
    QString configHome() const { return root() + QStringLiteral("/config"); }
    QString cacheHome() const { return root() + QStringLiteral("/cache"); }
    QString runtimeDir() const { return root() + QStringLiteral("/runtime"); }
    QString home() const { return root() + QStringLiteral("/home"); }
    // The program's settings file in this home.
    QString settingsPath() const { return configHome() + QStringLiteral("/Tarvona/Ivoreld.conf"); }

    // Writes the settings file of this home as the program writes it.
    void writeSettings(const AppSettings &settings) const;
    // Settings under which each capture is only saved, as PNG, into `folder`: no clipboard, no
    // upload, no notification, no update check, the first-run wizard seen.
    static AppSettings savingOnlySettings(const QString &folder);

    // The files anywhere under this home whose bytes contain the text.
    QStringList filesContaining(const QByteArray &text) const;

    // The environment a child ivoreld process gets: this home, no inherited runtime folder.
    QProcessEnvironment processEnvironment() const;

    // Points this process's XDG variables at the private home.
    void applyToThisProcess() const;

    static void setApplicationIdentity();

    // Empties the settings file this process uses, keeping onboarding done as a new home has it.
    static void resetSettings();

private:
    QTemporaryDir m_root;
};

} // namespace ivoreld::test
