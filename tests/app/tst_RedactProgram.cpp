// Redact in the real program on the test desktop, with the pointer and keys: a window shows a
// made-up token, a password and two e-mail addresses; in the capture overlay Redact shows them as
// proposals, a click covers one, Enter covers the rest, Undo brings a proposal back, and the saved
// file, read back through the text engine, holds none of them. The editor offers the same.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "settings/AppSettings.h"
#include "support/DesktopTools.h"
#include "support/FakeSecrets.h"
#include "support/NotesWindow.h"
#include "support/ProgramRun.h"
#include "support/PublicObjects.h"
#include "support/TestEnvironment.h"
#include "text/TextEngine.h"

using namespace ivoreld;

namespace
{

const QString kToken = test::fakeHostingToken();
const QString kPassword = QStringLiteral("Kestrel42Lantern");
// The proposals' outline.
const QColor kOutline(245, 158, 11);

bool xdotool(const QStringList &arguments)
{
    return test::runTool(QStringLiteral("xdotool"), arguments);
}

bool key(const QString &keys)
{
    return xdotool({ QStringLiteral("key"), keys });
}

bool click(const QPoint &at)
{
    return xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
        QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1") });
}

bool drag(const QPoint &from, const QPoint &to)
{
    return xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(from.x()),
               QString::number(from.y()), QStringLiteral("mousedown"), QStringLiteral("1") })
        && xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number((from.x() + to.x()) / 2),
            QString::number((from.y() + to.y()) / 2) })
        && xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(to.x()),
            QString::number(to.y()), QStringLiteral("mouseup"), QStringLiteral("1") });
}

// The X server's pixels; IVORELD_SCREENSHOTS names a folder to keep them in for a person to see.
QImage screenshot(const QString &keepAs)
{
    QImage image = test::serverScreen().convertToFormat(QImage::Format_RGB32);
    const QString folder = qEnvironmentVariable("IVORELD_SCREENSHOTS");
    if (!folder.isEmpty())
        image.save(folder + QLatin1Char('/') + keepAs + QStringLiteral(".png"));
    return image;
}

// How many pixels of the colour lie in the area.
int countColour(const QImage &shot, const QColor &colour, const QRect &area)
{
    int count = 0;
    const QRect limited = area.intersected(shot.rect());
    for (int y = limited.top(); y <= limited.bottom(); ++y) {
        for (int x = limited.left(); x <= limited.right(); ++x) {
            const QRgb pixel = shot.pixel(x, y);
            if (std::abs(qRed(pixel) - colour.red()) <= 12 && std::abs(qGreen(pixel) - colour.green()) <= 12
                && std::abs(qBlue(pixel) - colour.blue()) <= 12)
                ++count;
        }
    }
    return count;
}

struct Shown {
    QString label;
    QRect box;
};

// The proposals of the program's last "Redaction proposals:" line: "e-mail at 130,210 220x26; …".
QList<Shown> lastProposals(const QByteArray &log)
{
    const QString text = QString::fromUtf8(log);
    const qsizetype at = text.lastIndexOf(QStringLiteral("Redaction proposals:"));
    QList<Shown> shown;
    if (at < 0)
        return shown;
    const QString line = text.mid(at).section(QLatin1Char('\n'), 0, 0);
    static const QRegularExpression entry(QStringLiteral("([a-z -]+) at (-?\\d+),(-?\\d+) (\\d+)x(\\d+)"));
    for (auto match = entry.globalMatch(line); match.hasNext();) {
        const QRegularExpressionMatch one = match.next();
        shown.append({ one.captured(1).trimmed(),
            QRect(
                one.captured(2).toInt(), one.captured(3).toInt(), one.captured(4).toInt(), one.captured(5).toInt()) });
    }
    return shown;
}

} // namespace

