#pragma once

#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVariantMap>
#include <functional>

namespace ivoreld
{

// One screen-sharing session of the desktop portal (Wayland): asks for a screen or a window,
// which the desktop may let the user choose in a dialog of its own, and hands back the PipeWire
// remote that carries its pictures. The session lasts as long as this object does; the desktop
// may end it sooner (closed()).
class ScreenCastSession : public QObject
{
    Q_OBJECT

public:
    enum class Source { Monitor, Window };
    struct Options {
        Source source = Source::Monitor;
        // The compositor draws the pointer into the pictures, where it can.
        bool withPointer = true;
    };
    struct Stream {
        quint32 node = 0;
        // Where the shared screen lies in the desktop and how large, in logical pixels, when the
        // desktop says.
        QPoint position;
        QSize size;
        bool positionKnown = false;
    };
    struct Result {
        bool ok = false;
        // The user declined in the desktop's dialog: no message is due.
        bool cancelled = false;
        QString error;
        Stream stream;
        // The PipeWire remote, a descriptor the receiver owns; -1 unless ok.
        int remoteFd = -1;
    };
    using Callback = std::function<void(Result)>;

    static constexpr int kStepTimeoutMs = 30000;
    // The user may take a while to pick in the desktop's dialog.
    static constexpr int kChoiceTimeoutMs = 600000;

    explicit ScreenCastSession(QObject *parent = nullptr);
    // Ends the session with the desktop.
    ~ScreenCastSession() override;

    // Sets the session up; `done` runs once from the event loop, unless this object goes first.
    // At most one start per session.
    void start(const Options &options, Callback done);

    // Reads the portal's answer to Start: the first stream it lists.
    static bool parseStreams(const QVariant &streams, Stream *stream);

Q_SIGNALS:
    // The desktop ended the session after it had started.
    void closed();

private Q_SLOTS:
    void onClosed();

private:
    void selectSources(quint32 sourceTypes, quint32 cursorModes);
    void startCast();
    void openRemote();
    void fail(quint32 code, const QVariantMap &results, const QString &fallback);
    void finish(Result result);

    Options m_options;
    Callback m_done;
    QString m_sessionPath;
    Stream m_stream;
    bool m_started = false;
};

} // namespace ivoreld
