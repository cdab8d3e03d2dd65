/*
 * Takes the write permission from a folder, tries the effect with a probe file, and lifts the
 * block again on destruction.
 */
#include "support/ReadOnlyFolder.h"

#include <QFile>

#include "support/DesktopTools.h"

namespace ivoreld::test
{

namespace
{

bool acceptsNewFiles(const QString &folder)
{
    QFile probe(folder + QStringLiteral("/.write-probe"));
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    probe.close();
    probe.remove();
    return true;
}

} // namespace

ReadOnlyFolder::ReadOnlyFolder(const QString &path)
    : m_path(path)
{
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    // chattr runs only when the probe could still be created; m_immutable remembers whether there
    // is a flag to clear.
    if (acceptsNewFiles(path))
        m_immutable = runTool(QStringLiteral("chattr"), { QStringLiteral("+i"), path });
    m_active = !acceptsNewFiles(path);
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    // The flag goes first, because an immutable folder refuses permission changes as well.
    if (m_immutable)
        runTool(QStringLiteral("chattr"), { QStringLiteral("-i"), m_path });
    QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace ivoreld::test
