#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Building the text of desktop entries that launchers parse: the program's autostart entry and an
// AppImage's menu entry. A value passes two layers on its way to a launched program: the
// desktop-entry string layer (undone by every reader first) and, in the Exec key, the Exec quoting
// with its field codes. Everything that goes into an entry goes through here, so the two entries
// cannot drift apart.
namespace ivoreld::desktopentry
{

// `value` escaped for the desktop-entry string layer. Control characters must already have been
// refused (quoteExecArgument and quoteExecProgram do): a line break would start a new key.
QString escapeString(const QString &value);

// `text` as one argument of an Exec key, ready to stand in its line: inside double quotes, with a
// backslash before every double quote, dollar sign, backslash and backquote, every "%" doubled so
// that no launcher reads it as a field code, then escaped as a desktop-entry string. Nothing, with
// a text for the user in `errorText`, when it holds a control character.
std::optional<QString> quoteExecArgument(const QString &text, QString *errorText = nullptr);

// The program of an Exec key, quoted as above. Also refused, with a text for the user, when the
// path holds a "%": launchers reject or mangle a percent sign in the program however it is quoted.
std::optional<QString> quoteExecProgram(const QString &path, QString *errorText = nullptr);

// `entryTemplate` with %1 to %9 replaced by `values` in one pass, so that a "%1" inside a value
// stays as it is. Markers without a value are left alone.
QString fillTemplate(const QString &entryTemplate, const QStringList &values);

} // namespace ivoreld::desktopentry