class tst_RedactProgram : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_home;
    std::unique_ptr<test::ResidentProgram> m_program;
    std::unique_ptr<QLabel> m_window;

    QString captureFolder() const { return m_home->home() + QStringLiteral("/Captures"); }

    int logCount(const QString &text) const { return int(QString::fromUtf8(m_program->log()).count(text)); }

    // A region capture around the window, and Redact asked for at once: while the desktop may
    // still be read, the proposals come when it is.
    QList<Shown> redactInOverlay()
    {
        if (!m_program->send({ QStringLiteral("capture"), QStringLiteral("region") }))
            return {};
        if (!QTest::qWaitFor([] { return !test::visibleWindow(QStringLiteral("^Ivoreld capture$")).isEmpty(); }, 10000))
            return {};
        const QRect frame = m_window->frameGeometry();
        if (!drag(frame.topLeft() - QPoint(10, 10), frame.bottomRight() + QPoint(10, 10)))
            return {};
        const int before = logCount(QStringLiteral("Redaction proposals:"));
        if (!key(QStringLiteral("ctrl+shift+r")))
            return {};
        QTest::qWait(150);
        screenshot(QStringLiteral("redact-overlay-asked"));
        if (!QTest::qWaitFor([&] { return logCount(QStringLiteral("Redaction proposals:")) > before; }, 60000))
            return {};
        QTest::qWait(300);
        return lastProposals(m_program->log());
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("No X server: run inside scripts/with-services");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
        if (!createTextEngine())
            QSKIP("This build has no text engine");
        m_window = test::notesWindow({ QStringLiteral("Deployment notes for Thursday"),
                                         QStringLiteral("TOKEN=") + kToken, QStringLiteral("Password: ") + kPassword,
                                         QStringLiteral("Contact jane.doe@example.org or ops@example.com") },
            QPoint(120, 160));
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void init()
    {
        m_home = std::make_unique<test::TestEnvironment>();
        QVERIFY(m_home->isValid());
        QVERIFY(QDir().mkpath(captureFolder()));
        AppSettings settings;
        settings.onboardingDone = true;
        settings.checkForUpdates = false;
        settings.saveToDisk = true;
        settings.saveDirectory = captureFolder();
        settings.uploadAfterCapture = false;
        settings.openEditor = false;
        m_home->writeSettings(settings);
        m_program = std::make_unique<test::ResidentProgram>(*m_home);
        QVERIFY(m_program->start());
        m_window->raise();
        m_window->activateWindow();
        QTest::qWait(200);
    }

    void cleanup()
    {
        m_program.reset();
        m_home.reset();
    }

    void overlayProposalsAreCoveredAndSaved()
    {
        const QList<Shown> proposals = redactInOverlay();
        QVERIFY2(proposals.size() >= 4, m_program->log().right(2000).constData());
        // For the record: how long the desktop took to read, and whether Redact came before that.
        for (const QByteArray &line : m_program->log().split('\n')) {
            if (line.contains("for Redact in") || line.contains("asked for while"))
                qInfo("%s", line.constData());
        }
        QImage shot = screenshot(QStringLiteral("redact-overlay-proposals"));
        QStringList labels;
        for (const Shown &proposal : proposals) {
            labels << proposal.label;
            // Outlined where the program says they are.
            QVERIFY2(countColour(shot, kOutline, proposal.box.adjusted(-2, -2, 2, 2)) > 40, qPrintable(proposal.label));
        }
        for (const QString &label : { QStringLiteral("token"), QStringLiteral("password"), QStringLiteral("e-mail") })
            QVERIFY2(labels.contains(label), qPrintable(labels.join(QStringLiteral(", "))));

        // A click on the first e-mail address covers it alone: black where it was, no outline.
        const auto email = std::find_if(proposals.cbegin(), proposals.cend(),
            [](const Shown &shown) { return shown.label == QLatin1String("e-mail"); });
        QVERIFY(click(email->box.center()));
        QVERIFY(m_program->waitForLog("Redacted an e-mail address"));
        QTest::qWait(300);
        shot = screenshot(QStringLiteral("redact-overlay-one-covered"));
        QVERIFY(countColour(shot, Qt::black, email->box) > email->box.width() * email->box.height() * 9 / 10);
        QCOMPARE(countColour(shot, kOutline, email->box.adjusted(2, 2, -2, -2)), 0);

        // Enter covers the rest in one step, and Undo brings their proposals back.
        QVERIFY(key(QStringLiteral("Return")));
        QVERIFY(QTest::qWaitFor([&] { return logCount(QStringLiteral("Redacted")) == 2; }, 5000));
        QTest::qWait(300);
        const Shown &token = *std::find_if(proposals.cbegin(), proposals.cend(),
            [](const Shown &shown) { return shown.label == QLatin1String("token"); });
        shot = screenshot(QStringLiteral("redact-overlay-all-covered"));
        QVERIFY(countColour(shot, Qt::black, token.box) > token.box.width() * token.box.height() * 9 / 10);
        QVERIFY(key(QStringLiteral("ctrl+z")));
        QTest::qWait(500);
        shot = screenshot(QStringLiteral("redact-overlay-undone"));
        QVERIFY(countColour(shot, kOutline, token.box.adjusted(-2, -2, 2, 2)) > 40);
        QVERIFY(countColour(shot, Qt::black, token.box) < token.box.width() * token.box.height() / 2);
        QVERIFY(key(QStringLiteral("Return")));
        QVERIFY(QTest::qWaitFor([&] { return logCount(QStringLiteral("Redacted")) == 3; }, 5000));

        // With nothing left to cover, Enter is Done again: the capture is saved.
        QVERIFY(key(QStringLiteral("Return")));
        QStringList files;
        QVERIFY(QTest::qWaitFor(
            [&] {
                files = QDir(captureFolder()).entryList(QDir::Files);
                return !files.isEmpty() && test::visibleWindow(QStringLiteral("^Ivoreld capture$")).isEmpty();
            },
            15000));
        QTest::qWait(500);
        const QImage saved(captureFolder() + QLatin1Char('/') + files.first());
        QVERIFY(!saved.isNull());
        // The window's client area within the selection, as the text engine reads a window best.
        const QPoint selectionAt = m_window->frameGeometry().topLeft() - QPoint(10, 10);
        const QString text = test::recognizedText(saved.copy(m_window->geometry().translated(-selectionAt)));
        QVERIFY2(text.contains(QStringLiteral("Deployment notes for Thursday")), qPrintable(text));
        for (const QString &hidden :
            { kToken.mid(16, 12), kPassword.left(9), QStringLiteral("jane.doe"), QStringLiteral("@example.com") })
            QVERIFY2(!text.contains(hidden), qPrintable(text));
    }

    // Escape puts the proposals away without covering anything; the capture stays open.
    void escapePutsThemAway()
    {
        QVERIFY(!redactInOverlay().isEmpty());
        QVERIFY(key(QStringLiteral("Escape")));
        QTest::qWait(400);
        const QRect frame = m_window->frameGeometry();
        const QImage shot = screenshot(QStringLiteral("redact-overlay-dismissed"));
        QCOMPARE(countColour(shot, kOutline, frame), 0);
        QVERIFY(!test::visibleWindow(QStringLiteral("^Ivoreld capture$")).isEmpty());
        QCOMPARE(logCount(QStringLiteral("Redacted")), 0);
        QVERIFY(key(QStringLiteral("Escape")));
        QVERIFY(
            QTest::qWaitFor([] { return test::visibleWindow(QStringLiteral("^Ivoreld capture$")).isEmpty(); }, 5000));
    }

    // Without language data the overlay says why it cannot look, and covers nothing.
    void withoutLanguageDataItSaysSo()
    {
        m_program.reset();
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        m_program = std::make_unique<test::ResidentProgram>(*m_home);
        QProcessEnvironment environment = m_program->environment();
        environment.insert(QStringLiteral("TESSDATA_PREFIX"), empty.path());
        QVERIFY(m_program->start(environment, "Keychain read"));
        QVERIFY(redactInOverlay().isEmpty());
        QVERIFY2(m_program->log().contains("Redaction proposals: Text recognition has no language data"),
            m_program->log().right(1500).constData());
        QTest::qWait(300);
        screenshot(QStringLiteral("redact-overlay-no-language-data"));
        QCOMPARE(logCount(QStringLiteral("Redacted")), 0);
        QVERIFY(key(QStringLiteral("Escape")));
        QVERIFY(key(QStringLiteral("Escape")));
    }

    // The editor offers the same proposals, and a click covers one.
    void editorOffersTheSame()
    {
        QVERIFY(m_program->send({ QStringLiteral("capture"), QStringLiteral("region") }));
        QVERIFY(
            QTest::qWaitFor([] { return !test::visibleWindow(QStringLiteral("^Ivoreld capture$")).isEmpty(); }, 10000));
        const QRect frame = m_window->frameGeometry();
        QVERIFY(drag(frame.topLeft() - QPoint(10, 10), frame.bottomRight() + QPoint(10, 10)));
        QVERIFY(key(QStringLiteral("ctrl+e")));
        QByteArray editor;
        QVERIFY(QTest::qWaitFor(
            [&] {
                editor = test::visibleWindow(QStringLiteral("— Ivoreld$"));
                return !editor.isEmpty();
            },
            10000));
        QTest::qWait(800);
        QVERIFY(xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(editor) }));
        const int before = logCount(QStringLiteral("Redaction proposals:"));
        QVERIFY(key(QStringLiteral("ctrl+shift+r")));
        QVERIFY(QTest::qWaitFor([&] { return logCount(QStringLiteral("Redaction proposals:")) > before; }, 60000));
        QTest::qWait(500);
        const QImage shot = screenshot(QStringLiteral("redact-editor-proposals"));
        const QList<Shown> proposals = lastProposals(m_program->log());
        QVERIFY(proposals.size() >= 4);
        // Proposals are in the image's units; the canvas shows them somewhere in the window.
        QVERIFY(countColour(shot, kOutline, QRect(QPoint(0, 0), shot.size())) > 200);
        QVERIFY(key(QStringLiteral("Return")));
        QVERIFY(m_program->waitForLog("Redacted"));
        screenshot(QStringLiteral("redact-editor-covered"));
    }
};

QTEST_MAIN(tst_RedactProgram)
#include "tst_RedactProgram.moc"
