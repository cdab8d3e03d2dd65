#include "platform/Autostart.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>

#include "base/Logging.h"
#include "hotkeys/PortalRequest.h"
#include "platform/Platform.h"

namespace ivoreld::autostart
{
namespace
{

QString tr(const char *text)
{
    return QCoreApplication::translate("ivoreld::autostart", text);
}

bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// systemd's generator copies the program path into a unit, where it must pass systemd's own
// unquoting and its check for safe program names; these characters fail one or the other.
QChar firstCharacterSystemdRefuses(const QString &path)
{
    static const QString refused = QStringLiteral("\"'\\$`");
    for (QChar c : path) {
        if (refused.contains(c))
            return c;
    }
    return {};
}

// The desktop-entry string layer, undone by every reader before the Exec syntax is looked at.
// Control characters never get here: quoteDesktopExecArgument refuses them.
QString escapeDesktopString(const QString &value)
{
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return escaped;
}

bool insideFlatpak()
{
    return platform::packaging() == platform::Packaging::Flatpak;
}

void rememberFlatpakChoice(bool enabled)
{
    QSettings settings;
    settings.setValue(QLatin1String(kFlatpakChoiceKey), enabled);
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
    const QVariantMap options {
        { QStringLiteral("reason"), tr("Take screenshots with your shortcuts from the moment you log in.") },
        { QStringLiteral("autostart"), enabled },
        { QStringLiteral("commandline"), QStringList { QStringLiteral("ivoreld"), QLatin1String(kBackgroundArgument) } }
    };
    portal::Request::send(
        call, options,
        [enabled](quint32 code, const QVariantMap &results) {
            if (code == portal::kSuccess && results.value(QStringLiteral("autostart")).toBool() == enabled) {
                qCInfo(lcAutostart) << "The desktop turned start at login" << (enabled ? "on" : "off");
                return;
            }
            qCWarning(lcAutostart) << "The desktop did not change start at login; response" << code << results;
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
    if (insideFlatpak())
        return QSettings().value(QLatin1String(kFlatpakChoiceKey), false).toBool();
    return QFileInfo::exists(linuxEntryPath());
}

bool setEnabled(bool enabled, QString *errorText)
{
    if (insideFlatpak()) {
        rememberFlatpakChoice(enabled);
        requestBackground(enabled);
        return true;
    }

    const QString path = linuxEntryPath();
    const QString shownPath = QDir::toNativeSeparators(path);
    if (!enabled) {
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return true;
        if (QFile::remove(path))
            return true;
        if (errorText)
            *errorText = tr("Could not remove %1.").arg(shownPath);
        return false;
    }

    const std::optional<QString> entry = linuxEntry(executablePath(), errorText);
    if (!entry)
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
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
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    if (!appImage.isEmpty() && QFileInfo(appImage).isFile())
        return appImage;
    return QCoreApplication::applicationFilePath();
}

std::optional<QString> quoteDesktopExecArgument(const QString &text, QString *errorText)
{
    QString failure;
    if (text.contains(QLatin1Char('%')))
        failure = tr("Ivoreld cannot be started from %1 because the path contains a percent sign, which desktop "
                     "launchers cannot run. Move it to a folder without a percent sign in its name.");
    else if (hasControlCharacter(text))
        failure = tr("Ivoreld cannot be started from %1 because the path contains a line break or another control "
                     "character. Rename the folder or file.");
    if (!failure.isEmpty()) {
        if (errorText)
            *errorText = failure.arg(QDir::toNativeSeparators(text));
        return std::nullopt;
    }

    QString quoted;
    quoted.reserve(text.size() + 8);
    quoted += QLatin1Char('"');
    for (QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('$') || c == QLatin1Char('\\') || c == QLatin1Char('`'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return escapeDesktopString(quoted);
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
    if (const QChar refused = firstCharacterSystemdRefuses(executable); !refused.isNull()) {
        if (errorText)
            *errorText = tr("Ivoreld cannot start at login from %1 because the path contains %2, which the login "
                            "session cannot start a program from. Move Ivoreld to a folder without quotes, "
                            "backslashes, dollar signs or backquotes in its name.")
                             .arg(QDir::toNativeSeparators(executable), QString(refused));
        return std::nullopt;
    }
    // One pass: a "%1" inside the path must stay as it is.
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=Ivoreld\nComment=Screenshot tool for Tarvona\n"
                          "Exec=%1 %2\nIcon=%3\nTerminal=false\nX-GNOME-Autostart-enabled=true\n")
        .arg(*quoted, QLatin1String(kBackgroundArgument), platform::appId());
}

} // namespace ivoreld::autostart
