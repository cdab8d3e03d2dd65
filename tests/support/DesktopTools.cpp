/*
 * Drives the test desktop through xdotool, dunstctl, secret-tool and a screen-dump pipeline, and
 * turns what they print into Qt values. Each call starts its own process and blocks in run() until
 * the tool exits or a time limit passes. A failed tool mostly looks like an empty result: no
 * windows, no notifications, a null image. Reading the notifications also closes the ones on
 * screen, so it changes the desktop.
 */
#include "support/DesktopTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <functional>

namespace ivoreld::test
{
namespace
{

constexpr int kToolTimeoutMs = 10000;

// The caller owns the process, so it can still read the output and the error state after this
// returns. True only for a normal exit with code 0.
bool run(QProcess &process, const QString &program, const QStringList &arguments, const QByteArray &input)
{
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return false;
    if (!input.isNull())
        process.write(input);
    // Without the end of input, a tool that reads its standard input to the end would wait until
    // the timeout. Bytes already queued by write() are still delivered first.
    process.closeWriteChannel();
    if (!process.waitForFinished(kToolTimeoutMs)) {
        // The second wait lets the killed process end before the caller's QProcess is destroyed.
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Every notification in the daemon's history; shown ones are closed first so that they count.
void forEachNotification(const std::function<void(const QJsonObject &)> &visit)
{
    runTool(QStringLiteral("dunstctl"), { QStringLiteral("close-all") });
    const QJsonObject history
        = QJsonDocument::fromJson(toolOutput(QStringLiteral("dunstctl"), { QStringLiteral("history") })).object();
    // The "data" member is an array of arrays, hence two loops. When dunstctl fails, its empty
    // output parses to an empty object and nothing is visited.
    for (const QJsonValue &group : history.value(QLatin1String("data")).toArray()) {
        for (const QJsonValue &item : group.toArray())
            visit(item.toObject());
    }
}

// Each property is wrapped in an object of its own: {"id": {"data": 7}} gives "7". A missing one
// gives an empty text, which toInt() turns into 0.
QString field(const QJsonObject &notification, const char *name)
{
    return notification.value(QLatin1String(name)).toObject().value(QLatin1String("data")).toVariant().toString();
}

} // namespace

QByteArray toolOutput(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    // A tool that succeeds without printing gives the same empty bytes as one that failed; use
    // runTool() to tell them apart.
    return run(process, program, arguments, input) ? process.readAllStandardOutput() : QByteArray();
}

bool runTool(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    return run(process, program, arguments, input);
}

QList<QByteArray> visibleWindows(const QString &titlePattern)
{
    QList<QByteArray> windows = toolOutput(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), titlePattern })
                                    .split('\n');
    // One id stands on each line, so "12\n34\n" splits into "12", "34" and an empty piece. Empty
    // output also splits into one empty piece, which must not count as a window.
    windows.removeAll(QByteArray());
    return windows;
}

QByteArray visibleWindow(const QString &titlePattern)
{
    return visibleWindows(titlePattern).value(0);
}

bool pressKey(const QByteArray &window, const QString &key)
{
    // With --sync the key is sent only after the window has become active; otherwise it could
    // reach the window focused before.
    return runTool(QStringLiteral("xdotool"),
        { QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window),
            QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key });
}

bool clearProgramSecrets()
{
    const QStringList service { QStringLiteral("server"), QStringLiteral("Ivoreld") };
    // Exits with 1 when there was nothing to clear: what is left afterwards is what counts.
    runTool(QStringLiteral("secret-tool"), QStringList { QStringLiteral("clear") } + service);
    // Needs the process itself rather than toolOutput(), where a failed search would look like an
    // empty keychain.
    QProcess search;
    search.setProcessChannelMode(QProcess::MergedChannels);
    run(search, QStringLiteral("secret-tool"),
        QStringList { QStringLiteral("search"), QStringLiteral("--all") } + service, QByteArray());
    // UnknownError is what QProcess reports when nothing went wrong, so a tool that is absent or
    // timed out counts as a failure. The exit code is not consulted, and because the channels are
    // merged, an error message also makes the result false.
    return search.exitStatus() == QProcess::NormalExit && search.error() == QProcess::UnknownError
        && search.readAll().trimmed().isEmpty();
}

int lastNotificationId()
{
    // An empty history gives 0, and notificationsSince(0) then returns every notification with a
    // positive id.
    int last = 0;
    forEachNotification(
        [&last](const QJsonObject &notification) { last = std::max(last, field(notification, "id").toInt()); });
    return last;
}

QStringList notificationsSince(int afterId)
{
    QStringList shown;
    forEachNotification([&](const QJsonObject &notification) {
        if (field(notification, "id").toInt() > afterId)
            shown << field(notification, "summary") + QLatin1Char('|') + field(notification, "body");
    });
    return shown;
}

QImage serverScreen()
{
    // The shell returns the status of convert, the last command in the pipe. If that fails, the
    // bytes are empty and the image is null.
    const QByteArray png = toolOutput(
        QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("xwd -root -silent | convert xwd:- png:-") });
    return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
}

// Settled means two captures in a row, 250 ms apart, are equal. After 20 tries, at least five
// seconds, the latest capture is returned even if the screen still changes. Two failed captures
// are equal too, so the result can be a null image.
QImage settledServerScreen()
{
    QImage last = serverScreen();
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Keeps this process's event loop running, so its own windows can repaint between
        // captures.
        QTest::qWait(250);
        QImage now = serverScreen();
        if (now == last)
            return now;
        last = std::move(now);
    }
    return last;
}

} // namespace ivoreld::test
