#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

// Starting programs through desktop entries, as a user's desktop does, and seeing how they were
// started.
namespace ivoreld::test
{

// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString &path);
// Writes the bytes, creating missing folders, and sets the permissions when given.
bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions = {});

// A shell script that stands in for a program and records the words it was started with, its
// own path first.
class StartRecorder
{
public:
    // The record is kept at `recordPath`.
    explicit StartRecorder(const QString &recordPath);

    // Puts the recording script at `programPath`, executable.
    bool install(const QString &programPath) const;
    // The words of the next start, once it has happened; empty when none came in ten seconds.
    QStringList nextStart() const;

private:
    QString m_record;
};

// Launches the desktop entry the way GLib-based desktops do: with `arguments` as the files to
// open, or "--action" and the name of one of its actions. False when GLib rejects the entry.
bool launchDesktopEntry(const QString &entryPath, const QStringList &arguments = {});

} // namespace ivoreld::test
