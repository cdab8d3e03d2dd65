/*
 * Lays out a private home below a temporary root and makes programs use it, by an environment for
 * child processes or by changing this process's own variables. Settings are written either to the
 * home's file by its path or through a default QSettings, which finds its file by the application
 * identity and XDG_CONFIG_HOME. For the second way, setApplicationIdentity() and
 * applyToThisProcess() must therefore come before resetSettings().
 */
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>

#include "settings/AppSettings.h"

namespace ivoreld::test
{

TestEnvironment::TestEnvironment(Onboarding onboarding)
{
    for (const QString &folder : { dataHome(), configHome(), cacheHome(), runtimeDir(), home() })
        QDir().mkpath(folder);
    // The XDG rules want the runtime folder open to its owner alone, which is mode 0700.
    QFile::setPermissions(runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (onboarding == Onboarding::Done) {
        // The value reaches the disk when this object is destroyed at the end of the block, before
        // a program can be started on the home.
        QSettings file(settingsPath(), QSettings::IniFormat);
        file.setValue(QStringLiteral("onboarding/done"), true);
    }
}

void TestEnvironment::writeSettings(const AppSettings &settings) const
{
    QSettings file(settingsPath(), QSettings::IniFormat);
    settings.save(file);
    file.sync();
}

AppSettings TestEnvironment::savingOnlySettings(const QString &folder)
{
    // Fields not set here keep the defaults of AppSettings. Nothing is written until the result
    // goes to writeSettings().
    AppSettings settings;
    settings.onboardingDone = true;
    settings.checkForUpdates = false;
    settings.saveToDisk = true;
    settings.copyImageToClipboard = false;
    settings.uploadAfterCapture = false;
    settings.showNotifications = false;
    settings.saveDirectory = folder;
    settings.imageFormat = ImageFormat::Png;
    return settings;
}

QStringList TestEnvironment::filesContaining(const QByteArray &text) const
{
    QStringList found;
    // Without the Hidden flag, files whose names begin with a dot would be passed over.
    QDirIterator it(root(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // Compares raw bytes, so text stored in another encoding is not found, and a file that
        // cannot be opened is left out.
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            found << file.fileName();
    }
    return found;
}

QProcessEnvironment TestEnvironment::processEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    // An activation token belongs to a single launch, so one inherited by the test must not pass
    // to the child.
    environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    // A platform chosen outside wins over offscreen. ResidentProgram sets its own over either.
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

void TestEnvironment::applyToThisProcess() const
{
    // Stays in force for the rest of the process, so this object has to outlive whatever uses the
    // folders.
    qputenv("HOME", QFile::encodeName(home()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir()));
}

void TestEnvironment::setApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvona"));
    QCoreApplication::setApplicationName(QStringLiteral("Ivoreld"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.7"));
}

void TestEnvironment::resetSettings()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("onboarding/done"), true);
    settings.sync();
}

} // namespace ivoreld::test
