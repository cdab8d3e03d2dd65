#include "platform/Autostart.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include "base/Logging.h"
#include "platform/DesktopEntryWriter.h"
#include "platform/Platform.h"
#include "platform/PortalRequest.h"
#include "platform/RunningAppImage.h"

namespace ivoreld::autostart
{
namespace
{

QString tr(const char *text)
{
    return QCoreApplication::translate("ivoreld::autostart", text);
}

// systemd's generator copies the program path into a unit, where it must pass systemd's own
// unquoting and its check for safe program names; these characters fail one or the other.
QChar firstCharacterSystemdRefuses(const QString &path)
{
    // Double quote, single quote, backslash, dollar sign and backquote.
    static const QString refused = QStringLiteral("\"'\\$`");
    for (QChar c : path) {
        if (refused.contains(c))
            return c;
    }
    // A null QChar stands for "nothing refused"; linuxEntry() tests for it with isNull().
    return {};
}

bool insideFlatpak()
{
    return platform::packaging() == platform::Packaging::Flatpak;
}

void rememberFlatpakChoice(bool enabled)
{
    QSettings settings;
    settings.setValue(QLatin1String(kFlatpakChoiceKey), enabled);
    // Writes the choice out now instead of leaving it to a later turn of the event loop.
    settings.sync();
}

// A sandbox cannot write autostart entries: the desktop does it when the Background portal agrees.
// The answer may take as long as the user looks at the desktop's question.
void requestBackground(bool enabled)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(QLatin1String(portal::kService), QLatin1String(portal::kObjectPath),
            QStringLiteral("org.freedesktop.portal.Background"), QStringLiteral("RequestBackground"));
    call << QString(); // no parent window
    // Turning off sends the same request with "autostart" false. The command line is a list with
    // one element per argument, so it needs none of the quoting that an Exec key does.
    const QVariantMap options {
        { QStringLiteral("reason"), tr("Take screenshots with your shortcuts from the moment you log in.") },
        { QStringLiteral("autostart"), enabled },
        { QStringLiteral("commandline"), QStringList { QStringLiteral("ivoreld"), QLatin1String(kBackgroundArgument) } }
    };
    // The callback holds its own copy of `enabled`, because the answer can come after this
    // function has returned.
    portal::Request::send(
        call, options,
        [enabled](quint32 code, const QVariantMap &results) {
            // Success alone is not enough: the state reported must be the one asked for. A missing
            // "autostart" result reads as false, so it counts as a refusal when turning on and as
            // agreement when turning off.
            if (code == portal::kSuccess && results.value(QStringLiteral("autostart")).toBool() == enabled) {
                qCInfo(lcAutostart) << "The desktop turned start at login" << (enabled ? "on" : "off");
                return;
            }
            qCWarning(lcAutostart) << "The desktop did not change start at login; response" << code << results;
            // setEnabled() stored true before asking, so a refusal has to take it back or
            // isEnabled() would go on reporting on. A refused turn-off leaves the stored false as
            // it is.
            if (enabled)
                rememberFlatpakChoice(false);
        },
        QCoreApplication::instance(), kBackgroundRequestTimeoutMs);
}

} // namespace

bool isSupported()
{
    return true;
}

bool isEnabled()
{
    // Without a stored choice, start at login counts as off.
    if (insideFlatpak())
        return QSettings().value(QLatin1String(kFlatpakChoiceKey), false).toBool();
    return QFileInfo::exists(linuxEntryPath());
}

bool setEnabled(bool enabled, QString *errorText)
{
    if (insideFlatpak()) {
        // Stored before the request goes out, so that a reset to off after a refusal is the later
        // write and stands.
        rememberFlatpakChoice(enabled);
        requestBackground(enabled);
        return true;
    }

    const QString path = linuxEntryPath();
    const QString shownPath = QDir::toNativeSeparators(path);
    if (!enabled) {
        // exists() follows links and is false for a link whose target is gone. The second test
        // catches such a link, so it is removed too instead of being taken for no entry.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return true;
        if (QFile::remove(path))
            return true;
        if (errorText)
            *errorText = tr("Could not remove %1.").arg(shownPath);
        return false;
    }

    // Built before the folder and file are touched, so a path that cannot be started leaves an
    // existing entry unchanged.
    const std::optional<QString> entry = linuxEntry(executablePath(), errorText);
    if (!entry)
        return false;
    // The result is not needed here: without the folder, opening the file below fails and supplies
    // the error text.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a session reading
    // the folder finds the old entry or the complete new one, not half of one. Leaving without
    // commit() drops the new text.
    QSaveFile file(path);
    const QByteArray bytes = entry->toUtf8();
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    if (errorText)
        *errorText = tr("Could not write %1: %2").arg(shownPath, file.errorString());
    return false;
}

QString executablePath()
{
    // The mount point of an AppImage lasts only as long as the program runs, so the entry has to
    // name the image file. If that is no longer a regular file, the running executable's launcher
    // is used.
    if (const std::optional<platform::AppImage> appImage = platform::runningAppImage();
        appImage && QFileInfo(appImage->file).isFile())
        return appImage->file;
    return launcherFor(QCoreApplication::applicationFilePath());
}

QString launcherFor(const QString &program)
{
    const QFileInfo info(program);
    if (info.fileName() != QLatin1String("ivoreld-app"))
        return program;
    // For /usr/libexec/ivoreld/ivoreld-app the candidates are /usr/libexec/ivoreld/ivoreld and
    // then /usr/libexec/ivoreld/../../bin/ivoreld, which is /usr/bin/ivoreld. The one beside the
    // program wins when both exist.
    for (const QString &candidate : { QString(info.path() + QStringLiteral("/ivoreld")),
             QString(info.path() + QStringLiteral("/../../bin/ivoreld")) }) {
        const QFileInfo launcher(candidate);
        if (launcher.isFile() && launcher.isExecutable())
            return launcher.canonicalFilePath();
    }
    return program;
}

std::optional<QString> quoteDesktopExecArgument(const QString &text, QString *errorText)
{
    return desktopentry::quoteExecProgram(text, errorText);
}

QString linuxEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
        + platform::appId() + QStringLiteral(".desktop");
}

std::optional<QString> linuxEntry(const QString &executable, QString *errorText)
{
    const std::optional<QString> quoted = quoteDesktopExecArgument(executable, errorText);
    if (!quoted)
        return std::nullopt;
    // Tests the raw path, since the quoted form has double quotes of its own and would be refused
    // every time.
    if (const QChar refused = firstCharacterSystemdRefuses(executable); !refused.isNull()) {
        if (errorText)
            *errorText = tr("Ivoreld cannot start at login from %1 because the path contains %2, which the login "
                            "session cannot start a program from. Move Ivoreld to a folder without quotes, "
                            "backslashes, dollar signs or backquotes in its name.")
                             .arg(QDir::toNativeSeparators(executable), QString(refused));
        return std::nullopt;
    }
    // The quoted program already went through escapeString(), so only the icon name still needs
    // it. For /opt/my apps/ivoreld the line becomes Exec="/opt/my apps/ivoreld" --background.
    return desktopentry::fillTemplate(
        QStringLiteral("[Desktop Entry]\nType=Application\nName=Ivoreld\nComment=Screenshot tool for Tarvona\n"
                       "Exec=%1 %2\nIcon=%3\nTerminal=false\nX-GNOME-Autostart-enabled=true\n"),
        { *quoted, QLatin1String(kBackgroundArgument), desktopentry::escapeString(platform::appId()) });
}

} // namespace ivoreld::autostart
