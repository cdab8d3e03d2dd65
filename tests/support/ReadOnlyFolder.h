#pragma once

#include <QString>

namespace ivoreld::test
{

// Makes a folder refuse new files for as long as this object lives: by its permissions, and where
// they do not bind (the superuser) by the file system's immutable flag. Whether it worked is
// checked by trying, not assumed.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &path);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    bool isActive() const { return m_active; }

private:
    QString m_path;
    bool m_immutable = false;
    bool m_active = false;
};

} // namespace ivoreld::test
