#pragma once

#include <QKeySequence>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include "base/CaptureMode.h"

namespace ivoreld
{

// Global hotkeys: one per capture mode, working while any application has the focus. How they
// are made global depends on the desktop (key grabs under X11, the portal's GlobalShortcuts
// under Wayland, nothing elsewhere); create() picks the backend once at start-up.
//
// The outcome of setBindings() is the problem text of each mode whose hotkey does not work
// (errors()); a mode with a key and no problem text works. statusChanged() tells when that
// changed; a backend may report it later than setBindings() returns.
class HotkeyManager : public QObject
{
    Q_OBJECT

public:
    using Bindings = QMap<CaptureMode, QKeySequence>;
    using Problems = QMap<CaptureMode, QString>;

    // A child of `parent`.
    static HotkeyManager *create(QObject *parent);

    // Replaces all bindings; an empty sequence means no hotkey for that mode.
    virtual void setBindings(const Bindings &bindings) = 0;
    // The desktop owns the actual keys: the user confirms or changes them in its settings.
    virtual bool managedByDesktop() const { return false; }
    // Whether global hotkeys can work at all with this backend.
    virtual bool available() const { return true; }
    virtual QString backendName() const = 0;

    const Problems &errors() const { return m_errors; }
    // The bindings of the last setBindings() call.
    const Bindings &bindings() const { return m_bindings; }

    // Which hotkeys work and which do not and why, one line per mode with a key, for the log
    // and the diagnostics: "screen: Shift+Print works", "region: Print: Another app already uses Print.".
    QStringList describe() const;

Q_SIGNALS:
    void activated(CaptureMode mode);
    void statusChanged();

protected:
    explicit HotkeyManager(QObject *parent);

    // Replaces the problem texts and emits statusChanged().
    void setErrors(const Problems &errors);

    Bindings m_bindings;

private:
    Problems m_errors;
};

} // namespace ivoreld
