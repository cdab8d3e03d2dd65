#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QRect>
#include <QString>

// What the X server's own command-line tools (xwininfo, xprop) report about windows: the
// independent account that the program's window list is checked against.
namespace ivoreld::test::xtools
{

// The window's own rectangle in root coordinates; null when xwininfo knows no such window.
QRect windowGeometry(quint32 window);
// Whether the window is mapped and all its ancestors too.
bool isViewable(quint32 window);
// Whether the window can show anything (not an input-only window).
bool isInputOutput(quint32 window);
// The root window's children, topmost first.
QList<quint32> rootChildren();
// Several properties of one window, read in one run of xprop. Window 0: the root.
class Properties
{
public:
    Properties(quint32 window, const QList<QByteArray> &names);
    // 32-bit numbers (cardinals, windows); empty when not set.
    QList<quint32> numbers(const QByteArray &property) const;
    // An atom list as atom names.
    QList<QByteArray> atomNames(const QByteArray &property) const;
    // Text (quoted strings, comma separated) as xprop decodes it.
    QList<QString> strings(const QByteArray &property) const;

private:
    QHash<QByteArray, QByteArray> m_values;
};

// Single properties, each read on its own.
// A property of 32-bit numbers (cardinals, windows); empty when not set. Window 0: the root.
QList<quint32> numbers(quint32 window, const QByteArray &property);
// An atom-list property as atom names.
QList<QByteArray> atomNames(quint32 window, const QByteArray &property);
// A text property (quoted strings, comma separated), decoded by xprop; empty when not set.
QList<QString> strings(quint32 window, const QByteArray &property);

} // namespace ivoreld::test::xtools
