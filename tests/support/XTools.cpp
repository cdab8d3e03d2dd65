/*
 * Runs xwininfo and xprop as separate programs and picks values out of the text they print. Window
 * questions start a new xwininfo run each time. Properties runs xprop once, in its constructor,
 * and keeps the raw value texts, which its methods then parse on demand, so they all describe the
 * same moment. The free functions of the same names build a Properties for one name, so two calls
 * may see different states.
 */
#include "support/XTools.h"

#include <QRegularExpression>

#include "support/DesktopTools.h"

namespace ivoreld::test::xtools
{
namespace
{

// Both tools take window ids in this form: 4194307 becomes 0x400003.
QString id(quint32 window)
{
    return QStringLiteral("0x") + QString::number(window, 16);
}

QByteArray xwininfo(const QStringList &arguments)
{
    return toolOutput(QStringLiteral("xwininfo"), arguments);
}

// The value part of an xprop line: what follows " = " (or " # " for windows).
QByteArray valueOf(const QByteArray &line)
{
    const qsizetype hash = line.indexOf(" # ");
    // For "_NET_CLIENT_LIST(WINDOW): window id # 0x400003, 0x600001" this leaves "0x400003,
    // 0x600001".
    if (hash >= 0)
        return line.mid(hash + 3);
    const qsizetype equals = line.indexOf(" = ");
    return equals >= 0 ? line.mid(equals + 3) : QByteArray();
}

// Gives the first whole number after the label, with its sign, since a window may start left of or
// above the root. A missing label gives 0, which looks like a real value, so the caller has to
// know that the report is valid. Matching is case sensitive, which keeps "Width:" apart from
// "Border width:".
int field(const QByteArray &report, const char *label)
{
    const QRegularExpression pattern(
        QStringLiteral("%1\\s+(-?\\d+)").arg(QRegularExpression::escape(QLatin1String(label))));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(report));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

} // namespace

QRect windowGeometry(quint32 window)
{
    const QByteArray report = xwininfo({ QStringLiteral("-id"), id(window) });
    // Without this check a failed query would pass for a rectangle at 0, 0.
    if (!report.contains("Absolute upper-left X:"))
        return {};
    return QRect(field(report, "Absolute upper-left X:"), field(report, "Absolute upper-left Y:"),
        field(report, "Width:"), field(report, "Height:"));
}

bool isViewable(quint32 window)
{
    return xwininfo({ QStringLiteral("-id"), id(window) }).contains("Map State: IsViewable");
}

bool isInputOutput(quint32 window)
{
    return xwininfo({ QStringLiteral("-id"), id(window) }).contains("Class: InputOutput");
}

QList<quint32> rootChildren()
{
    const QByteArray report = xwininfo({ QStringLiteral("-root"), QStringLiteral("-children") });
    QList<quint32> children;
    bool listing = false;
    for (const QByteArray &line : report.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        // The heading reads "3 children:" or "1 child:"; ids count only after it.
        if (trimmed.endsWith("children:") || trimmed.endsWith("child:")) {
            listing = true;
            continue;
        }
        // A child's line goes on with its name and geometry after the id, so the text is cut at
        // the first space.
        if (listing && trimmed.startsWith("0x"))
            children.append(trimmed.left(trimmed.indexOf(' ')).toUInt(nullptr, 16));
    }
    return children;
}

Properties::Properties(quint32 window, const QList<QByteArray> &names)
{
    QStringList arguments;
    if (window == 0)
        arguments << QStringLiteral("-root");
    else
        arguments << QStringLiteral("-id") << id(window);
    for (const QByteArray &name : names)
        arguments << QString::fromLatin1(name);
    // One line per property: "NAME(TYPE) = value", or "NAME:  not found."
    for (const QByteArray &line : toolOutput(QStringLiteral("xprop"), arguments).split('\n')) {
        const qsizetype open = line.indexOf('(');
        // A property that is not set is printed without a bracket after its name, gets no entry,
        // and so reads as an empty value later.
        if (open > 0 && names.contains(line.left(open)))
            m_values.insert(line.left(open), valueOf(line.trimmed()));
    }
}

QList<quint32> Properties::numbers(const QByteArray &property) const
{
    QList<quint32> values;
    for (const QByteArray &part : m_values.value(property).split(',')) {
        bool ok = false;
        // Base 0 lets the prefix decide: "0x400003, 12" gives 4194307 and 12. Parts that are not
        // numbers are passed over.
        const quint32 value = part.trimmed().toUInt(&ok, 0);
        if (ok)
            values.append(value);
    }
    return values;
}

QList<QByteArray> Properties::atomNames(const QByteArray &property) const
{
    QList<QByteArray> names;
    for (const QByteArray &part : m_values.value(property).split(',')) {
        // Splitting an empty value still yields one empty part, which must not become a name.
        if (!part.trimmed().isEmpty())
            names.append(part.trimmed());
    }
    return names;
}

QList<QString> Properties::strings(const QByteArray &property) const
{
    // xprop quotes each string and escapes quotes, backslashes and other bytes (octal).
    const QByteArray value = m_values.value(property);
    QList<QString> result;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // Between strings everything up to the next quote is skipped, so the separating commas
        // vanish while commas inside quotes stay.
        if (!quoted) {
            if (c == '"') {
                quoted = true;
                current.clear();
            }
            continue;
        }
        if (c == '"') {
            quoted = false;
            // Decoded only once the string is complete, because the bytes of one UTF-8 character
            // arrive as separate escapes: \303\274 together are "ü".
            result.append(QString::fromUtf8(current));
        } else if (c == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            if (next >= '0' && next <= '7') {
                int code = 0;
                int digits = 0;
                // Steps back so that the loop reads the first digit again, then takes three digits
                // at most. For \303 the code goes 3, 24, 195; a digit after that is ordinary text.
                for (--i; digits < 3 && i + 1 < value.size() && value[i + 1] >= '0' && value[i + 1] <= '7'; ++digits)
                    code = code * 8 + (value[++i] - '0');
                current.append(char(code));
            } else {
                current.append(next == 'n' ? '\n' : next);
            }
        } else {
            current.append(c);
        }
    }
    return result;
}

QList<quint32> numbers(quint32 window, const QByteArray &property)
{
    return Properties(window, { property }).numbers(property);
}

QList<QByteArray> atomNames(quint32 window, const QByteArray &property)
{
    return Properties(window, { property }).atomNames(property);
}

QList<QString> strings(quint32 window, const QByteArray &property)
{
    return Properties(window, { property }).strings(property);
}

} // namespace ivoreld::test::xtools
