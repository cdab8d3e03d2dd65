#include "platform/AppImageIntegration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include "platform/Autostart.h"
#include "platform/DesktopEntryWriter.h"
#include "platform/Platform.h"
#include "platform/RunningAppImage.h"

namespace ivoreld::appimage
{
namespace
{

// The icons an image carries, by application id, below a data folder.
QStringList iconPaths(const QString &id)
{
    return {
        QStringLiteral("/icons/hicolor/scalable/apps/") + id + QStringLiteral(".svg"),
        QStringLiteral("/icons/hicolor/16x16/apps/") + id + QStringLiteral(".png"),
        QStringLiteral("/icons/hicolor/24x24/apps/") + id + QStringLiteral(".png"),
        QStringLiteral("/icons/hicolor/32x32/apps/") + id + QStringLiteral(".png"),
    };
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

enum class Write { Unchanged, Written, Failed };

// Writes `bytes` to `path` only when they differ from what is there, so that a steady
// installation touches nothing. Empty bytes (an unreadable source) are skipped.
Write writeIfChanged(const QString &path, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return Write::Unchanged;
    if (QFileInfo(path).isFile() && readBytes(path) == bytes)
        return Write::Unchanged;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return Write::Written;
    return Write::Failed;
}

// Starts a desktop database tool when it is installed, without waiting for it: the start must
// not wait on a database rebuild, and without the tool the desktop rereads the folders itself.
bool refresh(const QString &program, const QString &argument)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return false;
    QProcess process;
    process.setProgram(path);
    process.setArguments({ argument });
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

// A desktop-entry string value with its escapes (\s, \n, \t, \r, \\) undone.
QString unescapeString(const QString &value)
{
    QString result;
    result.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            result += c;
            continue;
        }
        switch (value.at(++i).unicode()) {
        case 's':
            result += QLatin1Char(' ');
            break;
        case 'n':
            result += QLatin1Char('\n');
            break;
        case 't':
            result += QLatin1Char('\t');
            break;
        case 'r':
            result += QLatin1Char('\r');
            break;
        default:
            result += value.at(i);
        }
    }
    return result;
}

// The program an Exec value starts: a quoted first word with its backslash escapes undone, or
// the text up to the first space.
QString execProgram(const QString &execValue)
{
    const QString value = unescapeString(execValue).trimmed();
    if (!value.startsWith(QLatin1Char('"')))
        return value.section(QLatin1Char(' '), 0, 0);
    QString program;
    for (qsizetype i = 1; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\') && i + 1 < value.size())
            program += value.at(++i);
        else if (c == QLatin1Char('"'))
            break;
        else
            program += c;
    }
    return program;
}

// Writes the autostart entry for the AppImage at `appImage`; whether it is now in place.
bool writeAutostartEntry(const QString &appImage, QString *problem)
{
    const std::optional<QString> entry = autostart::linuxEntry(appImage, problem);
    return entry && writeIfChanged(autostart::linuxEntryPath(), entry->toUtf8()) != Write::Failed;
}

} // namespace

IntegrationResult integrate()
{
    IntegrationResult result;
    const std::optional<platform::AppImage> running = platform::runningAppImage();
    if (!running || !QFileInfo(running->file).isFile())
        return result;
    const QString appImage = running->file;
    const QString appDir = running->mount;
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty())
        return result;
    const QString plainId = QString::fromLatin1(platform::kAppId);
    const QString ownId = QString::fromLatin1(platform::kAppImageAppId);

    // Earlier versions wrote the menu entry under the plain id, which belongs to a native install.
    const QString oldEntry = dataHome + QStringLiteral("/applications/") + plainId + QStringLiteral(".desktop");
    if (startsAppImage(QString::fromUtf8(readBytes(oldEntry)))) {
        QFile::remove(oldEntry);
        for (const QString &icon : iconPaths(plainId))
            QFile::remove(dataHome + icon);
    }

    // The old autostart entry goes only once the current one is in place: the user's choice to
    // start at login must not be lost on the way.
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!configHome.isEmpty()) {
        const QString oldAutostart = configHome + QStringLiteral("/autostart/") + plainId + QStringLiteral(".desktop");
        if (startsAppImage(QString::fromUtf8(readBytes(oldAutostart)))
            && writeAutostartEntry(appImage, &result.problem))
            QFile::remove(oldAutostart);
    }

    const QString share = appDir + QStringLiteral("/usr/share");
    const QString entryTemplate
        = QString::fromUtf8(readBytes(share + QStringLiteral("/applications/") + plainId + QStringLiteral(".desktop")));
    if (!entryTemplate.isEmpty()) {
        const std::optional<QString> entry = desktopEntry(entryTemplate, appImage, ownId, &result.problem);
        const QString applications = dataHome + QStringLiteral("/applications");
        if (entry
            && writeIfChanged(applications + QLatin1Char('/') + ownId + QStringLiteral(".desktop"), entry->toUtf8())
                == Write::Written
            && refresh(QStringLiteral("update-desktop-database"), applications))
            result.refreshed << QStringLiteral("update-desktop-database");
    }

    const QByteArray mimeType = readBytes(share + QStringLiteral("/mime/packages/") + plainId + QStringLiteral(".xml"));
    const QString mime = dataHome + QStringLiteral("/mime");
    if (writeIfChanged(mime + QStringLiteral("/packages/") + ownId + QStringLiteral(".xml"), mimeType) == Write::Written
        && refresh(QStringLiteral("update-mime-database"), mime))
        result.refreshed << QStringLiteral("update-mime-database");

    const QStringList sources = iconPaths(plainId);
    const QStringList targets = iconPaths(ownId);
    for (qsizetype i = 0; i < sources.size(); ++i)
        writeIfChanged(dataHome + targets.at(i), readBytes(share + sources.at(i)));

    if (autostart::isEnabled())
        writeAutostartEntry(appImage, &result.problem);
    return result;
}

bool startsAppImage(const QString &entryText)
{
    const QStringList lines = entryText.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("Exec=")))
            return execProgram(line.mid(5)).endsWith(QLatin1String(".AppImage"), Qt::CaseInsensitive);
    }
    return false;
}

std::optional<QString> desktopEntry(
    const QString &entryTemplate, const QString &appImagePath, const QString &iconName, QString *errorText)
{
    const std::optional<QString> program = desktopentry::quoteExecProgram(appImagePath, errorText);
    if (!program)
        return std::nullopt;
    QStringList lines = entryTemplate.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line == QLatin1String("Exec=ivoreld"))
            line = QStringLiteral("Exec=") + *program;
        else if (line.startsWith(QLatin1String("Exec=ivoreld ")))
            line = QStringLiteral("Exec=") + *program + line.mid(int(qstrlen("Exec=ivoreld")));
        else if (line.startsWith(QLatin1String("Icon=")))
            line = QStringLiteral("Icon=") + desktopentry::escapeString(iconName);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace ivoreld::appimage
